#include "prep/loudness.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <numbers>

#include "prep/parts.h"

namespace reelfix::prep {
namespace {

// The samples go into the meter in runs of at least this many (about 0.4 s).
constexpr std::size_t kMeterRun = 4096;

// The true peak between two samples is found at kPhases - 1 points between them, each a sum of
// the 2 x kReach samples around, weighted by a Hann-windowed sinc.
constexpr int kPhases = 8;
constexpr int kReach = 12;
using Weights = std::array<std::array<float, 2 * kReach>, kPhases>;

const Weights& interpolation_weights() {
  static const Weights weights = [] {
    Weights w{};
    for (int p = 1; p < kPhases; ++p) {
      for (int k = -kReach + 1; k <= kReach; ++k) {
        const double t = static_cast<double>(p) / kPhases - k;  // from sample k to the point
        const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * t / kReach);
        w[p][k + kReach - 1] = static_cast<float>(sinc * window);
      }
    }
    return w;
  }();
  return weights;
}

// The least of values[i - reach .. i + reach] for every i.
std::vector<float> sliding_least(const std::vector<float>& values, std::size_t reach) {
  std::vector<float> least(values.size());
  std::deque<std::size_t> candidates;  // rising values, by index
  const std::size_t n = values.size();
  for (std::size_t j = 0; j < n + reach; ++j) {
    if (j < n) {
      while (!candidates.empty() && values[candidates.back()] >= values[j]) {
        candidates.pop_back();
      }
      candidates.push_back(j);
    }
    if (j < reach) continue;
    const std::size_t i = j - reach;
    while (candidates.front() + reach < i) candidates.pop_front();
    least[i] = values[candidates.front()];
  }
  return least;
}

void make_meter(SoundLevel& level) {
  const char* doing = "measuring the loudness of";
  const FailureKind status = FailureKind::kSystem;
  level.meter.reset(avfilter_graph_alloc());
  if (!level.meter) throw std::bad_alloc();
  level.meter->nb_threads = 1;
  const std::string source = "time_base=1/" + std::to_string(AUDIO_RATE) +
                             ":sample_rate=" + std::to_string(AUDIO_RATE) +
                             ":sample_fmt=flt:channel_layout=mono";
  AVFilterContext* ebur128 = nullptr;
  check(avfilter_graph_create_filter(&level.meter_in, avfilter_get_by_name("abuffer"), "in",
                                     source.c_str(), nullptr, level.meter.get()),
        status, doing, level.input_name);
  check(avfilter_graph_create_filter(&ebur128, avfilter_get_by_name("ebur128"), "meter",
                                     "metadata=1", nullptr, level.meter.get()),
        status, doing, level.input_name);
  check(avfilter_graph_create_filter(&level.meter_out, avfilter_get_by_name("abuffersink"), "out",
                                     nullptr, nullptr, level.meter.get()),
        status, doing, level.input_name);
  check(avfilter_link(level.meter_in, 0, ebur128, 0), status, doing, level.input_name);
  check(avfilter_link(ebur128, 0, level.meter_out, 0), status, doing, level.input_name);
  check(avfilter_graph_config(level.meter.get(), nullptr), status, doing, level.input_name);
  level.loudness = kGateLoudness;
}

// Takes what the meter gives: its frames carry the integrated loudness so far.
void read_meter(SoundLevel& level) {
  AVFrame* frame = level.frame.get();
  for (;;) {
    const int got = av_buffersink_get_frame(level.meter_out, frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    check(got, FailureKind::kSystem, "measuring the loudness of", level.input_name);
    if (const AVDictionaryEntry* entry = av_dict_get(frame->metadata, "lavfi.r128.I", nullptr, 0)) {
      level.loudness = std::strtod(entry->value, nullptr);
    }
    av_frame_unref(frame);
  }
}

// The held samples not yet measured go into the meter; at the end, the meter is closed.
void measure(SoundLevel& level, bool end) {
  if (!level.meter) make_meter(level);
  const char* doing = "measuring the loudness of";
  const std::size_t n = level.held.size() - level.metered;
  if (n > 0) {
    AVFrame* frame = level.frame.get();
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = static_cast<int>(AUDIO_RATE);
    av_channel_layout_default(&frame->ch_layout, 1);
    frame->nb_samples = static_cast<int>(n);
    frame->pts = static_cast<std::int64_t>(level.metered);
    check(av_frame_get_buffer(frame, 0), FailureKind::kSystem, doing, level.input_name);
    std::memcpy(frame->data[0], level.held.data() + level.metered, n * sizeof(float));
    level.metered += n;
    // The source takes the frame's data over and leaves it empty.
    check(av_buffersrc_add_frame_flags(level.meter_in, frame, 0), FailureKind::kSystem, doing,
          level.input_name);
  }
  if (end) {
    check(av_buffersrc_add_frame_flags(level.meter_in, nullptr, 0), FailureKind::kSystem, doing,
          level.input_name);
  }
  read_meter(level);
}

void make_dither(SoundLevel& level) {
  AVChannelLayout mono{};
  av_channel_layout_default(&mono, 1);
  SwrContext* dither = nullptr;
  const char* doing = "making the 8-bit sound of";
  const int rate = static_cast<int>(AUDIO_RATE);
  check(swr_alloc_set_opts2(&dither, &mono, AV_SAMPLE_FMT_U8, rate, &mono, AV_SAMPLE_FMT_FLT, rate,
                            0, nullptr),
        FailureKind::kSystem, doing, level.input_name);
  level.dither.reset(dither);
  check(av_opt_set_int(dither, "dither_method", SWR_DITHER_TRIANGULAR, 0), FailureKind::kSystem,
        doing, level.input_name);
  check(swr_init(dither), FailureKind::kSystem, doing, level.input_name);
}

// The n samples, from index `index` on, in 8 bits to the sink.
void hand_on(SoundLevel& level, std::int64_t index, const float* samples, std::size_t n) {
  if (!level.dither) make_dither(level);
  while (n > 0) {
    const std::size_t run = std::min<std::size_t>(n, AUDIO_RATE);
    level.output.resize(run);
    std::uint8_t* output = level.output.data();
    const auto* input = reinterpret_cast<const std::uint8_t*>(samples);
    // Without a change of rate the converter holds nothing back: run samples give run.
    const int got = check(swr_convert(level.dither.get(), &output, static_cast<int>(run), &input,
                                      static_cast<int>(run)),
                          FailureKind::kSystem, "making the 8-bit sound of", level.input_name);
    for (std::size_t i = 0; i < run; ++i) {
      if (samples[i] == 0.0f) output[i] = 0x80;  // silence is not dithered
    }
    level.sink(index, output, static_cast<std::size_t>(got));
    index += got;
    samples += run;
    n -= run;
  }
}

// The held movie's sound is complete: measured, set to its level and handed on.
void make_movie_sound(SoundLevel& level) {
  measure(level, true);
  const auto gain = static_cast<float>(std::pow(10.0, loudness_gain(level.loudness) / 20));
  for (float& sample : level.held) sample *= gain;
  limit_peaks(level.held.data(), level.held.size(),
              static_cast<float>(std::pow(10.0, kPeakCeiling / 20)));
  hand_on(level, level.held_from, level.held.data(), level.held.size());
  level.held.clear();
  level.held_from = level.next;
  level.metered = 0;
  level.meter.reset();
}

}  // namespace

double loudness_gain(double loudness) {
  return std::min(kTargetLoudness - loudness,
                  loudness <= kGateLoudness ? kMaxGainUnderGate : kMaxGain);
}

float peak_after(const float* samples, std::size_t n, std::size_t i) {
  const Weights& weights = interpolation_weights();
  float peak = std::fabs(samples[i]);
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(i) - kReach + 1;
  for (int p = 1; p < kPhases; ++p) {
    float value = 0;
    for (int k = 0; k < 2 * kReach; ++k) {
      const std::ptrdiff_t at = first + k;
      if (at >= 0 && at < static_cast<std::ptrdiff_t>(n)) {
        value += weights[p][k] * samples[at];
      }
    }
    peak = std::max(peak, std::fabs(value));
  }
  return peak;
}

void limit_peaks(float* samples, std::size_t n, float ceiling) {
  // The gain each sample needs for itself and the stretch up to the next.
  std::vector<float> needed(n, 1.0f);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    // A true peak passes a sample by a few dB at most.
    if (std::fabs(samples[i]) < ceiling / 4 &&
        (i + 1 == n || std::fabs(samples[i + 1]) < ceiling / 4)) {
      continue;
    }
    const float peak = peak_after(samples, n, i);
    if (peak > ceiling) {
      needed[i] = ceiling / peak;
      any = true;
    }
  }
  if (!any) return;
  // The least gain needed within 20 ms, averaged over 10 ms either side: every average is of
  // values at most what each sample within 10 ms needs, so the gain is low enough at a peak
  // and around it, and falls and rises smoothly over 20 ms either side.
  constexpr std::size_t kReachOfAverage = AUDIO_RATE / 100;
  const std::vector<float> least = sliding_least(needed, 2 * kReachOfAverage);
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t j = 0; j < n + kReachOfAverage; ++j) {
    if (j < n) {
      sum += least[j];
      ++count;
    }
    if (j >= 2 * kReachOfAverage + 1) {
      sum -= least[j - 2 * kReachOfAverage - 1];
      --count;
    }
    if (j >= kReachOfAverage) samples[j - kReachOfAverage] *= static_cast<float>(sum / count);
  }
}

void level_sound(SoundLevel& level, const float* samples, std::size_t n) {
  if (level.mode == LoudnessMode::kKeep) {
    hand_on(level, level.next, samples, n);
    level.next += static_cast<std::int64_t>(n);
    return;
  }
  while (n > 0) {
    // A movie's sound is made when its last sample comes.
    const std::int64_t room = kPartSamples - level.next % kPartSamples;
    const auto run = static_cast<std::size_t>(std::min<std::int64_t>(room, n));
    level.held.insert(level.held.end(), samples, samples + run);
    level.next += static_cast<std::int64_t>(run);
    samples += run;
    n -= run;
    if (level.next % kPartSamples == 0) {
      make_movie_sound(level);
    } else if (level.held.size() - level.metered >= kMeterRun) {
      measure(level, false);
    }
  }
}

void finish_level(SoundLevel& level) {
  if (!level.held.empty()) make_movie_sound(level);
}

}  // namespace reelfix::prep
