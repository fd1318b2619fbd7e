#include "prep/bars.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <set>

#include "prep/avio_file.h"
#include "prep/fit.h"
#include "prep/picture.h"

namespace reelfix::prep {
namespace {

// Brightness, full range: what a bar may reach, and what counts as light in a picture.
constexpr int kDark = 40;             // black, or a tape's dark grey with its noise
constexpr int kEven = 64;             // no pixel of a bar row is brighter than this
constexpr int kBright = 96;           // a subtitle's or a logo's pixels are at least this bright
constexpr int kLight = 48;            // a picture with light has more of such pixels than...
constexpr double kLeastLight = 0.05;  // ...this share of all

// Samples: one for each three seconds of the stretch, at least four and at most ten, so that
// a short clip, whose run is short, pays for few.
constexpr int kLeastSamples = 4;
constexpr int kMostSamples = 10;
constexpr std::int64_t kSecondsPerSample = 3;
// Where the input cannot seek (or its seeks find too little), pictures of its first seconds
// are sampled, at least a second apart, of no more than this many decoded.
constexpr std::int64_t kUnseekableSpanUs = 10'000'000;
constexpr std::int64_t kUnseekableStepUs = 1'000'000;
constexpr int kMostPicturesFromStart = 60;
// A sample is the first picture decoded after its seek, the key picture before its moment;
// where that was sampled already (key pictures far apart, a short clip with one), the decoding
// goes on to the moment, for at most this many pictures. No more packets than this are read
// for one picture.
constexpr int kMostPicturesOnward = 8;
constexpr int kMostPacketsPerSample = 600;

enum class Line { kBar, kMarked, kPicture };

// A row or a column of the picture: `count` pixels `step` apart from `first`.
Line classify(const std::uint8_t* first, int count, std::ptrdiff_t step) {
  long sum = 0;
  int darkest = 255;
  int brightest = 0;
  int dark = 0;
  for (int i = 0; i < count; ++i) {
    const int value = first[i * step];
    sum += value;
    darkest = std::min(darkest, value);
    brightest = std::max(brightest, value);
    if (value <= kDark) ++dark;
  }
  if (sum <= static_cast<long>(kDark) * count && brightest <= kEven) return Line::kBar;
  // Mostly dark, with a few bright pixels: something drawn on a bar.
  if (dark * 10 >= count * 6 && brightest >= kBright) return Line::kMarked;
  return Line::kPicture;
}

struct Edge {
  int bar = 0;          // lines of bar from the edge
  bool marked = false;  // the bar holds something
};

// The bar from one edge: `lines` lines, line k starting at first + k * next.
Edge measure_edge(const std::uint8_t* first, std::ptrdiff_t next, int lines, int count,
                  std::ptrdiff_t step) {
  Edge edge;
  while (edge.bar < lines && classify(first + edge.bar * next, count, step) == Line::kBar) {
    ++edge.bar;
  }
  // Past the dark even lines, either the picture begins or the bar goes on with something
  // drawn on it.
  if (edge.bar < lines && edge.bar > 0) {
    edge.marked = classify(first + edge.bar * next, count, step) == Line::kMarked;
  }
  return edge;
}

// Whether the picture has light enough to tell its bars: a picture black or nearly so overall
// (a fade, a night scene) is no evidence of bars.
bool has_light(const Luma& p) {
  const auto light = std::count_if(p.pixels.begin(), p.pixels.end(),
                                   [](std::uint8_t value) { return value > kLight; });
  return static_cast<double>(light) >= kLeastLight * static_cast<double>(p.pixels.size());
}

// The nearest shape of the usual ones, else the shape's number ("1.43:1").
std::string shape_text(double shape) {
  struct Named {
    double value;
    const char* name;
  };
  static const Named kShapes[] = {
      {4.0 / 3, "4:3"},   {16.0 / 9, "16:9"}, {3.0 / 2, "3:2"}, {5.0 / 4, "5:4"},
      {1.0, "1:1"},       {1.85, "1.85:1"},   {2.0, "2:1"},     {2.39, "2.39:1"},
      {21.0 / 9, "21:9"}, {9.0 / 16, "9:16"}, {3.0 / 4, "3:4"}, {2.0 / 3, "2:3"},
      {4.0 / 5, "4:5"},
  };
  for (const Named& named : kShapes) {
    if (std::fabs(shape / named.value - 1) <= 0.015) return named.name;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f:1", shape);
  return text;
}

struct ScalerFreer {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// The frame's brightness at half its size (bars are cut at even lines anyway), full range.
Luma luma_of(const AVFrame& frame) {
  Luma luma;
  luma.width = std::max(1, frame.width / 2);
  luma.height = std::max(1, frame.height / 2);
  std::unique_ptr<SwsContext, ScalerFreer> scaler(sws_getContext(
      frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), luma.width, luma.height,
      AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr));
  if (!scaler) throw Failure(FailureKind::kRefused, "the picture's format cannot be read");
  const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
  const int full_range = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  sws_setColorspaceDetails(scaler.get(), coefficients, full_range, coefficients, 1, 0, 1 << 16,
                           1 << 16);
  luma.pixels.resize(static_cast<std::size_t>(luma.width) * luma.height);
  std::uint8_t* planes[4] = {luma.pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {luma.width, 0, 0, 0};
  sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
  return luma;
}

// A second opening of the input, for sampling, with a decoder of the video stream that makes
// key pictures only.
struct Sampler {
  Sampler() = default;
  ~Sampler() {
    // The file closes after FFmpeg's objects.
    decoder.reset();
    format.reset();
    avio.reset();
    close_quietly(file);
  }
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  AvioFile file;
  AvioPtr avio;
  InputPtr format;
  int stream_id = 0;  // the video stream's id, which a second opening gives alike
  CodecPtr decoder;
  AVRational time_base{1, 1};
  PacketPtr packet = make_packet();
  FramePtr frame = make_frame();
};

AVStream* sampled_stream(const Sampler& s) {
  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    if (s.format->streams[i]->id == s.stream_id) return s.format->streams[i];
  }
  return nullptr;
}

// Opens the file again and makes the decoder from what the first opening found; the streams
// are probed again only where the container makes them as it reads. False when it cannot be.
bool open_sampler(Sampler& s, const std::string& name, const AVStream& video) {
  std::string reason;
  if (!platform::open_for_reading(s.file.handle, name, reason)) return false;
  s.avio = make_reading_context(s.file);
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) throw std::bad_alloc();
  format->pb = s.avio.get();
  if (avformat_open_input(&format, name.c_str(), nullptr, nullptr) < 0) return false;
  s.format.reset(format);
  s.stream_id = video.id;
  // A program stream or a transport stream makes its streams as it reads: then they are looked
  // for as the first opening did, before seeking, which needs them.
  if (sampled_stream(s) == nullptr && avformat_find_stream_info(format, nullptr) < 0) return false;
  s.time_base = video.time_base;
  const AVCodec* codec = avcodec_find_decoder(video.codecpar->codec_id);
  if (codec == nullptr) return false;
  s.decoder.reset(avcodec_alloc_context3(codec));
  if (!s.decoder) throw std::bad_alloc();
  if (avcodec_parameters_to_context(s.decoder.get(), video.codecpar) < 0) return false;
  s.decoder->pkt_timebase = video.time_base;
  // No picture that no other refers to, and no loop filter: the bars do not need them. A
  // sample is one picture, which only slices decoded side by side make faster.
  s.decoder->skip_frame = AVDISCARD_NONREF;
  s.decoder->skip_loop_filter = AVDISCARD_ALL;
  s.decoder->thread_count = std::clamp(av_cpu_count(), 1, 16);
  s.decoder->thread_type = FF_THREAD_SLICE;
  return avcodec_open2(s.decoder.get(), codec, nullptr) >= 0;
}

bool is_video_packet(const Sampler& s) {
  const AVFormatContext& format = *s.format;
  const int index = s.packet->stream_index;
  return index >= 0 && static_cast<unsigned>(index) < format.nb_streams &&
         format.streams[index]->id == s.stream_id &&
         format.streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

// The next picture the sampler decodes, in s.frame; false when none comes within the limit.
bool next_picture(Sampler& s) {
  av_frame_unref(s.frame.get());
  if (avcodec_receive_frame(s.decoder.get(), s.frame.get()) >= 0) return true;
  for (int packets = 0; packets < kMostPacketsPerSample; ++packets) {
    if (av_read_frame(s.format.get(), s.packet.get()) < 0) {
      avcodec_send_packet(s.decoder.get(), nullptr);
      return avcodec_receive_frame(s.decoder.get(), s.frame.get()) >= 0;
    }
    const bool video = is_video_packet(s);
    if (video) avcodec_send_packet(s.decoder.get(), s.packet.get());
    av_packet_unref(s.packet.get());
    if (video && avcodec_receive_frame(s.decoder.get(), s.frame.get()) >= 0) return true;
  }
  return false;
}

struct Sampled {
  std::vector<SampleBars> bars;
  int width = 0;  // of the pictures, as stored
  int height = 0;
  AVRational aspect{1, 1};
  bool turned = false;
  std::set<std::int64_t> taken;          // the pictures sampled, by their time
  std::optional<std::int64_t> position;  // of the picture decoded last, since the last seek
  int wanted = 0;                        // samples looked for
};

// Measures the picture in s.frame; false when a sample of it was taken already.
bool take_sample(Sampler& s, const AVStream& video, Sampled& sampled) {
  AVFrame& frame = *s.frame;
  const std::int64_t at = frame.best_effort_timestamp;
  if (at != AV_NOPTS_VALUE && !sampled.taken.insert(at).second) return false;
  if (sampled.width == 0) {
    sampled.width = frame.width;
    sampled.height = frame.height;
    // The pixels' shape as the run takes it: the container's, else the coding's or the frame's.
    sampled.aspect = video.sample_aspect_ratio;
    if (sampled.aspect.num <= 0) sampled.aspect = video.codecpar->sample_aspect_ratio;
    if (sampled.aspect.num <= 0) sampled.aspect = frame.sample_aspect_ratio;
    sampled.turned = orientation_of(display_matrix(frame, video)).swaps_sides;
  }
  // A picture of another size (the stream changed it) is no sample of the same bars.
  if (frame.width == sampled.width && frame.height == sampled.height) {
    sampled.bars.push_back(measure_bars(luma_of(frame)));
  }
  return true;
}

// Decodes on from where the decoder stands until a picture at or after `target` (the stream's
// time), or kMostPicturesOnward of them, and samples the last.
void sample_onward(Sampler& s, const AVStream& video, Sampled& sampled, std::int64_t target) {
  bool decoded = false;
  for (int n = 0; n < kMostPicturesOnward && next_picture(s); ++n) {
    decoded = true;
    sampled.position = s.frame->best_effort_timestamp;
    if (sampled.position == AV_NOPTS_VALUE || *sampled.position >= target) break;
  }
  if (decoded) take_sample(s, video, sampled);
}

enum class Key { kNone, kSampled, kDecoded };

// The key picture the sampler reads next, decoded alone, in s.frame (kDecoded): the decoder is
// drained behind it, so that the pictures after it (which its output would wait for) cost
// nothing. One whose time is among `taken` is not decoded again (kSampled).
Key key_picture(Sampler& s, const std::set<std::int64_t>& taken) {
  for (int packets = 0; packets < kMostPacketsPerSample; ++packets) {
    if (av_read_frame(s.format.get(), s.packet.get()) < 0) return Key::kNone;
    const bool key = is_video_packet(s) && (s.packet->flags & AV_PKT_FLAG_KEY) != 0;
    const bool sampled = key && s.packet->pts != AV_NOPTS_VALUE && taken.count(s.packet->pts) > 0;
    if (key && !sampled) avcodec_send_packet(s.decoder.get(), s.packet.get());
    av_packet_unref(s.packet.get());
    if (!key) continue;
    if (sampled) return Key::kSampled;
    avcodec_send_packet(s.decoder.get(), nullptr);
    av_frame_unref(s.frame.get());
    return avcodec_receive_frame(s.decoder.get(), s.frame.get()) >= 0 ? Key::kDecoded : Key::kNone;
  }
  return Key::kNone;
}

// Seeks to the key picture at or before `target`, ready to decode from there.
bool seek(Sampler& s, std::int64_t target) {
  const AVStream* stream = sampled_stream(s);
  // Without the stream yet (a transport stream makes its streams as it reads), by the file's
  // own clock in microseconds.
  const std::int64_t seek_to =
      stream != nullptr ? target : av_rescale_q(target, s.time_base, kMicroseconds);
  const int index = stream != nullptr ? stream->index : -1;
  if (avformat_seek_file(s.format.get(), index, INT64_MIN, seek_to, seek_to, 0) < 0) return false;
  avcodec_flush_buffers(s.decoder.get());
  return true;
}

// The picture at `target` (the stream's time), or near it: the key picture at or before it,
// unless that was sampled already; then the decoding goes on from there.
void sample_at(Sampler& s, const AVStream& video, Sampled& sampled, std::int64_t target) {
  AVStream* stream = sampled_stream(s);
  // Where the decoder stands already within the stretch that leads to the target, it goes on.
  if (stream != nullptr && sampled.position && *sampled.position != AV_NOPTS_VALUE &&
      *sampled.position < target) {
    const int entry = av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* key = entry >= 0 ? avformat_index_get_entry(stream, entry) : nullptr;
    if (key != nullptr && key->timestamp <= *sampled.position) {
      sample_onward(s, video, sampled, target);
      return;
    }
  }
  sampled.position.reset();
  if (!seek(s, target)) return;
  const Key key = key_picture(s, sampled.taken);
  if (key == Key::kDecoded && take_sample(s, video, sampled)) return;
  // Sampled already: again from the key picture, decoding on this time.
  if (key != Key::kNone && seek(s, target)) sample_onward(s, video, sampled, target);
}

// Across the stretch, seeking: false where the input cannot seek, or its seeks found too few
// pictures to sample (a transport stream of one key picture).
bool sample_across(Sampler& s, const AVStream& video, const SampledStretch& stretch,
                   Sampled& sampled) {
  const bool seekable = stretch.length_us && *stretch.length_us > 0 &&
                        (s.format->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0 &&
                        (s.format->iformat->flags & AVFMT_NOTIMESTAMPS) == 0;
  if (!seekable) return false;
  const int count = static_cast<int>(std::clamp<std::int64_t>(
      *stretch.length_us / (kSecondsPerSample * AV_TIME_BASE), kLeastSamples, kMostSamples));
  sampled.wanted = count;
  std::vector<std::int64_t> targets;
  for (int i = 0; i < count; ++i) {
    const std::int64_t at_us = stretch.from_us + *stretch.length_us * (2 * i + 1) / (2 * count);
    targets.push_back(av_rescale_q(at_us, kMicroseconds, s.time_base));
  }
  // The key pictures alone first, one decoded picture each; where too few of them differ (key
  // pictures far apart) or tell anything, again, decoding on from them towards each moment.
  for (const std::int64_t target : targets) {
    if (seek(s, target) && key_picture(s, sampled.taken) == Key::kDecoded) {
      take_sample(s, video, sampled);
    }
  }
  const auto evidence = [&sampled] {
    return std::count_if(sampled.bars.begin(), sampled.bars.end(),
                         [](const SampleBars& bars) { return bars.evidence; });
  };
  if (static_cast<int>(sampled.taken.size()) * 2 < count || evidence() < least_evidence(count)) {
    for (const std::int64_t target : targets) sample_at(s, video, sampled, target);
  }
  return static_cast<int>(sampled.bars.size()) >= least_evidence(count);
}

// From the start: pictures of the first seconds, at least a second apart by their time (or by
// their number, where they carry none), as long as the decoding takes few pictures.
void sample_from_start(Sampler& s, const AVStream& video, Sampled& sampled) {
  sampled.wanted = kMostSamples;
  const AVRational rate = video.avg_frame_rate.num > 0 ? video.avg_frame_rate : AVRational{25, 1};
  std::optional<std::int64_t> first_us;
  std::optional<std::int64_t> taken_us;
  for (int decoded = 0; decoded < kMostPicturesFromStart && next_picture(s); ++decoded) {
    const std::int64_t pts = s.frame->best_effort_timestamp;
    const std::int64_t at_us = pts != AV_NOPTS_VALUE
                                   ? av_rescale_q(pts, s.time_base, kMicroseconds)
                                   : av_rescale_q(decoded, av_inv_q(rate), kMicroseconds);
    if (!first_us) first_us = at_us;
    if (at_us - *first_us > kUnseekableSpanUs) break;
    if (!taken_us || at_us - *taken_us >= kUnseekableStepUs) {
      take_sample(s, video, sampled);
      taken_us = at_us;
    }
  }
}

std::string not_sampled(const std::string& name) {
  return "Note: the pictures of '" + name + "' could not be sampled for black bars; none were cut.";
}

}  // namespace

SampleBars measure_bars(const Luma& p) {
  SampleBars bars;
  if (p.width < 4 || p.height < 4) return bars;
  const std::uint8_t* pixels = p.pixels.data();
  const std::ptrdiff_t row = p.width;
  const std::ptrdiff_t last_row = (p.height - 1) * row;
  const Edge top = measure_edge(pixels, row, p.height, p.width, 1);
  const Edge bottom = measure_edge(pixels + last_row, -row, p.height, p.width, 1);
  const Edge left = measure_edge(pixels, 1, p.width, p.height, row);
  const Edge right = measure_edge(pixels + p.width - 1, -1, p.width, p.height, row);
  // A picture dark from edge to edge tells nothing.
  if (top.bar >= p.height || left.bar >= p.width) return bars;
  bars.top = top.bar;
  bars.bottom = bottom.bar;
  bars.left = left.bar;
  bars.right = right.bar;
  bars.marked_ends = top.marked || bottom.marked;
  bars.marked_sides = left.marked || right.marked;
  bars.evidence =
      bars.top + bars.bottom < p.height && bars.left + bars.right < p.width && has_light(p);
  return bars;
}

int least_evidence(int samples) { return std::max(2, samples / 3); }

std::optional<Crop> agree_on_crop(const std::vector<SampleBars>& samples, int width, int height,
                                  int least_evidence) {
  int evidence = 0;
  SampleBars least;
  least.top = least.bottom = height;
  least.left = least.right = width;
  bool marked_ends = false;
  bool marked_sides = false;
  for (const SampleBars& bars : samples) {
    if (!bars.evidence) continue;
    ++evidence;
    least.top = std::min(least.top, bars.top);
    least.bottom = std::min(least.bottom, bars.bottom);
    least.left = std::min(least.left, bars.left);
    least.right = std::min(least.right, bars.right);
    marked_ends = marked_ends || bars.marked_ends;
    marked_sides = marked_sides || bars.marked_sides;
  }
  if (evidence < least_evidence) return std::nullopt;
  // Bars of a few lines are an edge of the picture, not worth its size and framing.
  const bool cut_ends = !marked_ends && (least.top + least.bottom) * 25 >= height;
  const bool cut_sides = !marked_sides && (least.left + least.right) * 25 >= width;
  if (!cut_ends && !cut_sides) return std::nullopt;
  Crop crop{0, 0, width, height};
  if (cut_ends) {
    crop.y = least.top;
    crop.height = height - least.top - least.bottom;
  }
  if (cut_sides) {
    crop.x = least.left;
    crop.width = width - least.left - least.right;
  }
  return crop;
}

std::string crop_text(int width, int height, const Crop& crop, AVRational aspect, bool turned) {
  const auto size = [turned](int w, int h) {
    return turned ? std::to_string(h) + "x" + std::to_string(w)
                  : std::to_string(w) + "x" + std::to_string(h);
  };
  double shape = static_cast<double>(crop.width) / crop.height;
  if (aspect.num > 0 && aspect.den > 0) shape *= av_q2d(aspect);
  if (turned) shape = 1 / shape;
  return size(width, height) + " -> " + size(crop.width, crop.height) + " (" + shape_text(shape) +
         ")";
}

BarsFinding find_black_bars(const std::string& name, const AVStream& video,
                            const SampledStretch& stretch) {
  BarsFinding finding;
  Sampled sampled;
  try {
    bool across = false;
    {
      Sampler sampler;
      if (open_sampler(sampler, name, video))
        across = sample_across(sampler, video, stretch, sampled);
    }
    if (!across) {
      sampled = Sampled();
      Sampler sampler;
      if (open_sampler(sampler, name, video)) sample_from_start(sampler, video, sampled);
    }
  } catch (const Failure&) {
    sampled.bars.clear();
  } catch (const std::bad_alloc&) {
    sampled.bars.clear();
  }
  // What the sampling's FFmpeg said is not the run's to report.
  take_ffmpeg_detail();
  take_video_decoder_detail();
  finding.samples = static_cast<int>(sampled.bars.size());
  const int least = least_evidence(sampled.wanted);
  if (finding.samples < least) {
    finding.note = not_sampled(name);
    return finding;
  }
  // Measured at half size: the crop in the stored picture's pixels, at even lines.
  const std::optional<Crop> half = agree_on_crop(sampled.bars, std::max(1, sampled.width / 2),
                                                 std::max(1, sampled.height / 2), least);
  if (!half) return finding;
  Crop crop{half->x * 2, half->y * 2, half->width * 2, half->height * 2};
  crop.width = std::min(crop.width, sampled.width - crop.x) & ~1;
  crop.height = std::min(crop.height, sampled.height - crop.y) & ~1;
  if (crop.width <= 0 || crop.height <= 0) return finding;
  finding.crop = crop;
  finding.note = "Note: black bars cut: " +
                 crop_text(sampled.width, sampled.height, crop, sampled.aspect, sampled.turned) +
                 ".";
  return finding;
}

}  // namespace reelfix::prep
