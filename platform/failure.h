// The one error that ends a run early, whichever layer finds it: what was being done
// ("reading", "creating", "writing"...), to which file, and why; or, for a refusal that is no
// failed step (a movie that exists, a name past 9999), its whole line. It is thrown where the
// failure is found and caught once, by the front end, which turns its kind into the exit
// status. The file layer's own failures (FileError, platform/file.h) are of this type too.
#pragma once

#include <stdexcept>
#include <string>

namespace reelfix {

// What a failure means for the run.
enum class FailureKind {
  kSameFile,  // a movie to be written is the input
  kRefused,   // the input cannot be used, a file cannot be created, or a movie to write exists
  kSystem,    // a file operation failed or memory ran out while working
};

// "Error: <doing> '<file>' failed: <reason>", the line a failed step ends a run with.
std::string failure_line(const std::string& doing, const std::string& file,
                         const std::string& reason);

struct Failure : std::runtime_error {
  // A failed step; what() is its failure_line.
  Failure(FailureKind kind, std::string step, std::string file, std::string reason);
  // A refusal in a line of its own (without its line end), which what() gives.
  Failure(FailureKind kind, const std::string& line);

  FailureKind kind;
  std::string step;    // empty for a line of its own
  std::string file;    // the name as the user gave it
  std::string reason;  // in the system's or the library's words
};

}  // namespace reelfix
