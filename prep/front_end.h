// reelprep's front end: one command line, from its arguments to the exit status. The command
// line is parsed into options (prep/options.h), the input is run (prep/run.h), and what the run
// tells and returns is printed: the movies made on standard output; notes, warnings, the
// progress line and the failure's line on standard error.
#pragma once

#include <string>
#include <vector>

#include "convert/console.h"
#include "convert/outcome.h"
#include "platform/clock.h"
#include "prep/run.h"

namespace reelfix::prep {

// Runs one command line (arguments[0] is the program's name). Only the calling thread writes
// the console, which the caller flushes; the progress line is shown only when
// `error_is_terminal`. `threaded`: as for run_input. `hooks`: for a caller that shows the run
// itself (the web page), told as well as the console. `dropped`: the names are files dropped on
// the program, every one an input (prep/options.h).
ExitStatus run_reelprep(const std::vector<std::string>& arguments, Console& console,
                        bool error_is_terminal,
                        platform::ClockFunction clock = platform::local_time_now,
                        bool threaded = true, const RunHooks& hooks = {}, bool dropped = false);

}  // namespace reelfix::prep
