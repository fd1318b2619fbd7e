/*
 * Builds the message each Failure gives as what(): a failed step gets failure_line, for instance
 * "Error: reading 'a.mp4' failed: <reason>", while a refusal keeps its whole line and leaves step,
 * file and reason empty.
 */
#include "platform/failure.h"

namespace reelfix {

std::string failure_line(const std::string& doing, const std::string& file,
                         const std::string& reason) {
  return "Error: " + doing + " '" + file + "' failed: " + reason;
}

Failure::Failure(FailureKind failure_kind, std::string failed_step, std::string file_name,
                 std::string why)
    : std::runtime_error(failure_line(failed_step, file_name, why)),
      kind(failure_kind),
      step(std::move(failed_step)),
      file(std::move(file_name)),
      reason(std::move(why)) {}

Failure::Failure(FailureKind failure_kind, const std::string& line)
    : std::runtime_error(line), kind(failure_kind) {}

}  // namespace reelfix
