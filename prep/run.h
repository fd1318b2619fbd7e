// One run of reelprep on one input: the checks made before any work, the input opened and
// planned, its pictures and sound through the pipeline (prep/pipeline.h) into the camera's
// movies, and what the run has to say about them. The run prints nothing itself: it tells its
// caller through hooks as it goes, and returns its outcome.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/outcome.h"
#include "platform/clock.h"
#include "prep/options.h"
#include "prep/parts.h"

namespace reelfix::prep {

// What the caller is told while the run goes; none may throw.
struct RunHooks {
  // A note or a warning, one line without its end, when it arises (notes only without
  // --quiet); on the calling thread.
  std::function<void(const std::string& line)> note;
  // The movie's position and, when known, its expected length, in seconds, a few times a
  // second; on the calling thread.
  std::function<void(double position_seconds, std::optional<double> total_seconds)> moved;
  // A movie is complete and in place under its name. The run touches its file no more: the
  // caller may move it away. On the thread that writes the movies (the calling thread when the
  // run is not threaded).
  std::function<void(const FinishedMovie&)> movie_finished;
};

struct RunOutcome {
  ExitStatus status = ExitStatus::kCompleted;
  // The movies complete and in place, in order; after a failure too.
  std::vector<FinishedMovie> movies;
  // Where the movies end, in seconds, once all the input went through; none when a failure
  // stopped it.
  std::optional<double> end_seconds;
  // Notes and warnings about what the movies hold, one line each, once the pipeline has
  // finished; none after a failure.
  std::vector<std::string> report;
  // The line of the failure that ended the run, without its end; empty when none did.
  std::string error;
};

// Converts `input` into movies named from `first_movie` (convert/movie_names.h) as `options`
// say. `clock` gives each movie's date. `threaded`: the pictures are filtered and encoded and
// the movies written on threads of their own while this one reads, and the video is decoded on
// threads of its own; without, everything runs on this thread, with the same movies, and no
// thread is started. `name_of`, when given, names the movies instead (`first_movie` is its
// first name), a card's way, their folders made as a movie first needs one.
RunOutcome run_input(const PrepOptions& options, const std::string& input,
                     const std::string& first_movie, const RunHooks& hooks,
                     platform::ClockFunction clock = platform::local_time_now, bool threaded = true,
                     const MovieNamer& name_of = {});

}  // namespace reelfix::prep
