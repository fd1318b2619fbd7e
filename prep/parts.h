// The movies that one input becomes. The camera plays at most 180 seconds, so a longer input is
// cut at whole seconds into parts: part k (from 1) holds the seconds [180(k-1), 180k) counted
// from the movie's first picture, that is camera frames [2700(k-1), 2700k) and sound samples
// [1984320(k-1), 1984320k). Every picture and every sample goes to exactly one part, so
// nothing is lost or repeated at a cut.
//
// Each part is written straight into its camera movie (convert/camera_writer), a second at a
// time: when the fifteenth picture of a second comes, the second goes out with the sound it has
// so far; sound that comes after its second was written is put into the second's audio chunk
// in place, and sound that does not come stays silence. Sound that runs ahead of the pictures
// waits in memory for its second.
//
// Pictures and sound each arrive in order, but not in step: either may run ahead of the other.
// So two parts may be open at once: the part the pictures are in and the one before it (its
// sound still coming), or the part the pictures are in and the one after it (its sound already
// coming; its file is created with its first second). A part is finished (its movie completed
// and put in place) when its pictures are complete and the sound has reached its end (what it
// lacks of it, dropped as below, is silence); when the pictures reach the part after next, its
// sound has ended early, and the rest of it is silence. Sound for a part beyond the one after
// the pictures is dropped: the pictures have ended.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/camera_writer.h"
#include "convert/movie_names.h"
#include "platform/clock.h"
#include "prep/av_support.h"

namespace reelfix::prep {

inline constexpr std::int64_t kPartFrames = std::int64_t{MAX_SECONDS} * FRAMES_PER_SECOND;
inline constexpr std::int64_t kPartSamples = std::int64_t{MAX_SECONDS} * AUDIO_RATE;

// How many parts a movie of `length_us` microseconds makes (at least one).
int part_count(std::int64_t length_us);

// A movie made, for the closing texts.
struct FinishedMovie {
  std::string name;
  std::uint32_t seconds = 0;
  std::uint64_t largest_second_video_bytes = 0;
  std::uint32_t seconds_over_video_limit = 0;
  std::uint64_t size = 0;  // bytes
};

struct Part {
  Part() = default;
  ~Part();  // removes the movie's file unless it was finished (or none was made)
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  int number = 0;  // from 1
  std::string name;
  CameraWriter writer;       // the movie, from the part's first picture on
  bool begun = false;        // its file exists
  std::int64_t frames = 0;   // pictures added
  std::int64_t samples = 0;  // sound samples added
  // The pictures of the second not yet written: `frames` % 15 of them.
  std::array<PacketPtr, FRAMES_PER_SECOND> gathered;
  // Sound of seconds not yet written: samples [written seconds x 11024, samples), from
  // held_from on in `held` (when there are any).
  std::vector<std::uint8_t> held;
  std::size_t held_from = 0;
};

struct Parts {
  std::string input_name;  // no part may be the input
  std::string first_name;  // the output as given: the first part's name (convert/movie_names)
  // When set, the parts' names (first_name's counting on otherwise); a part's folder is then
  // made when its file is, as a card's next numbered folder is.
  MovieNamer name_of;
  int planned = 1;  // the parts whose names were checked before the run
  // How long the movies will be, when the input says: each movie's room on the disk is set
  // aside for at most its share of it, and for 180 seconds without.
  std::optional<double> expected_seconds;
  bool overwrite = false;                                    // -y: existing movies may be replaced
  CameraHeaders headers = camera_movie_headers();            // of every movie
  platform::ClockFunction clock = platform::local_time_now;  // for each movie's date text
  std::deque<std::unique_ptr<Part>> open;                    // in order; at most two
  int picture_part = 1;                                      // the part the pictures are in
  int finished = 0;                   // parts finished so far, all before the open ones
  std::int64_t sound_end = 0;         // the index of the sample after the last one added
  std::vector<FinishedMovie> movies;  // the movies completed, in order
  // Told of each movie as soon as it is complete and in place, before the next is begun; for a
  // caller that offers the movies while the run goes on. Must not throw.
  std::function<void(const FinishedMovie&)> movie_finished;
};

// The picture with this index (counting camera frames from the movie's first) is `jpeg`, whose
// data the part takes over (leaving it empty).
void add_picture(Parts& parts, std::int64_t index, AVPacket& jpeg);

// n sound samples, the first with this index (counting from the movie's first sample).
void add_samples(Parts& parts, std::int64_t index, const std::uint8_t* samples, std::size_t n);

// No more pictures or sound come; `frames` pictures were added, a multiple of
// FRAMES_PER_SECOND. Finishes every part that holds pictures, its missing sound silence, and
// drops one that holds only sound.
void finish_parts(Parts& parts, std::int64_t frames);

// The run ends early: a part whose pictures are all there (the sound it lacks is silence) is
// still finished, where it can be; the others are removed. Never throws.
void abandon_parts(Parts& parts) noexcept;

}  // namespace reelfix::prep
