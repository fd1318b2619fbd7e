// How a run ends, for both programs: the exit statuses, and how a conversion's outcome or the
// failure that ended a run becomes one.
#pragma once

#include "platform/failure.h"

namespace reelfix {

// The processes' exit statuses.
enum class ExitStatus : int {
  kCompleted = 0,      // the movies are complete and in place
  kUsage = 1,          // the command line was wrong (the usage text), or start-up failed
  kSameFile = 2,       // a movie to be written is the input
  kRefused = 3,        // a file could not be opened or created, or the input was refused
  kSystemFailure = 4,  // a file operation failed or memory ran out while working
};

// How a conversion of reelfix's ended; its phases print why.
enum class Outcome {
  kCompleted,      // done: the destination is in place
  kRefused,        // a file could not be opened or created, or the source was refused
  kSystemFailure,  // a file operation failed or memory ran out
};

ExitStatus exit_status(Outcome outcome);
ExitStatus exit_status(FailureKind kind);

}  // namespace reelfix
