/*
 * Turns a conversion's Outcome or a run's FailureKind into the process's ExitStatus; a system
 * failure, and any value outside the listed cases, falls through to kSystemFailure.
 */
#include "convert/outcome.h"

namespace reelfix {

ExitStatus exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::kCompleted:
      return ExitStatus::kCompleted;
    case Outcome::kRefused:
      return ExitStatus::kRefused;
    case Outcome::kSystemFailure:
      break;
  }
  return ExitStatus::kSystemFailure;
}

ExitStatus exit_status(FailureKind kind) {
  switch (kind) {
    // Only a FailureKind can give kSameFile (2); no Outcome maps to it.
    case FailureKind::kSameFile:
      return ExitStatus::kSameFile;
    case FailureKind::kRefused:
      return ExitStatus::kRefused;
    case FailureKind::kSystem:
      break;
  }
  return ExitStatus::kSystemFailure;
}

}  // namespace reelfix
