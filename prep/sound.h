// The movie's sound: 11024 mono samples a second, movie sample k belonging to the moment
// t0 + k / 11024 of the input, where t0 is the time of the movie's first picture. Here they are
// floats (full scale +-1); they become the camera's unsigned 8-bit samples on the encoding side,
// after their level is set (prep/loudness.h).
//
// Decoded frames are mixed down and resampled to that rate, and their timestamps, not their
// count, say where their samples go. Positions are counted in samples at 11024 Hz on the input's
// clock. Sound that starts after t0 or leaves a gap is preceded by silence (0); sound that
// overlaps what is already there loses its overlap; sound before t0 is dropped.
//
// Some files' timestamps lie: an AVI may stamp all its sound packets within a fiftieth of a
// second, so that by their stamps they all overlap the first and the movie is silent. A stream
// whose stamps advance far less than the sound decoded between them, or run backwards, is
// placed by counting its samples from its first stamp instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "convert/camera_layout.h"
#include "prep/av_support.h"

namespace reelfix::prep {

// A sample that shows in the camera's 8 bits: half a step of them.
inline constexpr float kAudible = 1.0f / 256;

inline constexpr std::int64_t kMaxPendingSamples = std::int64_t{MAX_SECONDS} * AUDIO_RATE;

using SoundSink = std::function<void(const float*, std::size_t)>;

// Hands n samples of silence to `sink`, at most a second at a time; nothing when n <= 0.
void hand_on_silence(std::int64_t n, const SoundSink& sink);

// Places runs of samples, each with its position, on the movie's clock and hands the movie's
// samples on in order, from sample 0 without a gap.
struct SoundTimeline {
  std::optional<std::int64_t> origin;  // the position of movie sample 0, once t0 is known
  std::int64_t limit = std::numeric_limits<std::int64_t>::max();  // movie samples from here
                                                                  //   on are dropped
  std::int64_t written = 0;                                       // movie samples handed on so far
  // Samples that came before the origin was known, the first at pending_start. Only the last
  // kMaxPendingSamples are kept, so that memory stays bounded when a file holds far more sound
  // than picture at its start; a file that interleaves its streams gives its first picture long
  // before that.
  std::vector<float> pending;
  std::int64_t pending_start = 0;
  // A gap longer than this (the longest jump the input excuses, prep/timestamps.h) is damage
  // that got past the mending of the clock: what follows it is placed right behind the sound so
  // far, and `closed` is taken from the positions from then on, as a jump is closed up. Filled,
  // such a gap would be days of silence, a second at a time.
  std::int64_t longest_gap = std::numeric_limits<std::int64_t>::max();
  std::int64_t closed = 0;
  SoundSink sink;      // takes movie samples in order
  bool heard = false;  // an audible sample was placed, in the movie or not
  std::int64_t first_heard = std::numeric_limits<std::int64_t>::max();  // the movie sample of
                                                                        //   the first handed on
};

// n samples belonging at `position` and on.
void place_samples(SoundTimeline& timeline, std::int64_t position, const float* samples,
                   std::size_t n);

// t0 is known: movie sample 0 belongs at `origin`. Samples held so far are placed.
void set_origin(SoundTimeline& timeline, std::int64_t origin);

// The resampler between the input's decoded frames and the timeline.
struct SoundTrack {
  SoundTrack() = default;
  ~SoundTrack();
  SoundTrack(const SoundTrack&) = delete;
  SoundTrack& operator=(const SoundTrack&) = delete;

  std::string input_name;  // for messages
  SoundTimeline timeline;
  ResamplerPtr resampler;
  // What the resampler was made for; a frame of another format starts a new one.
  AVChannelLayout layout{};
  int rate = 0;
  int format = -1;
  std::int64_t next = 0;  // the position of the resampler's next output sample; before any
                          //   sound, where the input begins
  std::vector<float> buffer;
  // The stream's own clock, checked against its samples: the position of its first stamped
  // frame, the samples decoded from there on (at 11024 Hz), and a stamped frame a little while
  // back with the samples decoded up to it, to compare the stamps' advance with.
  std::int64_t first_stamp = AV_NOPTS_VALUE;
  double decoded = 0;
  std::int64_t checked_stamp = 0;
  double checked_decoded = 0;
  std::int64_t last_stamp = 0;
  bool counting = false;  // the stamps lie: samples are placed by their count
};

// Where a frame stamped at `stamp` (a position; AV_NOPTS_VALUE for none) belongs, counting its
// samples as decoded. An unstamped frame continues the sound before it. A stamped one is placed
// by its stamp, unless the stream's stamps have advanced less than half the sound decoded since
// a stamp up to a second back (with at least 50 ms of it), or run backwards: from then on the
// stream is placed by the count of its samples from its first stamp (`counting`).
std::int64_t frame_position(SoundTrack& track, const AVFrame& frame, std::int64_t stamp);

// The frame's samples, its first one belonging at `position`. A frame that starts more than a
// few milliseconds away from where the sound so far ends (a gap, an overlap, a jump) or that
// has another format restarts the resampler there.
void add_sound(SoundTrack& track, const AVFrame& frame, std::int64_t position);

// Where the first sample of a frame belongs that goes on from the sound so far: behind what the
// resampler gave and what it still holds.
std::int64_t continuing_position(const SoundTrack& track);

// Hands on what the resampler still holds.
void finish_sound(SoundTrack& track);

}  // namespace reelfix::prep
