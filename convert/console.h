// Standard output's one buffer, and the texts both programs print with: notes, warnings and
// results on standard output, the one line of a failure on standard error. All text for
// standard output passes through the buffer, so it comes out in exactly the order of the calls
// whichever function wrote it; a line for standard error first hands on what is held.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace reelfix {

// Standard output's one buffer, and where its text goes. Tests give their own sinks.
struct Console {
  std::string held;                              // text given but not yet handed on
  std::function<bool(std::string_view)> output;  // standard output; false when it failed
  std::function<bool(std::string_view)> error;   // standard error
  bool output_failed = false;                    // once a hand-over failed, later text is dropped
};

// A console on the process's standard output and standard error.
Console standard_console();

// The texts one after the other, a line feed, then a flush.
void report_line(Console& console, std::initializer_list<std::string_view> texts);
// The text as it is: no line end added, no flush.
void report_text(Console& console, std::string_view text);
// The label, the value as an unsigned decimal number, a line feed, then a flush.
void report_value(Console& console, std::string_view label, std::uint32_t value);
// printf-style text; no line end added, no flush.
void report_progress(Console& console, const char* format, ...)
#if defined(__MINGW32__)
    // mingw-w64's C99 printf (the one std::vsnprintf is with libstdc++), which knows %zu;
    // plain `printf` would check against the old msvcrt's.
    __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// Hands all held text to standard output.
void flush(Console& console);
// Flushes standard output, then writes the line and a line feed to standard error.
void report_error_line(Console& console, std::string_view text);

}  // namespace reelfix
