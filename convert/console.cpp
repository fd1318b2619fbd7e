/*
 * Buffers standard-output text in Console::held and hands it to the output sink when a line is
 * reported, when it reaches 64 KiB, or on flush. An error line hands on held text first, so output
 * keeps call order. Once a hand-over fails, later text is dropped.
 */
#include "convert/console.h"

#include <cstdio>
#include <string>

#include "platform/console.h"

namespace reelfix {
namespace {

// Held text goes out when it grows past this, as a full stdio buffer would.
constexpr std::size_t kConsoleBufferSize = 64 * 1024;

void hand_on(Console& console) {
  if (console.held.empty()) return;
  // Held text is cleared even without a working sink, so it cannot keep growing.
  if (!console.output_failed && console.output) {
    console.output_failed = !console.output(console.held);
  }
  console.held.clear();
}

void hold(Console& console, std::string_view text) {
  if (console.output_failed) return;  // a failed stream drops what follows
  console.held.append(text);
  if (console.held.size() >= kConsoleBufferSize) hand_on(console);
}

}  // namespace

Console standard_console() {
  Console console;
  console.output = platform::write_standard_output;
  console.error = platform::write_standard_error;
  return console;
}

void report_line(Console& console, std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) hold(console, text);
  hold(console, "\n");
  hand_on(console);
}

void report_text(Console& console, std::string_view text) { hold(console, text); }

void report_value(Console& console, std::string_view label, std::uint32_t value) {
  hold(console, label);
  hold(console, std::to_string(value));
  hold(console, "\n");
  hand_on(console);
}

void report_progress(Console& console, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf consumes args, so a copy is kept for a second pass when the text does not
  // fit.
  va_copy(again, args);
  int size = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (size >= 0 && static_cast<std::size_t>(size) < sizeof text) {
    hold(console, std::string_view(text, static_cast<std::size_t>(size)));
  } else if (size >= 0) {  // a long file name in the text
    std::string long_text(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(long_text.data(), long_text.size(), format, again);
    long_text.pop_back();
    hold(console, long_text);
  }
  va_end(again);
}

void flush(Console& console) { hand_on(console); }

void report_error_line(Console& console, std::string_view text) {
  hand_on(console);
  if (!console.error) return;
  std::string line(text);
  line += '\n';
  console.error(line);
}

}  // namespace reelfix
