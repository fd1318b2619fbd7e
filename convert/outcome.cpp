#include "convert/outcome.h"

#include "platform/file.h"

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

std::string failure_line(const std::string& doing, const std::string& file,
                         const std::string& reason) {
  return "Error: " + doing + " '" + file + "' failed: " + reason;
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += "'" + names[i] + "'";
  }
  return text;
}

std::optional<Refusal> check_movie_names(const std::string& input,
                                         const std::vector<std::string>& names, bool overwrite,
                                         bool before_work) {
  const std::string nothing_done = before_work ? " Nothing was converted." : "";
  std::vector<std::string> existing;
  for (const std::string& name : names) {
    if (platform::same_file(input, name)) {
      return Refusal{ExitStatus::kSameFile,
                     "Error: '" + input + "' and '" + name + "' are one file." + nothing_done};
    }
    if (!overwrite && platform::name_exists(name)) existing.push_back(name);
  }
  if (existing.empty()) return std::nullopt;
  return Refusal{ExitStatus::kRefused,
                 "Error: " + quoted_names(existing) +
                     (existing.size() == 1 ? " exists; give -y to replace it."
                                           : " exist; give -y to replace them.") +
                     nothing_done};
}

}  // namespace reelfix
