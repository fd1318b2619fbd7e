/*
 * Turns the clock's local time into a fixed-width date text and has the writer put the metadata
 * chunks carrying that text into the destination, keeping the text in the state as well.
 */
#include "convert/metadata_chunks.h"

#include <cstdio>

namespace reelfix {
namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Keeps a calendar field inside the range its text needs.
int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

// Every field is clamped before use, so an out-of-range clock value still indexes inside the name
// tables and the text stays within 32 bytes: month 12 prints as Dec and year 12345 prints as 9999.
std::string format_date_text(const platform::LocalTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %s %02i %02i:%02i:%02i %04i\n",
                kDayNames[clamp(time.weekday, 0, 6)], kMonthNames[clamp(time.month, 0, 11)],
                clamp(time.day, 1, 31), clamp(time.hour, 0, 23), clamp(time.minute, 0, 59),
                clamp(time.second, 0, 60), clamp(time.year, 0, 9999));
  return text;
}

void write_metadata_chunks(ConversionState& state) {
  state.date_text = format_date_text(state.clock());
  put_metadata_chunks(state.writer, state.date_text);
}

}  // namespace reelfix
