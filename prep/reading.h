// The reading side of a run: the input is read and decoded, its pictures timed from the movie's
// first picture and its sound placed on the movie's clock; both go to the filtering side
// through a handoff (prep/handoff.h). It owns the input with its decoders and the mending of
// timestamps and of the sound's place, and plans, from the first picture, how the pictures are
// filtered: the filtering side (prep/filtering.h) starts with that plan.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "prep/av_support.h"
#include "prep/handoff.h"
#include "prep/input.h"
#include "prep/options.h"
#include "prep/picture.h"
#include "prep/sound.h"
#include "prep/timestamps.h"

namespace reelfix::prep {

// How much of the input, from its first picture on, the movies take: --length, and with
// --first-part-only never more than the camera plays. The one place where the camera's limit
// cuts the input; without it a longer input becomes several movies (prep/parts.h).
struct MovieLength {
  std::optional<std::int64_t> limit_us;  // none: all of it
  bool camera_limit = false;             // the limit is the camera's, not --length
};

struct Reading {
  Reading(const PrepOptions& run_options, Handoff& queue)
      : options(run_options), to_filtering(queue) {}

  const PrepOptions& options;
  Handoff& to_filtering;  // where the pictures and the sound go
  // Told the plan of the movie's pictures when the first is decoded, before it is handed on.
  std::function<void(const PicturePlan&)> pictures_begin;
  std::function<void()> packet_read;  // after each packet, for the progress
  Input input;
  TimestampMending mending;
  SoundTrack sound;
  FramePtr decoded = make_frame();
  PacketPtr packet = make_packet();

  MovieLength length;
  std::optional<double> total_seconds;  // what the movies will hold, when the input says
  std::optional<Crop> crop;             // the part of the stored pictures that is fitted
  // Timestamps of pictures are in the video stream's time base. The movie starts at t0, the
  // first picture at or after --start; from there on timestamps count from t0.
  std::int64_t start_pts = AV_NOPTS_VALUE;  // --start; none without it
  std::int64_t t0 = AV_NOPTS_VALUE;
  std::int64_t limit_pts = std::numeric_limits<std::int64_t>::max();  // pictures from here on
                                                                      //   are in no movie
  std::int64_t end_pts = 0;    // where the last picture taken ends
  bool cut = false;            // a picture at or past the limit was met
  bool pictures_done = false;  // no more pictures are wanted
  bool sound_done = false;     // no more sound is wanted
  int damaged = 0;             // packets or frames the decoders could not use
  int video_error = 0;         // the video decoder's last error code
  // The timestamps of the video packets read last, for telling which pictures the camera's
  // 15 a second leave out; whether the decoded pictures keep their packets' timestamps.
  std::vector<std::int64_t> recent_pts;
  bool timestamps_kept = true;
  bool shrank = false;  // the file became shorter while it was read
  // The input's first timestamp (microseconds), its length as it showed it at the start, from
  // there, and the latest end of a packet read (from there too).
  std::int64_t first_us = 0;
  std::optional<std::int64_t> input_us;
  std::int64_t read_us = 0;
  bool packets_timed = false;  // a video packet carried a timestamp
  bool cut_short = false;      // a read failed as at a file's end (FFmpeg's short read)
  // A still movie (the input's video is its cover picture): the cover, decoded once, is handed
  // on again each time the sound placed passes a second, so that the pictures keep up with the
  // sound and each part is finished as its sound is complete, as with any video. Its pictures'
  // times then count sound samples, which t0, limit_pts and end_pts count in too.
  std::int64_t covers = 0;  // handed on so far, one a second
};

// Whether the input ended well before the length it showed at the start, or a read failed as
// a file that is cut short fails: it is damaged or incomplete.
bool ended_early(const Reading& reading);

// Video takes at least 1 kbit/s even for a still picture: no file holds a part of 180 seconds in
// fewer bytes than this.
inline constexpr std::int64_t kLeastBytesPerPart = std::int64_t{MAX_SECONDS} * 1000 / 8;

// The movies the input is expected to give, after plan_reading: as many as its length makes
// parts, but no more than its size can hold; one with --first-part-only. A part beyond them is
// checked when it begins.
int planned_parts(const Reading& reading);

// Sets the stretch of the input the movies take (their length limit and expected total) and
// --start, where reading begins: at the key frame before it, from where decoding reaches it.
void plan_reading(Reading& reading);

// Reads and decodes the whole input, handing pictures and sound on, and ends the handoff to the
// filtering side with where the last picture ends. Throws a Failure of kind kRefused when no
// picture could be decoded.
void read_input(Reading& reading);

}  // namespace reelfix::prep
