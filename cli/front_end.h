// The command line: two names, the source and the destination, and nothing else.
#pragma once

#include <string>
#include <vector>

#include "convert/console.h"
#include "convert/outcome.h"
#include "platform/clock.h"

namespace reelfix {

// Runs one command line: arguments[0] is the program name. Text goes to `console`, which the
// caller flushes.
ExitStatus run_front_end(const std::vector<std::string>& arguments, Console& console,
                         platform::ClockFunction clock = platform::local_time_now);

}  // namespace reelfix
