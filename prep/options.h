// reelprep's command line: reelprep [options] INPUT... [DESTINATION]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/outcome.h"
#include "prep/bars.h"
#include "prep/fit.h"
#include "prep/loudness.h"

namespace reelfix::prep {

// How an input is converted.
struct PrepOptions {
  std::int64_t start_us = 0;                      // --start: skip this much of the input
  std::optional<std::int64_t> length_us;          // --length: at most this much of it
  bool first_part_only = false;                   // --first-part-only: one movie of at most 180 s
  FitMode fit = FitMode::kPad;                    // --fit
  BarsMode bars = BarsMode::kAuto;                // --bars
  LoudnessMode loudness = LoudnessMode::kNormal;  // --loudness
  bool overwrite = false;                         // -y: an existing output may be replaced
  bool quiet = false;                             // -q: no progress line, no notes
};

// Where the movies of a command line go.
enum class OutputKind {
  kBeside,  // each input's beside it, named after it (clip.mp4: clip.AVI)
  kMovie,   // the destination is the first movie's name; the others count on from it
  kFolder,  // into the destination folder: a card, its DCIM or a numbered folder, or any other
};

// What the command line asked for: runs with `options` of the inputs, one after the other,
// into movies where `destination` says, or an end with `status` after the texts (the usage
// text or the version on standard output, a mistake on standard error).
//
// Of two or more names, the last is the destination when it ends in .avi (in any case), names
// a folder, or, of exactly two, names nothing yet (reelprep in.mp4 out: the movie "out");
// every other name is an input.
struct ParsedCommandLine {
  std::optional<PrepOptions> options;
  std::vector<std::string> inputs;
  OutputKind output_kind = OutputKind::kBeside;
  std::string destination;  // kMovie, kFolder: the name given
  ExitStatus status = ExitStatus::kCompleted;
  std::string output;
  std::string error;
};

// Whether an argument that begins with '/' may be meant as an option, as Windows' own programs
// take them: on Windows.
#ifdef _WIN32
inline constexpr bool kSlashOptions = true;
#else
inline constexpr bool kSlashOptions = false;
#endif

// arguments[0] is the program's name. With `slash_options`, "/?" asks for the usage text, and an
// argument such as "/y" (a '/' and a word, naming no file) is refused as no option, where a path
// ("/Users/me/clip.mp4", as typed from a Unix habit) stays a name. `dropped`: the names are
// files dropped on the program, every one an input, .avi names too.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments,
                                     bool slash_options = kSlashOptions, bool dropped = false);

// A duration as seconds ("90", "2.5") or [hh:]mm:ss[.frac] ("1:30", "0:01:30.5"), in
// microseconds. Nothing for a negative or malformed text.
std::optional<std::int64_t> parse_duration(const std::string& text);

}  // namespace reelfix::prep
