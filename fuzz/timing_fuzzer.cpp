// libFuzzer target: the decisions reelprep takes from the numbers in a file about time, driven
// directly with arbitrary packet timings, no file and no demuxer: the mending of timestamps
// (prep/timestamps.h), the placing of the sound (prep/sound.h) and the cutting of parts
// (prep/parts.h), with the reading side's timing of the pictures between them as
// prep/reading.cpp and the picture filter's 15 a second take it.
//
// An input is a few bytes of setting (a format whose clock may start again or not, a length the
// file claims, --length, a picture stream and maybe a sound stream with their time bases and the
// sound's rate), then packet records: a stream, a presentation and a decoding time (absolute, or
// relative to the stream's last, so that small steps, jumps and wraparounds are all near), a
// duration, and for sound a number of samples. A finding (abort) is a run that
//   - makes a movie out of order, an unfinished or broken one (tests/camera_file_check.h), or one
//     the pictures do not fill (a movie of sound alone), or leaves a temporary file behind;
//   - makes more movies than its pictures' time makes parts;
//   - holds more sound than its bounds (what waits for the movie's start, what the parts keep
//     for seconds not yet written), or more than two parts open;
//   - throws, or breaks the sanitizers' rules, or runs past libFuzzer's time and memory limits.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "convert/movie_names.h"
#include "prep/parts.h"
#include "prep/sound.h"
#include "prep/timestamps.h"
#include "tests/camera_file_check.h"

namespace fs = std::filesystem;
using namespace reelfix;
using namespace reelfix::prep;

namespace {

fs::path g_directory;

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "\ntiming_fuzzer: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The input's bytes, taken in order; zeros once they run out.
struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool more() const { return at < size; }
  template <typename T>
  T take() {
    T value{};
    std::uint8_t raw[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T) && at < size; ++i) raw[i] = data[at++];
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }
};

constexpr int kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 96000};
// Without --length, the pictures end here at the latest: the movies of three parts and a bit.
constexpr std::int64_t kMostFrames = 3 * kPartFrames + 300;

struct Run {
  AVFormatContext* format = nullptr;
  AVStream* video = nullptr;
  AVStream* sound = nullptr;  // none: a silent input
  TimestampMending mending;
  SoundTrack track;
  std::vector<std::uint8_t> eight_bits;  // the movie's samples on their way to the parts
  std::int64_t samples = 0;              // handed to the parts so far
  Parts parts;
  std::vector<std::string> told;   // the movies as they were told finished
  PacketPtr jpeg = make_packet();  // the frame every picture is: no scan, stored as it is
  // The pictures' timing, as the reading side and the picture filter keep it.
  std::int64_t t0 = AV_NOPTS_VALUE;
  std::int64_t limit_pts = INT64_MAX;
  std::int64_t end_pts = 0;  // where the last picture ends, from t0
  std::int64_t frames = 0;   // camera frames handed to the parts
  bool cut = false;          // a picture at or past --length was met
  bool pictures_done = false;
  bool sound_done = false;

  ~Run() { avformat_free_context(format); }
};

void check_bounds(const Run& r) {
  if (r.track.timeline.pending.size() > static_cast<std::size_t>(kMaxPendingSamples)) {
    finding("more sound held before the movie's start than its bound");
  }
  if (r.parts.open.size() > 2) finding("more than two parts open");
  for (const auto& part : r.parts.open) {
    if (part->held.size() > static_cast<std::size_t>(2 * kPartSamples)) {
      finding("a part holds more than two parts' sound for seconds not yet written");
    }
  }
}

// Camera frames up to (not with) `frame`, each the picture before.
void hand_on_frames(Run& r, std::int64_t frame) {
  frame = std::min(frame, kMostFrames);
  for (; r.frames < frame; ++r.frames) {
    PacketPtr picture = make_packet();
    if (av_packet_ref(picture.get(), r.jpeg.get()) < 0) finding("no memory for a frame");
    add_picture(r.parts, r.frames, *picture);
    check_bounds(r);
  }
  if (r.frames >= kMostFrames) r.pictures_done = true;
}

// A decoded picture at `pts` (the video's time base) lasting `duration`.
void take_picture(Run& r, std::int64_t pts, std::int64_t duration) {
  if (pts == AV_NOPTS_VALUE) return;
  const AVRational time_base = r.video->time_base;
  if (r.t0 == AV_NOPTS_VALUE) {
    r.t0 = pts;
    set_origin(r.track.timeline, av_rescale_q(pts, time_base, kSampleTime));
  }
  const std::int64_t relative = pts - r.t0;
  if (relative < 0) return;  // before the movie's start: the filter leaves it out
  if (relative >= r.limit_pts) {
    r.cut = true;
    r.pictures_done = true;
    return;
  }
  r.end_pts = std::max(r.end_pts, relative + std::max<std::int64_t>(duration, 1));
  // fps=15 gives the picture the frame its time rounds to, and the picture before the frames
  // up to it.
  const auto rounding = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
  hand_on_frames(r, av_rescale_q_rnd(relative, time_base, kPictureTime, rounding));
}

// A decoded frame of sound of `samples` samples, stamped `pts` (the sound's time base).
void take_sound(Run& r, std::int64_t pts, int samples, int rate, int channels) {
  FramePtr frame = make_frame();
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = rate;
  frame->nb_samples = samples;
  av_channel_layout_default(&frame->ch_layout, channels);
  if (av_frame_get_buffer(frame.get(), 0) < 0) finding("no memory for a frame of sound");
  for (int c = 0; c < channels; ++c) {
    auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
    for (int i = 0; i < samples; ++i) plane[i] = ((i / 20) % 2 == 0 ? 0.25f : -0.25f);
  }
  const std::int64_t stamp =
      pts == AV_NOPTS_VALUE ? pts : av_rescale_q(pts, r.sound->time_base, kSampleTime);
  const std::int64_t position = frame_position(r.track, *frame, stamp);
  const SoundTimeline& timeline = r.track.timeline;
  if (timeline.origin && position - *timeline.origin >= timeline.limit) {
    r.sound_done = true;
    return;
  }
  add_sound(r.track, *frame, position);
  check_bounds(r);
}

void set_up(Run& r, Bytes& in) {
  const auto flags = in.take<std::uint8_t>();
  const bool restarts = (flags & 1) != 0;
  const bool length_given = (flags & 2) != 0;
  const bool length_claimed = (flags & 4) != 0;
  const bool with_sound = (flags & 8) != 0;
  const auto limit_seconds = 1 + in.take<std::uint16_t>() % 450;
  // What plan_reading believes of a length: no more than a small file holds.
  const std::int64_t claimed_us = std::int64_t{in.take<std::uint16_t>()} * 10'000;

  r.format = avformat_alloc_context();
  if (r.format == nullptr) finding("no memory for a format");
  // Only the flags of the format are looked at: whether its clock may start again.
  r.format->iformat = av_find_input_format(restarts ? "mpegts" : "matroska");
  if (r.format->iformat == nullptr) finding("FFmpeg knows no mpegts or matroska");
  for (int i = 0; i < (with_sound ? 2 : 1); ++i) {
    AVStream* stream = avformat_new_stream(r.format, nullptr);
    if (stream == nullptr) finding("no memory for a stream");
    stream->time_base = {1 + in.take<std::uint16_t>() % 1001,
                         1 + static_cast<int>(in.take<std::uint32_t>() % (1u << 24))};
    (i == 0 ? r.video : r.sound) = stream;
  }
  r.mending = make_timestamp_mending(*r.format, length_claimed ? claimed_us : 0);
  r.track.timeline.longest_gap = av_rescale_q(r.mending.damage_us, kMicroseconds, kSampleTime);

  r.track.input_name = "in.mkv";
  // The sound's level (prep/loudness.h) is no matter of time: the samples become 8 bits as
  // they are, in order, as with --loudness keep.
  r.track.timeline.sink = [&r](const float* samples, std::size_t n) {
    static const std::vector<float> kSilence(AUDIO_RATE, 0.0f);
    r.eight_bits.resize(n);
    // Silence, which gaps are filled with, at once (memcmp and memset are not instrumented).
    if (n <= kSilence.size() && std::memcmp(samples, kSilence.data(), n * sizeof(float)) == 0) {
      std::memset(r.eight_bits.data(), 0x80, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        r.eight_bits[i] =
            static_cast<std::uint8_t>(128 + std::clamp(samples[i], -1.0f, 0.99f) * 128);
      }
    }
    add_samples(r.parts, r.samples, r.eight_bits.data(), n);
    r.samples += static_cast<std::int64_t>(n);
    check_bounds(r);
  };
  if (length_given) {
    const std::int64_t limit_us = std::int64_t{limit_seconds} * AV_TIME_BASE;
    r.limit_pts = av_rescale_q(limit_us, kMicroseconds, r.video->time_base);
    r.track.timeline.limit = av_rescale(limit_us, AUDIO_RATE, AV_TIME_BASE);
  }
  r.sound_done = r.sound == nullptr;

  r.parts.input_name = (g_directory / "in.mkv").string();
  r.parts.first_name = (g_directory / "CLIP0001.AVI").string();
  r.parts.overwrite = true;
  r.parts.clock = [] { return platform::LocalTime{}; };
  r.parts.movie_finished = [&r](const FinishedMovie& movie) { r.told.push_back(movie.name); };
  if (av_new_packet(r.jpeg.get(), 16) < 0) finding("no memory for a frame");
  std::memset(r.jpeg->data, 0x5A, 16);
}

// A packet record, as read.
struct Record {
  bool sound = false;
  std::int64_t pts = AV_NOPTS_VALUE;
  std::int64_t dts = AV_NOPTS_VALUE;
  std::int64_t duration = 0;
  int samples = 0;  // of a frame of sound
};

// a + b as 64-bit clocks add, wrapping around at their ends.
std::int64_t wrapped_sum(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::vector<Record> read_records(Run& r, Bytes& in) {
  std::vector<Record> records;
  std::int64_t last[2] = {0, 0};  // each stream's presentation time, for relative ones
  while (in.more()) {
    const auto kind = in.take<std::uint8_t>();
    Record record;
    record.sound = (kind & 1) != 0 && r.sound != nullptr;
    std::int64_t& previous = last[record.sound ? 1 : 0];
    if ((kind & 2) != 0) {
      record.pts = (kind & 16) != 0 ? wrapped_sum(previous, in.take<std::int32_t>())
                                    : in.take<std::int64_t>();
      previous = record.pts;
    }
    if ((kind & 4) != 0) {
      record.dts = record.pts != AV_NOPTS_VALUE ? wrapped_sum(record.pts, -in.take<std::int16_t>())
                                                : in.take<std::int64_t>();
    }
    if ((kind & 8) != 0) record.duration = in.take<std::uint32_t>();
    record.samples = 1 + in.take<std::uint16_t>() % 4096;
    records.push_back(record);
  }
  return records;
}

// Where the input begins, as FFmpeg finds it before the reading (its start_time): the earliest
// first time of a stream, within reach of a clock. There the sound that comes unstamped before
// any stamp begins.
void find_start(Run& r, const std::vector<Record>& records) {
  std::int64_t start_us = INT64_MAX;
  bool seen[2] = {false, false};
  for (const Record& record : records) {
    const std::int64_t time = record.dts != AV_NOPTS_VALUE ? record.dts : record.pts;
    if (time == AV_NOPTS_VALUE || seen[record.sound]) continue;
    seen[record.sound] = true;
    const AVStream& stream = record.sound ? *r.sound : *r.video;
    const std::int64_t time_us = av_rescale_q(time, stream.time_base, kMicroseconds);
    if (time_us > -(std::int64_t{1} << 50) && time_us < (std::int64_t{1} << 50)) {
      start_us = std::min(start_us, time_us);
    }
  }
  if (start_us != INT64_MAX) r.track.next = av_rescale_q(start_us, kMicroseconds, kSampleTime);
}

// A record's packet, mended and taken.
void take_packet(Run& r, const Record& record, int rate, int channels) {
  AVStream* stream = record.sound ? r.sound : r.video;
  // As the reading side: a stream no longer wanted is not looked at.
  if (record.sound ? r.sound_done : r.pictures_done) return;
  PacketPtr packet = make_packet();
  packet->stream_index = stream->index;
  packet->pts = record.pts;
  packet->dts = record.dts;
  packet->duration = record.duration;
  mend_timestamps(r.mending, *packet, *stream);
  // The decoder's frame carries the packet's presentation time, else its decoding time.
  const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (stream == r.video) {
    take_picture(r, time, packet->duration);
  } else {
    take_sound(r, time, record.samples, rate, channels);
  }
}

// No more packets: what the reading and the encoding sides do at the end of the input.
void finish(Run& r) {
  finish_sound(r.track);
  if (r.t0 != AV_NOPTS_VALUE) {
    // The last picture lasts until the end of its time, at least one camera frame.
    const std::int64_t end = r.cut ? r.limit_pts : std::min(r.end_pts, r.limit_pts);
    const auto rounding = static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX);
    hand_on_frames(r, std::max<std::int64_t>(
                          1, av_rescale_q_rnd(end, r.video->time_base, kPictureTime, rounding)));
  }
  if (r.frames == 0) {
    finish_parts(r.parts, 0);
    return;
  }
  while (r.frames % FRAMES_PER_SECOND != 0) hand_on_frames(r, r.frames + 1);
  finish_parts(r.parts, r.frames);
}

void check_movies(const Run& r) {
  const std::int64_t parts = (r.frames + kPartFrames - 1) / kPartFrames;
  if (static_cast<std::int64_t>(r.parts.movies.size()) != parts) {
    finding(std::to_string(r.parts.movies.size()) + " movies for " + std::to_string(r.frames) +
            " frames");
  }
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < r.parts.movies.size(); ++i) {
    const FinishedMovie& movie = r.parts.movies[i];
    if (movie.name != part_name(r.parts.first_name, static_cast<int>(i) + 1)) {
      finding("movie " + std::to_string(i + 1) + " is named " + movie.name);
    }
    const std::int64_t frames = std::min(kPartFrames, r.frames - kPartFrames * std::int64_t(i));
    if (std::int64_t{movie.seconds} * FRAMES_PER_SECOND != frames) {
      finding(movie.name + " holds " + std::to_string(movie.seconds) + " s for " +
              std::to_string(frames) + " frames");
    }
    std::ifstream file(movie.name, std::ios::binary);
    std::vector<std::uint8_t> bytes(movie.size);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::uint64_t>(file.gcount()) != movie.size || file.peek() != EOF) {
      finding(movie.name + " is not as long as its writer says");
    }
    const std::string broken = reelfix::testing::check_camera_file(bytes);
    if (!broken.empty()) finding(movie.name + " breaks a rule: " + broken);
    expected.push_back(movie.name);
  }
  if (r.told != expected) finding("the movies were told finished out of order");
  for (const auto& entry : fs::directory_iterator(g_directory)) {
    const std::string name = entry.path().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
      finding("left behind: " + name);
    }
  }
}

void remove_directory() {
  std::error_code ignored;
  fs::remove_all(g_directory, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_directory = fs::temp_directory_path() / ("reelfix-timing-" + std::to_string(getpid()));
  fs::create_directories(g_directory);
  std::atexit(remove_directory);
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  {
    Run r;
    set_up(r, in);
    const int rate = kRates[in.take<std::uint8_t>() % std::size(kRates)];
    const int channels = 1 + in.take<std::uint8_t>() % 2;
    const std::vector<Record> records = read_records(r, in);
    find_start(r, records);
    try {
      for (const Record& record : records) {
        if (r.pictures_done && r.sound_done) break;
        take_packet(r, record, rate, channels);
      }
      finish(r);
    } catch (const std::exception& thrown) {
      finding(std::string("thrown: ") + thrown.what());
    }
    check_bounds(r);
    check_movies(r);
  }
  for (const auto& entry : fs::directory_iterator(g_directory)) fs::remove(entry.path());
  return 0;
}
