#include "prep/front_end.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "convert/card_names.h"
#include "convert/movie_names.h"
#include "platform/file.h"
#include "prep/options.h"
#include "prep/progress.h"

namespace reelfix::prep {
namespace {

// Ends the run at once, after the usage text, the version or the mistake.
ExitStatus end_with_texts(Console& console, const ParsedCommandLine& command_line) {
  report_text(console, command_line.output);
  flush(console);
  if (!command_line.error.empty() && console.error) console.error(command_line.error);
  return command_line.status;
}

// The movies and inputs complete so far, for the lines an interruption leaves.
struct CompleteMovies {
  std::vector<std::string> names;   // on the thread that writes the movies, while it runs
  std::vector<std::string> inputs;  // of a run of several, between inputs
};

void set_interruption_note(const CompleteMovies& complete) {
  std::string note = "Interrupted: ";
  note += complete.names.empty()
              ? "no movie was made.\n"
              : quoted_names(complete.names) + (complete.names.size() == 1 ? " is" : " are") +
                    " complete; the rest was not made.\n";
  if (!complete.inputs.empty()) {
    note += "Converted whole: " + quoted_names(complete.inputs) + ".\n";
  }
  platform::set_interruption_note(note);
}

void note_interruption(CompleteMovies& complete, const FinishedMovie& movie) {
  complete.names.push_back(movie.name);
  set_interruption_note(complete);
}

// A note or a warning: on standard error, as the progress line and errors are, so that standard
// output holds the results alone and `2>log` keeps every diagnostic. A progress line shown is
// ended first.
void report_diagnostic(Console& console, ProgressLine& line, const std::string& text) {
  break_progress_line(line);
  report_error_line(console, text);
}

// The run's hooks: what it tells goes to the console and the progress line, and to the
// caller's own hooks.
RunHooks printing_hooks(Console& console, ProgressLine& line, CompleteMovies& complete,
                        const RunHooks& caller) {
  RunHooks hooks;
  hooks.note = [&console, &line, &caller](const std::string& text) {
    report_diagnostic(console, line, text);
    if (caller.note) caller.note(text);
  };
  hooks.moved = [&line, &caller](double position, std::optional<double> total) {
    if (caller.moved) caller.moved(position, total);
    show_progress(line, position, total);
  };
  hooks.movie_finished = [&complete, &caller](const FinishedMovie& movie) {
    note_interruption(complete, movie);
    if (caller.movie_finished) caller.movie_finished(movie);
  };
  return hooks;
}

// One line for each movie made.
void report_movies(Console& console, const std::vector<FinishedMovie>& movies) {
  for (const FinishedMovie& movie : movies) {
    report_line(console, {"Wrote ", std::to_string(movie.seconds),
                          movie.seconds == 1 ? " second to '" : " seconds to '", movie.name,
                          "': ", std::to_string(movie.size), " bytes, the largest second ",
                          std::to_string(movie.largest_second_video_bytes), " bytes of video."});
  }
}

// The end of a run: the progress line completed (or broken off by a failure), the report, the
// movies made and the failure.
void report_outcome(Console& console, ProgressLine& line, const RunOutcome& outcome) {
  if (outcome.end_seconds) {
    end_progress(line, *outcome.end_seconds);
  } else {
    break_progress_line(line);
  }
  for (const std::string& text : outcome.report) report_diagnostic(console, line, text);
  report_movies(console, outcome.movies);
  flush(console);
  if (!outcome.error.empty()) report_error_line(console, outcome.error);
}

// Where the inputs' movies go, their names counting on from one input to the next.
struct Destination {
  OutputKind kind = OutputKind::kBeside;
  std::string name;               // as given
  int next_part = 1;              // kMovie: the number of the next input's first movie
  DestinationListing listing;     // kFolder
  std::optional<MovieSlot> slot;  // kFolder: the next movie's, none when no name is left
  bool removable = false;         // a removable drive's card, to eject before it comes out
};

// What became of one input, for the lines at the end of a run of several.
struct InputResult {
  std::string input;
  std::vector<std::string> movies;  // the names of its complete movies
  std::string error;                // its failure's line without "Error: "; empty when done
};

// The destination folder's listing, before any work; the failure's line when it cannot be
// read.
std::string list_destination(Destination& destination) {
  std::string reason;
  if (!card_listing(destination.name, platform::is_card_drive(destination.name),
                    destination.listing, reason)) {
    return "Error: reading the folder '" + destination.name + "' failed: " + reason +
           ". Nothing was converted.";
  }
  destination.slot = first_slot(destination.listing);
  return "";
}

// The first movie's name for the next input, its folder made when it is not there; or the
// failure's line in `error`.
std::string first_movie_for(Destination& destination, const std::string& input,
                            std::string& error) {
  switch (destination.kind) {
    case OutputKind::kBeside:
      return movie_name_beside(input);
    case OutputKind::kMovie:
      // A camera's name counts no further than 9999: CLIP10000.AVI would be no camera's.
      if (destination.next_part > last_part_number(destination.name)) {
        error = "Error: no name is left after '" + destination.name +
                "': numbers end at 9999. Nothing was converted.";
        return "";
      }
      return part_name(destination.name, destination.next_part);
    case OutputKind::kFolder:
      break;
  }
  if (!destination.slot) {
    error = "Error: no name is left in '" + destination.name +
            "': numbers end at 9999, and on a card in folder 999. Nothing was converted.";
    return "";
  }
  const DestinationListing& listing = destination.listing;
  if (listing.kind != reelfix::DestinationKind::kPlainFolder) {
    // DCIM, then the numbered folder: either may be new, and the folder reached past 9999 is.
    for (const std::string& needed : {listing.dcim, slot_folder_path(listing, *destination.slot)}) {
      std::string reason;
      if (!platform::make_folder(needed, reason)) {
        error = "Error: making the folder '" + needed + "' failed: " + reason;
        return "";
      }
    }
  }
  return slot_path(listing, *destination.slot);
}

// Into a folder, the names of the next input's movies: on from its first slot, into the next
// numbered folder past 9999. None otherwise: they count on from the first name.
MovieNamer namer(const Destination& destination) {
  if (destination.kind != OutputKind::kFolder || !destination.slot) return {};
  const DestinationListing* listing = &destination.listing;
  return [listing, first = *destination.slot](int number) -> std::optional<std::string> {
    std::optional<MovieSlot> slot = first;
    for (int i = 1; i < number && slot; ++i) slot = next_slot(*listing, *slot);
    if (!slot) return std::nullopt;
    return slot_path(*listing, *slot);
  };
}

// Counts the destination's names on past the movies an input made.
void count_on(Destination& destination, std::size_t movies) {
  destination.next_part += static_cast<int>(movies);
  for (std::size_t i = 0; i < movies && destination.slot; ++i) {
    destination.slot = next_slot(destination.listing, *destination.slot);
  }
}

// One line for each input of a run of several: done, with its movies, or failed, and why.
void report_results(Console& console, const std::vector<InputResult>& results) {
  for (const InputResult& result : results) {
    if (result.error.empty()) {
      report_line(console, {"Done: '", result.input, "' as ", quoted_names(result.movies), "."});
    } else if (result.movies.empty()) {
      report_line(console, {"Failed: '", result.input, "': ", result.error});
    } else {
      report_line(console, {"Failed: '", result.input, "' after ", quoted_names(result.movies),
                            ": ", result.error});
    }
  }
}

// Where the movies went in a folder: a line for each folder they are in, in order (two when
// the numbers ran past 9999), "3 movies in 'CARD/DCIM/101CANON': 'MVI_0043.AVI' to
// 'MVI_0045.AVI'."
void report_where(Console& console, const std::vector<std::string>& movies) {
  std::size_t first = 0;
  while (first < movies.size()) {
    const std::string folder = platform::directory_part(movies[first]);
    std::size_t end = first + 1;
    while (end < movies.size() && platform::directory_part(movies[end]) == folder) ++end;
    const std::string count = std::to_string(end - first);
    const std::string from = movies[first].substr(folder.size());
    const std::string to = movies[end - 1].substr(folder.size());
    const std::string shown = folder.empty() ? "." : folder.substr(0, folder.size() - 1);
    if (end - first == 1) {
      report_line(console, {"1 movie in '", shown, "': '", from, "'."});
    } else {
      report_line(console, {count, " movies in '", shown, "': '", from, "' to '", to, "'."});
    }
    first = end;
  }
}

// Files dropped on the program with exactly one card in reach: asked once, the movies go onto
// the card, where the camera lists them, rather than beside each input.
void offer_card(const Drop& drop, Destination& destination) {
  if (drop.cards.size() != 1 || !drop.ask) return;
  Destination card;
  card.kind = OutputKind::kFolder;
  card.name = drop.cards.front();
  if (!list_destination(card).empty() || !card.slot) return;
  const std::string& dcim = card.listing.dcim;
  const std::string folder =
      platform::path_inside(dcim.substr(platform::file_name_start(dcim)), card.slot->folder);
  const std::string answer =
      drop.ask("Put the movies on the camera's card in " + card.name + " (" + folder + ", from " +
               slot_file_name(*card.slot) + ")? [Y/n] ");
  if (answer.empty() || answer[0] == 'y' || answer[0] == 'Y') {
    card.removable = true;
    destination = std::move(card);
  }
}

// Two names of one input would convert it twice: the line that refuses them, or empty.
std::string repeated_input(const std::vector<std::string>& inputs) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (std::size_t j = i + 1; j < inputs.size(); ++j) {
      if (platform::same_file(inputs[i], inputs[j])) {
        return "Error: '" + inputs[i] + "' and '" + inputs[j] +
               "' are one file. Nothing was converted.";
      }
    }
  }
  return "";
}

}  // namespace

ExitStatus run_reelprep(const std::vector<std::string>& arguments, Console& console,
                        bool error_is_terminal, platform::ClockFunction clock, bool threaded,
                        const RunHooks& hooks, const Drop* drop) {
  const ParsedCommandLine command_line =
      parse_command_line(arguments, kSlashOptions, drop != nullptr);
  if (!command_line.options) return end_with_texts(console, command_line);
  const PrepOptions& options = *command_line.options;

  if (const std::string repeated = repeated_input(command_line.inputs); !repeated.empty()) {
    report_error_line(console, repeated);
    return ExitStatus::kSameFile;
  }
  Destination destination;
  destination.kind = command_line.output_kind;
  destination.name = command_line.destination;
  if (destination.kind == OutputKind::kFolder) {
    if (const std::string error = list_destination(destination); !error.empty()) {
      report_error_line(console, error);
      return ExitStatus::kRefused;
    }
  }
  if (drop != nullptr) offer_card(*drop, destination);

  ProgressLine line;
  if (error_is_terminal && !options.quiet) line.write = console.error;
  CompleteMovies complete;
  // Until the first movie is complete, an interruption says that none was made.
  set_interruption_note(complete);
  platform::catch_interruptions();
  ExitStatus worst = ExitStatus::kCompleted;
  std::vector<InputResult> results;
  for (const std::string& input : command_line.inputs) {
    RunOutcome outcome;
    const std::string first_movie = first_movie_for(destination, input, outcome.error);
    if (outcome.error.empty()) {
      outcome =
          run_input(options, input, first_movie, printing_hooks(console, line, complete, hooks),
                    clock, threaded, namer(destination));
    } else {
      outcome.status = ExitStatus::kRefused;
    }
    report_outcome(console, line, outcome);
    count_on(destination, outcome.movies.size());
    worst = std::max(worst, outcome.status);
    if (command_line.inputs.size() == 1) break;
    if (outcome.status == ExitStatus::kCompleted) {
      complete.inputs.push_back(input);
      set_interruption_note(complete);
    }
    InputResult& result = results.emplace_back();
    result.input = input;
    for (const FinishedMovie& movie : outcome.movies) result.movies.push_back(movie.name);
    const std::string_view prefix = "Error: ";
    result.error =
        outcome.error.rfind(prefix, 0) == 0 ? outcome.error.substr(prefix.size()) : outcome.error;
  }
  platform::set_interruption_note("");
  report_results(console, results);
  if (destination.kind == OutputKind::kFolder) report_where(console, complete.names);
  if (destination.removable && !complete.names.empty()) {
    report_line(console, {"Eject ", destination.name, " before you take the card out."});
  }
  flush(console);
  return worst;
}

}  // namespace reelfix::prep
