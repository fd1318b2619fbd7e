// One run of reelprep, from the command line to the exit status: the checks made before any
// work; the input read, decoded and fitted to the camera's picture and sound (prep/reading.h),
// encoded within the camera's rate and written straight into the camera's movies
// (prep/encoding.h); and the report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/chunk_io.h"
#include "convert/outcome.h"
#include "platform/clock.h"
#include "prep/parts.h"

namespace reelfix::prep {

// What a caller that shows the run itself (the web page) is told while it goes; neither may
// throw. `moved` is called on the calling thread, `movie_finished` on the one that writes the
// movies (the calling thread too when the run is not threaded).
struct RunHooks {
  // A movie is complete and in place under its name. The run touches its file no more: the
  // caller may move it away.
  std::function<void(const FinishedMovie&)> movie_finished;
  // The movie's position and, when known, its expected length, in seconds, a few times a
  // second.
  std::function<void(double position_seconds, std::optional<double> total_seconds)> moved;
};

// Runs one command line (arguments[0] is the program's name). Notes, warnings and the summary go
// to the console's standard output, errors and the progress line (only when
// `error_is_terminal`) to its standard error; only the calling thread writes it. The caller
// flushes the console. `threaded`: the pictures are encoded and the movies written on a second
// thread while this one reads, and the video is decoded on threads of its own; without it,
// everything runs on this thread, with the same movies, and no thread is started.
ExitStatus run_reelprep(const std::vector<std::string>& arguments, Console& console,
                        bool error_is_terminal,
                        platform::ClockFunction clock = platform::local_time_now,
                        bool threaded = true, const RunHooks& hooks = {});

}  // namespace reelfix::prep
