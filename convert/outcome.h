// How a run ends, for both programs: the exit statuses, how a conversion's or a movie's outcome
// becomes one, the one line that names a failed operation, and the checks every movie to be
// written passes before any work: it may not be the input, and it may not exist unless the user
// allowed it to be replaced.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace reelfix {

// The processes' exit statuses.
enum class ExitStatus : int {
  kCompleted = 0,      // the movies are complete and in place
  kUsage = 1,          // the command line was wrong (the usage text), or start-up failed
  kSameFile = 2,       // a movie to be written is the input
  kRefused = 3,        // a file could not be opened or created, or the input was refused
  kSystemFailure = 4,  // a file operation failed or memory ran out while working
};

// How a conversion, or one step of writing a movie, ended.
enum class Outcome {
  kCompleted,      // done; for a conversion, the destination is in place
  kRefused,        // a file could not be opened or created, or the source was refused
  kSystemFailure,  // a file operation failed or memory ran out
};

ExitStatus exit_status(Outcome outcome);

// "Error: <doing> '<file>' failed: <reason>", the line a failure ends a run with.
std::string failure_line(const std::string& doing, const std::string& file,
                         const std::string& reason);

// Why a run may not begin (or go on) with the movies it is about to write, and its status.
struct Refusal {
  ExitStatus status = ExitStatus::kRefused;
  std::string line;  // for standard error, without its line end
};

// The names in quotes, the last two joined by "and": 'a', 'b' and 'c'.
std::string quoted_names(const std::vector<std::string>& names);

// Checks the movies to be written from `input`: none may be the input (kSameFile), and none may
// exist unless `overwrite` (kRefused, naming every one that does). `before_work` adds "Nothing
// was converted." to the line, for the check made before anything is done.
std::optional<Refusal> check_movie_names(const std::string& input,
                                         const std::vector<std::string>& names, bool overwrite,
                                         bool before_work);

}  // namespace reelfix
