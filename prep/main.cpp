// reelprep: turns any video that FFmpeg reads into a movie that the camera plays, in one step.
#include "platform/console.h"
#include "platform/file.h"
#include "platform/startup.h"
#include "prep/front_end.h"

int main(int argc, char** argv) {
  reelfix::Console console = reelfix::standard_console();
  if (!reelfix::platform::start_up()) {
    console.error("Error: the process could not be prepared\n");
    return static_cast<int>(reelfix::ExitStatus::kUsage);
  }
  // A console window of its own: started from Explorer, by files dropped on it, whose names
  // are all inputs (a dropped .avi too), never the movie to write; a camera's card in a reader
  // is offered. From a prompt or a script nothing is asked.
  const bool own_window = reelfix::platform::console_window_is_own();
  reelfix::prep::Drop drop;
  if (own_window) {
    drop.cards = reelfix::platform::removable_drives_with_dcim();
    drop.ask = [](const std::string& question) {
      reelfix::platform::write_standard_error(question);
      return reelfix::platform::read_line();
    };
  }
  reelfix::ExitStatus status = reelfix::prep::run_reelprep(
      reelfix::platform::command_line_arguments(argc, argv), console,
      reelfix::platform::standard_error_is_terminal(), reelfix::platform::local_time_now, true, {},
      own_window ? &drop : nullptr);
  reelfix::flush(console);
  // A window of its own closes with the process, the result or the error with it.
  if (own_window) {
    reelfix::platform::write_standard_error("Press Enter to close.\n");
    reelfix::platform::wait_for_enter();
  }
  return static_cast<int>(status);
}
