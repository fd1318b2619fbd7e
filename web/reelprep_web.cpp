// reelprep in the page's worker: one run of the same reelprep as the command line's, on the
// worker's one thread. The worker (web/page/worker.js) mounts the chosen file, calls
// reelprep_web_run with the command line, and hears back through the Module's functions below:
// the console's text, the position, and each movie as soon as it is complete (which the worker
// hands to the page and removes from its file system).
#include <emscripten.h>

#include <string>
#include <string_view>
#include <vector>

#include "convert/console.h"
#include "prep/front_end.h"

namespace {

// clang-format off
EM_JS(void, tell_text, (const char* text, std::size_t size, int is_error), {
  Module.onText(UTF8ToString(text, size), is_error != 0);
});

EM_JS(void, tell_position, (double position, double total), {
  Module.onPosition(position, total);
});

EM_JS(void, tell_movie, (const char* name, double seconds, double size), {
  Module.onMovie(UTF8ToString(name), seconds, size);
});
// clang-format on

bool hand_on(std::string_view text, bool is_error) {
  tell_text(text.data(), text.size(), is_error ? 1 : 0);
  return true;
}

// Standard error holds the notes and warnings as well as the failure's line and the command
// line's mistakes: the page shows the first among what reelprep said, the others as its error.
bool hand_on_diagnostic(std::string_view text) {
  const bool note = text.rfind("Note: ", 0) == 0 || text.rfind("Warning: ", 0) == 0;
  return hand_on(text, !note);
}

// The arguments, one a line (the page's names never hold a line break).
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

// Runs reelprep with the command line `arguments` (the program's name first), one argument a
// line, and returns its exit status.
extern "C" EMSCRIPTEN_KEEPALIVE int reelprep_web_run(const char* arguments) {
  reelfix::Console console;
  console.output = [](std::string_view text) { return hand_on(text, false); };
  console.error = hand_on_diagnostic;
  reelfix::prep::RunHooks hooks;
  hooks.movie_finished = [](const reelfix::prep::FinishedMovie& movie) {
    tell_movie(movie.name.c_str(), movie.seconds, static_cast<double>(movie.size));
  };
  hooks.moved = [](double position, std::optional<double> total) {
    tell_position(position, total.value_or(0));
  };
  const reelfix::ExitStatus status = reelfix::prep::run_reelprep(
      split_lines(arguments), console, false, reelfix::platform::local_time_now, false, hooks);
  reelfix::flush(console);
  return static_cast<int>(status);
}
