#include "prep/front_end.h"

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

// The movies complete so far, for the line an interruption leaves.
struct CompleteMovies {
  std::vector<std::string> names;  // on the thread that writes the movies, while it runs
};

void note_interruption(CompleteMovies& complete, const FinishedMovie& movie) {
  complete.names.push_back(movie.name);
  platform::set_interruption_note("Interrupted: " + quoted_names(complete.names) +
                                  (complete.names.size() == 1 ? " is" : " are") +
                                  " complete; the rest was not made.\n");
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

}  // namespace

ExitStatus run_reelprep(const std::vector<std::string>& arguments, Console& console,
                        bool error_is_terminal, platform::ClockFunction clock, bool threaded,
                        const RunHooks& hooks) {
  const ParsedCommandLine command_line = parse_command_line(arguments);
  if (!command_line.options) return end_with_texts(console, command_line);
  const PrepOptions& options = *command_line.options;

  ProgressLine line;
  if (error_is_terminal && !options.quiet) line.write = console.error;
  CompleteMovies complete;
  // Until the first movie is complete, an interruption says that none was made.
  platform::set_interruption_note("Interrupted: no movie was made.\n");
  platform::catch_interruptions();
  const RunOutcome outcome =
      run_input(options, command_line.input, command_line.first_movie,
                printing_hooks(console, line, complete, hooks), clock, threaded);
  platform::set_interruption_note("");
  report_outcome(console, line, outcome);
  return outcome.status;
}

}  // namespace reelfix::prep
