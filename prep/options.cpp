/*
 * Turns reelprep's argument list into a ParsedCommandLine: CLI11 checks and reads the options and
 * names, then the last name may be taken off as the destination and the option texts become a
 * PrepOptions. On Windows, words such as "/y" are refused before CLI11 sees them, and "/?" becomes
 * "--help". Help, version and mistakes end early with CLI11's texts and a status, leaving
 * `options` empty. TIME values go through parse_duration, which the validators and the final
 * conversion both use.
 */
#include "prep/options.h"

#include "convert/movie_names.h"
#include "platform/file.h"

extern "C" {
#include <libavutil/parseutils.h>
}

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

namespace reelfix::prep {
namespace {

constexpr char kDescription[] =
    "Turns any video that FFmpeg reads into a movie that the camera plays: 320x240 MJPEG at 15\n"
    "frames per second, at most 250,000 bytes of picture a second, 11024 Hz 8-bit mono sound,\n"
    "in the camera's AVI layout. An input longer than 180 seconds, the most the camera plays,\n"
    "becomes several movies, named counting on (CLIP0001.AVI, CLIP0002.AVI, ...; holiday.avi,\n"
    "holiday-2.avi, ...), as do the movies of several inputs.\n"
    "The last of two or more names is the DESTINATION when it ends in .avi (the first movie's\n"
    "name), names a folder (the movies go into it; into the camera's folder on its card,\n"
    "named as the camera counts), or, of two, names nothing yet. Without a DESTINATION each\n"
    "input's movie takes its name with .AVI, beside it.";

constexpr char kFooter[] =
    "TIME is seconds (90, 2.5) or [hh:]mm:ss[.frac] (1:30, 0:01:30.5).\n"
    "Exit status (the worst of the inputs'): 0 done, 1 usage, 2 an INPUT is a movie to write\n"
    "or two INPUTs are one file, 3 an input cannot be used or a movie to be written exists,\n"
    "4 a file operation failed or memory ran out.";

// CLI11's checks of a TIME value: an empty text when it is one.
std::string duration_error(const std::string& text) {
  // The duration flag makes av_parse_time read "2.5" as 2,500,000 µs and "1:30" as 90,000,000 µs;
  // a negative result is refused as well as a malformed one.
  return parse_duration(text) ? "" : "'" + text + "' is no time: give seconds or [hh:]mm:ss[.frac]";
}

std::string length_error(const std::string& text) {
  std::optional<std::int64_t> length = parse_duration(text);
  if (!length) return duration_error(text);
  // "0" parses to 0 µs, so it is a valid TIME for --start but not a length.
  return *length > 0 ? "" : "the length must be more than 0";
}

// A word after a '/' ("/y", "/help", "/start:10"), where a path holds a further separator or a
// dot, or names something that is there.
bool slash_word(const std::string& argument) {
  // A lone "/" or any word not starting with '/' is never taken for an option.
  if (argument.size() < 2 || argument[0] != '/') return false;
  if (argument.find_first_of("/\\.", 1) != std::string::npos) return false;
  return !platform::name_exists(argument);
}

}  // namespace

std::optional<std::int64_t> parse_duration(const std::string& text) {
  std::int64_t microseconds = 0;
  if (text.empty() || av_parse_time(&microseconds, text.c_str(), 1) < 0 || microseconds < 0) {
    return std::nullopt;
  }
  return microseconds;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments, bool slash_options,
                                     bool dropped) {
  CLI::App app(kDescription, "reelprep");
  // CLI11 would take every argument that begins with '/' for an option: a path such as
  // /Users/me/clip.mp4 would then be lost ("INPUT is required"). Such words are looked at below.
  app.allow_windows_style_options(false);
  app.footer(kFooter);
  PrepOptions options;
  std::string start;
  std::string length;
  std::string fit = "pad";
  std::string loudness = "normal";
  std::string bars = "auto";
  std::vector<std::string> names;
  app.add_option("INPUT", names,
                 "video files FFmpeg reads, converted one after the other; then perhaps the "
                 "DESTINATION")
      ->type_name("")
      ->required();
  app.add_option("--start", start, "skip this much of the input first")
      ->type_name("TIME")
      ->check(CLI::Validator(duration_error, ""));
  app.add_option("--length", length, "take at most this much of the input")
      ->type_name("TIME")
      ->check(CLI::Validator(length_error, ""));
  app.add_flag("--first-part-only", options.first_part_only,
               "make only the first movie of an input longer than 180 seconds");
  app.add_option("--fit", fit, "another shape: black bars (pad, the default), cut or stretched")
      ->type_name("pad|crop|stretch")
      ->check(CLI::IsMember({"pad", "crop", "stretch"}).description(""));
  app.add_option("--bars", bars,
                 "black bars baked into the picture: cut before fitting (auto, the default) or "
                 "kept")
      ->type_name("auto|keep")
      ->check(CLI::IsMember({"auto", "keep"}).description(""));
  app.add_option("--loudness", loudness,
                 "the sound's level: -16 LUFS (normal, the default) or as recorded")
      ->type_name("normal|keep")
      ->check(CLI::IsMember({"normal", "keep"}).description(""));
  app.add_flag("-y,--overwrite", options.overwrite, "replace the movies to write when they exist");
  app.add_flag("-q,--quiet", options.quiet, "no progress line and no notes");
  app.set_version_flag("--version", "reelprep " REELFIX_VERSION);

  ParsedCommandLine parsed;
  // arguments[0] is the program's name; an empty list gives no arguments rather than a bad range.
  std::vector<std::string> given(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  for (std::string& argument : given) {
    // Without slash options nothing is rewritten or refused; with them, "--" and everything after
    // it are left as names.
    if (!slash_options || argument == "--") break;  // names only from "--" on
    if (argument == "/?") {
      argument = "--help";
    } else if (slash_word(argument)) {
      parsed.status = ExitStatus::kUsage;
      parsed.error = "The argument " + argument +
                     " is not an option: reelprep's options begin with - or --.\n"
                     "Run with --help or /? for more information.\n";
      return parsed;
    }
  }
  // CLI11's parse of a vector takes the arguments in reverse order, popping them from the back.
  std::vector<std::string> reversed(given.rbegin(), given.rend());
  std::ostringstream output;
  std::ostringstream error;
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with status 0, mistakes with CLI11's message.
    const int code = app.exit(e, output, error);
    // app.exit returns 0 for --help and --version and a nonzero code for a mistake, whose message
    // it writes to `error`.
    parsed.status = code == 0 ? ExitStatus::kCompleted : ExitStatus::kUsage;
    parsed.output = output.str();
    parsed.error = error.str();
    return parsed;
  }
  // Dropped files are all inputs. Otherwise "reelprep a.mp4 out" with no "out" yet makes "out" the
  // movie, while "reelprep a.mp4 b.mp4 c" with no "c" leaves three inputs.
  if (!dropped && names.size() >= 2 &&
      (has_avi_extension(names.back()) || platform::is_folder(names.back()) ||
       (names.size() == 2 && !platform::name_exists(names.back())))) {
    parsed.destination = names.back();
    // An .avi name that is an existing folder counts as a folder.
    parsed.output_kind =
        platform::is_folder(names.back()) ? OutputKind::kFolder : OutputKind::kMovie;
    names.pop_back();
  }
  parsed.inputs = std::move(names);
  // The validator has accepted `start`, so parse_duration holds a value here.
  if (!start.empty()) options.start_us = *parse_duration(start);
  if (!length.empty()) options.length_us = parse_duration(length);
  // IsMember allowed only the listed words, so anything but "crop" or "stretch" here is "pad", the
  // default.
  options.fit = fit == "crop"      ? FitMode::kCrop
                : fit == "stretch" ? FitMode::kStretch
                                   : FitMode::kPad;
  options.bars = bars == "keep" ? BarsMode::kKeep : BarsMode::kAuto;
  options.loudness = loudness == "keep" ? LoudnessMode::kKeep : LoudnessMode::kNormal;
  parsed.options = options;
  return parsed;
}

}  // namespace reelfix::prep
