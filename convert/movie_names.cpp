/*
 * Builds and checks the destination names when one conversion makes several movies. A camera-style
 * name (four name characters, four digits and an .avi extension) numbers later parts by counting
 * up its digits, and any other name gets "-2", "-3" and so on before its extension.
 * check_part_names first refuses a part number past the digits' limit, then check_named_parts asks
 * a namer for each name and throws a Failure on a missing name, a folder or the input's own name.
 * check_movie_names runs last and refuses every existing name in one message unless overwriting is
 * allowed.
 */
#include "convert/movie_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/failure.h"
#include "platform/file.h"

namespace reelfix {
namespace {

bool is_name_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Where the extension of the path's own name begins: its last dot, unless that dot begins the
// name (".avi") or there is none (the end, then).
std::size_t extension_start(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos || dot <= platform::file_name_start(path) ? path.size() : dot;
}

// "second", "third", ... "tenth", then "11th", "12th", "21st", ...
std::string ordinal(int number) {
  static const char* const kWords[] = {"first", "second",  "third",  "fourth", "fifth",
                                       "sixth", "seventh", "eighth", "ninth",  "tenth"};
  // Numbers 1 to 10 are words. Beyond them, 11 to 13 in the hundreds take "th": 112 gives "112th",
  // while 121 gives "121st" and 23 gives "23rd".
  if (number >= 1 && number <= 10) return kWords[number - 1];
  const int last = number % 10;
  const bool teen = number % 100 >= 11 && number % 100 <= 13;
  const char* suffix = teen || last == 0 || last > 3 ? "th"
                       : last == 1                   ? "st"
                       : last == 2                   ? "nd"
                                                     : "rd";
  return std::to_string(number) + suffix;
}

// None of the names may be the input, and none may exist unless `overwrite`.
void check_movie_names(const std::string& input, const std::vector<std::string>& names,
                       bool overwrite, const std::string& nothing_done) {
  std::vector<std::string> existing;
  for (const std::string& name : names) {
    if (platform::same_file(input, name)) {
      throw Failure(FailureKind::kSameFile,
                    "Error: '" + input + "' and '" + name + "' are one file." + nothing_done);
    }
    // Existing names are gathered instead of refused one at a time, so one message lists them all.
    // A same-file clash throws at once.
    if (!overwrite && platform::name_exists(name)) existing.push_back(name);
  }
  if (existing.empty()) return;
  throw Failure(FailureKind::kRefused,
                "Error: " + quoted_names(existing) +
                    (existing.size() == 1 ? " exists; give -y to replace it."
                                          : " exist; give -y to replace them.") +
                    nothing_done);
}

}  // namespace

std::optional<int> camera_number(const std::string& name) {
  const std::string file = name.substr(platform::file_name_start(name));
  // The file part must be exactly 12 characters, as in "ABCD0042.avi": four letters, digits or
  // underscores, then four digits, then an extension checked without regard to case. The result is
  // the digits' value, here 42.
  if (file.size() != 12 || !std::all_of(file.begin(), file.begin() + 4, is_name_character) ||
      !std::all_of(file.begin() + 4, file.begin() + 8, is_digit) || !has_avi_extension(file)) {
    return std::nullopt;
  }
  return std::stoi(file.substr(4, 4));
}

bool has_avi_extension(const std::string& name) {
  // The dot must be fourth from the end, so "x.avi" and ".AVI" pass, but "avi" alone does not.
  if (name.size() < 4 || name[name.size() - 4] != '.') return false;
  std::string extension = name.substr(name.size() - 3);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "avi";
}

std::string part_name(const std::string& first, int number) {
  // The first part keeps the given name. A camera name adds number - 1 to its digits, so part 3
  // after ABCD0042.avi is ABCD0044.avi. Any other name gets "-3" before its extension: "clip.mp4"
  // becomes "clip-3.mp4", and "clip" becomes "clip-3".
  if (number <= 1) return first;
  if (const std::optional<int> camera = camera_number(first)) {
    const std::size_t file = platform::file_name_start(first);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", *camera + number - 1);
    return first.substr(0, file + 4) + digits + first.substr(file + 8);
  }
  const std::size_t extension = extension_start(first);
  return first.substr(0, extension) + "-" + std::to_string(number) + first.substr(extension);
}

int last_part_number(const std::string& first) {
  const std::optional<int> number = camera_number(first);
  // This is the last part whose digits stay within kLastCameraNumber. With the first at 42, it is
  // part kLastCameraNumber - 41. A non-camera name has no such limit.
  return number ? kLastCameraNumber - *number + 1 : std::numeric_limits<int>::max();
}

std::string movie_name_beside(const std::string& input) {
  const std::string stem = input.substr(0, extension_start(input));
  const std::string beside = stem + ".AVI";
  // When platform::same_file reports the input and stem + ".AVI" as one file, "-camera" keeps the
  // output from replacing the input.
  return platform::same_file(input, beside) ? stem + "-camera.AVI" : beside;
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names are joined as 'a', 'b' and 'c'; two names become 'a' and 'b'.
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += "'" + names[i] + "'";
  }
  return text;
}

void check_part_names(const std::string& input, const std::string& first, int from, int to,
                      bool overwrite, bool before_work) {
  // This test runs before any name is built, so no part is given digits past the limit.
  if (to > last_part_number(first)) {
    throw Failure(FailureKind::kRefused, "Error: the " + ordinal(to) +
                                             " movie would need a number past " +
                                             std::to_string(kLastCameraNumber) + " after '" +
                                             first + "'; give the first movie a lower number." +
                                             (before_work ? " Nothing was converted." : ""));
  }
  check_named_parts(
      input,
      [&first](int number) -> std::optional<std::string> { return part_name(first, number); }, from,
      to, overwrite, before_work);
}

void check_named_parts(const std::string& input, const MovieNamer& namer, int from, int to,
                       bool overwrite, bool before_work) {
  const std::string nothing_done = before_work ? " Nothing was converted." : "";
  std::vector<std::string> names;
  for (int number = from; number <= to; ++number) {
    std::optional<std::string> named = namer(number);
    if (!named) {
      throw Failure(FailureKind::kRefused,
                    "Error: no name is left for the " + ordinal(number) +
                        " movie: numbers end at 9999, and on a card in folder 999." + nothing_done);
    }
    names.push_back(std::move(*named));
    const std::string& name = names.back();
    if (platform::is_folder(name)) {
      throw Failure(FailureKind::kRefused, "Error: '" + name + "' is a folder." + nothing_done);
    }
    // Part 1 is not tested here. check_movie_names still tests it against the input, with its own
    // message.
    if (number > 1 && platform::same_file(input, name)) {
      throw Failure(FailureKind::kSameFile, "Error: the " + ordinal(number) + " movie, '" + name +
                                                "', would take the name of the input '" + input +
                                                "'." + nothing_done);
    }
  }
  check_movie_names(input, names, overwrite, nothing_done);
}

}  // namespace reelfix
