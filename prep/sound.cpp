/*
 * Turns decoded sound frames into the movie's run of mono samples. frame_position picks each
 * frame's position from its stamp or, once the stamps prove false, from the count of samples
 * decoded. add_sound feeds the frame through a resampler that is rebuilt when the format changes
 * or the position jumps. convert hands the output to place_samples, which holds samples in pending
 * until set_origin fixes movie sample 0, then pads gaps with silence, trims overlaps and stops at
 * the limit. finish_sound drains what the resampler still holds.
 */
#include "prep/sound.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>

namespace reelfix::prep {
namespace {

// A frame that starts this far or less from where the sound so far ends continues it: the
// rounding of timestamps and a resampler's delay stay below it, a gap or an overlap that matters
// does not. 10 ms, a seventh of a picture's time.
constexpr std::int64_t kSlack = AUDIO_RATE / 100;

// Either sign counts: -0.004 is audible, 0.003 is not.
bool audible(float sample) { return std::fabs(sample) >= kAudible; }

// n samples of silence on the timeline.
void pad_with_silence(SoundTimeline& timeline, std::int64_t n) {
  hand_on_silence(n, [&timeline](const float* samples, std::size_t run) {
    timeline.sink(samples, run);
    timeline.written += static_cast<std::int64_t>(run);
  });
}

// Keeps samples that came before the origin, as one run without gaps or overlaps.
void hold(SoundTimeline& timeline, std::int64_t position, const float* samples, std::size_t n) {
  // With pending_start 1000 and 500 held, end is 1500: a run at 1400 loses its first 100 samples,
  // one at 1600 is preceded by 100 zeros, and one beyond end + kMaxPendingSamples replaces what is
  // held.
  const std::int64_t end =
      timeline.pending_start + static_cast<std::int64_t>(timeline.pending.size());
  // Sound far from what is held is on another clock (the held came unstamped, or its stamps
  // jumped): what is held goes.
  if (timeline.pending.empty() || position > end + kMaxPendingSamples ||
      position < timeline.pending_start - kMaxPendingSamples) {
    timeline.pending.clear();
    timeline.pending_start = position;
  } else if (position > end) {
    timeline.pending.insert(timeline.pending.end(), static_cast<std::size_t>(position - end), 0.0f);
  } else if (position < end) {
    const auto overlap = static_cast<std::size_t>(std::min<std::int64_t>(end - position, n));
    samples += overlap;
    n -= overlap;
  }
  timeline.pending.insert(timeline.pending.end(), samples, samples + n);
  // Trimming from the front keeps the newest samples and moves pending_start by as many, so it
  // still names the first held sample.
  if (timeline.pending.size() > static_cast<std::size_t>(kMaxPendingSamples)) {
    const std::size_t excess =
        timeline.pending.size() - static_cast<std::size_t>(kMaxPendingSamples);
    timeline.pending.erase(timeline.pending.begin(),
                           timeline.pending.begin() + static_cast<std::ptrdiff_t>(excess));
    timeline.pending_start += static_cast<std::int64_t>(excess);
  }
}

}  // namespace

void hand_on_silence(std::int64_t n, const SoundSink& sink) {
  static const std::vector<float> kSecondOfSilence(AUDIO_RATE, 0.0f);
  while (n > 0) {
    const std::int64_t run = std::min<std::int64_t>(n, AUDIO_RATE);
    sink(kSecondOfSilence.data(), static_cast<std::size_t>(run));
    n -= run;
  }
}

void place_samples(SoundTimeline& timeline, std::int64_t position, const float* samples,
                   std::size_t n) {
  if (n == 0) return;
  // heard is set for any audible sample, even one held, dropped before the movie or past the
  // limit; first_heard counts only samples handed on.
  if (!timeline.heard) timeline.heard = std::any_of(samples, samples + n, audible);
  if (!timeline.origin) {
    hold(timeline, position, samples, n);
    return;
  }
  // The movie sample of samples[0].
  std::int64_t at = position - *timeline.origin - timeline.closed;
  // Such a gap is closed, not filled: with written 100 and at 900000 past a longest_gap of 500000,
  // closed grows by 899900 and this run and later ones land right behind sample 100.
  if (at - timeline.written > timeline.longest_gap) {
    timeline.closed += at - timeline.written;
    at = timeline.written;
  }
  if (at < timeline.written) {  // before the movie, or over sound already placed
    // With written 100 and at 50, the first 50 samples go and the rest start at 100; a run wholly
    // behind written is left with n 0.
    const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(timeline.written - at, n));
    samples += skip;
    n -= skip;
    at = timeline.written;
  }
  if (n == 0 || at >= timeline.limit) return;
  pad_with_silence(timeline, at - timeline.written);
  const auto room = static_cast<std::size_t>(std::min<std::int64_t>(n, timeline.limit - at));
  // Only a run that may hold an earlier audible sample is searched, so first_heard stays at the
  // first audible sample handed on.
  if (timeline.first_heard > at) {
    const float* heard = std::find_if(samples, samples + room, audible);
    if (heard != samples + room) timeline.first_heard = at + (heard - samples);
  }
  timeline.sink(samples, room);
  timeline.written += static_cast<std::int64_t>(room);
}

void set_origin(SoundTimeline& timeline, std::int64_t origin) {
  // The origin is set first so that place_samples puts the held samples on the movie instead of
  // holding them again; the swap leaves pending empty.
  timeline.origin = origin;
  std::vector<float> held;
  held.swap(timeline.pending);
  place_samples(timeline, timeline.pending_start, held.data(), held.size());
}

namespace {

// Hands on the resampler's output for `n` input samples (none: what it still holds).
void convert(SoundTrack& track, const std::uint8_t** input, int n) {
  SwrContext* resampler = track.resampler.get();
  const char* doing = "resampling the sound of";
  // The bound covers n more input samples plus what the resampler holds; swr_convert is given the
  // same capacity as the buffer, one more than the bound.
  const int room =
      check(swr_get_out_samples(resampler, n), FailureKind::kSystem, doing, track.input_name);
  track.buffer.resize(static_cast<std::size_t>(room) + 1);
  auto* output = reinterpret_cast<std::uint8_t*>(track.buffer.data());
  const int got = check(swr_convert(resampler, &output, room + 1, input, n), FailureKind::kSystem,
                        doing, track.input_name);
  // Output lands at track.next and moves it on, so successive calls place samples back to back; a
  // null input with n 0 drains the resampler.
  place_samples(track.timeline, track.next, track.buffer.data(), static_cast<std::size_t>(got));
  track.next += got;
}

bool same_format(const SoundTrack& track, const AVFrame& frame) {
  return track.resampler && frame.sample_rate == track.rate && frame.format == track.format &&
         av_channel_layout_compare(&frame.ch_layout, &track.layout) == 0;
}

void restart_resampler(SoundTrack& track, const AVFrame& frame) {
  // What the old resampler holds is drained at the old positions before add_sound moves track.next
  // to the new frame.
  if (track.resampler) convert(track, nullptr, 0);
  av_channel_layout_uninit(&track.layout);
  const char* doing = "resampling the sound of";
  check(av_channel_layout_copy(&track.layout, &frame.ch_layout), FailureKind::kSystem, doing,
        track.input_name);
  track.rate = frame.sample_rate;
  track.format = frame.format;
  AVChannelLayout mono{};
  av_channel_layout_default(&mono, 1);
  SwrContext* resampler = nullptr;
  // Mixing down to one channel keeps every channel (stereo: half of each): the weights are
  // scaled so that full-scale channels give full scale, as for integer samples.
  check(swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, static_cast<int>(AUDIO_RATE),
                            &track.layout, static_cast<AVSampleFormat>(frame.format),
                            frame.sample_rate, 0, nullptr),
        FailureKind::kRefused, doing, track.input_name);
  track.resampler.reset(resampler);
  check(av_opt_set_double(resampler, "rematrix_maxval", 1.0, 0), FailureKind::kRefused, doing,
        track.input_name);
  check(swr_init(resampler), FailureKind::kRefused, doing, track.input_name);
}

}  // namespace

std::int64_t frame_position(SoundTrack& track, const AVFrame& frame, std::int64_t stamp) {
  const double samples =
      frame.sample_rate > 0 ? static_cast<double>(frame.nb_samples) * AUDIO_RATE / frame.sample_rate
                            : 0;
  std::int64_t position = stamp;
  // An unstamped frame before any stamp adds nothing to decoded.
  if (stamp == AV_NOPTS_VALUE) {
    position = continuing_position(track);
  } else if (track.first_stamp == AV_NOPTS_VALUE) {
    track.first_stamp = track.checked_stamp = track.last_stamp = stamp;
  } else if (!track.counting) {
    const double decoded = track.decoded - track.checked_decoded;
    // With at least 551.2 samples decoded since the checkpoint, stamps that advanced less than
    // half of that are squeezed: 2000 decoded against 200 of advance.
    const bool squeezed = decoded >= AUDIO_RATE / 20.0 &&
                          static_cast<double>(stamp - track.checked_stamp) < decoded / 2;
    // Once set, counting is never cleared.
    track.counting = squeezed || stamp < track.last_stamp - kSlack;
    track.last_stamp = stamp;
    // The checkpoint moves only after a second of sound, so the comparison spans from 50 ms to
    // about a second.
    if (decoded >= AUDIO_RATE) {
      track.checked_stamp = stamp;
      track.checked_decoded = track.decoded;
    }
  }
  if (track.counting) {
    // decoded does not yet include this frame: first_stamp 0 and 2000 decoded place it at 2000.
    position = track.first_stamp + static_cast<std::int64_t>(std::llround(track.decoded));
  }
  if (track.first_stamp != AV_NOPTS_VALUE) track.decoded += samples;
  return position;
}

void add_sound(SoundTrack& track, const AVFrame& frame, std::int64_t position) {
  if (frame.nb_samples <= 0 || frame.sample_rate <= 0) return;
  bool restart = !same_format(track, frame);
  if (!restart) {
    const std::int64_t continuing = continuing_position(track);
    // kSlack is 110 samples: a frame 200 past where the sound goes on restarts at its own
    // position, one 50 past is fed on and its position ignored.
    restart = position > continuing + kSlack || position < continuing - kSlack;
  }
  if (restart) {
    restart_resampler(track, frame);
    track.next = position;
  }
  convert(track, const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
}

std::int64_t continuing_position(const SoundTrack& track) {
  // swr_get_delay in output samples at AUDIO_RATE adds what the resampler still holds to where its
  // output has reached.
  return track.next + (track.resampler ? swr_get_delay(track.resampler.get(), AUDIO_RATE) : 0);
}

void finish_sound(SoundTrack& track) {
  if (track.resampler) convert(track, nullptr, 0);
}

SoundTrack::~SoundTrack() { av_channel_layout_uninit(&layout); }

}  // namespace reelfix::prep
