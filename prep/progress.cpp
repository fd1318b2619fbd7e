/*
 * Formats times and the progress text, and draws the progress line in place with a carriage
 * return. show_progress records the total and draws only when a writer is set. end_progress and
 * break_progress_line act only while a line is open. progress_due limits reports to one every
 * quarter second.
 */
#include "prep/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace reelfix::prep {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);

// Minutes do not wrap into hours: 3725.6 seconds floors to 3725 and shows "62:05". A negative
// position shows "00:00".
std::string minutes_and_seconds(double seconds) {
  const long whole = std::lround(std::max(0.0, std::floor(seconds)));
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld", whole / 60, whole % 60);
  return text;
}

void show(ProgressLine& line, double position_seconds, const char* end) {
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - line.started).count();
  std::string text = progress_text(position_seconds, line.total_seconds,
                                   elapsed > 0 ? position_seconds / elapsed : 0);
  const std::size_t width = text.size();
  // A 30-character text after a 33-character one gets 3 spaces, so nothing of the old text stays
  // visible.
  if (width < line.last_width) text.append(line.last_width - width, ' ');
  line.last_width = width;
  // Only an empty end leaves the line open; end_progress passes "\n", which closes it.
  line.line_open = *end == '\0';
  line.write("\r" + text + end);
}

}  // namespace

std::string time_text(double seconds) {
  const long long whole = std::llround(std::max(0.0, std::floor(seconds)));
  char text[48];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

std::string progress_text(double position_seconds, std::optional<double> total_seconds,
                          double speed) {
  std::string text = minutes_and_seconds(position_seconds);
  if (total_seconds && *total_seconds > 0) {
    // Clamped, so a position past an understated total shows 100%.
    const double share = std::clamp(position_seconds / *total_seconds, 0.0, 1.0);
    text += " / " + minutes_and_seconds(*total_seconds) + "  " +
            std::to_string(std::lround(share * 100)) + "%";
  }
  char rate[48];
  std::snprintf(rate, sizeof rate, "  %.1fx real time", speed);
  return text + rate;
}

void show_progress(ProgressLine& line, double position_seconds,
                   std::optional<double> total_seconds) {
  line.total_seconds = total_seconds;
  if (line.write) show(line, position_seconds, "");
}

void end_progress(ProgressLine& line, double position_seconds) {
  if (line.line_open) show(line, position_seconds, "\n");
}

void break_progress_line(ProgressLine& line) {
  if (!line.line_open) return;
  line.line_open = false;
  line.write("\n");
}

bool progress_due(ProgressClock& clock) {
  const auto now = std::chrono::steady_clock::now();
  // The last report starts at construction, so the first true comes 250 ms later.
  if (now - clock.last < kInterval) return false;
  clock.last = now;
  return true;
}

}  // namespace reelfix::prep
