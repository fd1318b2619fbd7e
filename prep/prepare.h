// One run of reelprep, from the command line to the exit status: the checks made before any
// work; the input read, decoded and fitted to the camera's picture and sound (prep/reading.h),
// encoded within the camera's rate and written straight into the camera's movies
// (prep/encoding.h); and the report.
#pragma once

#include <string>
#include <vector>

#include "convert/chunk_io.h"
#include "convert/outcome.h"
#include "platform/clock.h"

namespace reelfix::prep {

// Runs one command line (arguments[0] is the program's name). Notes, warnings and the summary go
// to the console's standard output, errors and the progress line (only when
// `error_is_terminal`) to its standard error; only the calling thread writes it. The caller
// flushes the console. `threaded`: the pictures are encoded and the movies written on a second
// thread while this one reads; without it, everything runs on this thread, with the same
// movies.
ExitStatus run_reelprep(const std::vector<std::string>& arguments, Console& console,
                        bool error_is_terminal,
                        platform::ClockFunction clock = platform::local_time_now,
                        bool threaded = true);

}  // namespace reelfix::prep
