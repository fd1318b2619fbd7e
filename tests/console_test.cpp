/*
 * Checks the console reporting calls against a captured console: text keeps call order, buffered
 * text is handed on only by line calls or ahead of an error line, and a failed output drops later
 * text.
 */
#include "convert/console.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace reelfix {
namespace {

using testing::CapturedConsole;

TEST(Console, KeepsCallOrderAndFlushesOnlyOnLines) {
  CapturedConsole captured;
  report_text(captured.console, "text\n");
  report_progress(captured.console, "\rprogress %i of %i..", 1, 2);
  // The line feed inside report_text's text does not count as a line.
  EXPECT_EQ(captured.handed, 0);  // neither flushes
  report_line(captured.console, {"line ", "two"});
  EXPECT_EQ(captured.handed, 1);
  report_value(captured.console, "dwWidth = ", 320);
  report_value(captured.console, "big = ", 4294967295u);
  EXPECT_EQ(captured.output,
            "text\n\rprogress 1 of 2..line two\ndwWidth = 320\nbig = 4294967295\n");
  report_text(captured.console, "held");
  report_error_line(captured.console, "Error: x");  // standard output goes out first
  // "held" has no line end, yet it is output before the error line.
  EXPECT_EQ(captured.output.substr(captured.output.size() - 4), "held");
  EXPECT_EQ(captured.error, "Error: x\n");
}

TEST(Console, FailedOutputDropsLaterText) {
  Console console;
  std::string seen;
  console.output = [&](std::string_view text) {
    seen.append(text);
    // Returning false marks the write as failed, so "second" never arrives.
    return false;
  };
  report_line(console, {"first"});
  report_line(console, {"second"});
  EXPECT_EQ(seen, "first\n");
}

}  // namespace
}  // namespace reelfix
