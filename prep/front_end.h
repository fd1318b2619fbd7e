// reelprep's front end: one command line, from its arguments to the exit status. The command
// line is parsed into options (prep/options.h), the input is run (prep/run.h), and what the run
// tells and returns is printed: the movies made on standard output; notes, warnings, the
// progress line and the failure's line on standard error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "convert/console.h"
#include "convert/outcome.h"
#include "platform/clock.h"
#include "prep/run.h"

namespace reelfix::prep {

// A run started by files dropped on the program: every name is an input (prep/options.h), and
// when exactly one of `cards` is in reach, the person is asked once whether the movies go onto
// it instead of beside each input.
struct Drop {
  std::vector<std::string> cards;  // removable drives holding DCIM (platform/file.h)
  // Shows the question and returns the line typed: Enter, or a line beginning with y, is yes.
  std::function<std::string(const std::string& question)> ask;
};

// Runs one command line (arguments[0] is the program's name). Only the calling thread writes
// the console, which the caller flushes; the progress line is shown only when
// `error_is_terminal`. `threaded`: as for run_input. `hooks`: for a caller that shows the run
// itself (the web page), told as well as the console. `drop`: when the names were dropped.
ExitStatus run_reelprep(const std::vector<std::string>& arguments, Console& console,
                        bool error_is_terminal,
                        platform::ClockFunction clock = platform::local_time_now,
                        bool threaded = true, const RunHooks& hooks = {},
                        const Drop* drop = nullptr);

}  // namespace reelfix::prep
