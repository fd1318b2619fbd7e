// The progress line: on a terminal, one line on standard error that shows how far the movie has
// come, rewritten as the run tells the position (prep/run.h: a few times a second).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace reelfix::prep {

struct ProgressLine {
  std::function<bool(std::string_view)> write;  // standard error; none: no line is shown
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::optional<double> total_seconds;  // the movie's expected length, when known
  std::size_t last_width = 0;  // of the text last shown, to blank what a shorter one leaves
  bool line_open = false;      // a line is shown and not yet ended
};

// "01:23 / 03:00  46%  4.2x real time": the movie's position and total, the share done and the
// speed as a multiple of real time (a total that is not known leaves out the total and the share).
std::string progress_text(double position_seconds, std::optional<double> total_seconds,
                          double speed);

// A time for messages, in whole seconds: "0:04", "6:40", "10:00:00".
std::string time_text(double seconds);

// Shows the position and the expected total.
void show_progress(ProgressLine& line, double position_seconds,
                   std::optional<double> total_seconds);

// Shows the last position and ends the line, when one is shown.
void end_progress(ProgressLine& line, double position_seconds);

// Ends a line that is shown, so that a message can follow on a line of its own.
void break_progress_line(ProgressLine& line);

// When the position is told: at most every quarter of a second, the first a quarter of a
// second after the start.
struct ProgressClock {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

// True when the position is due to be told again; it counts as told from now.
bool progress_due(ProgressClock& clock);

}  // namespace reelfix::prep
