// The process's two console streams. Standard output is buffered above this layer (one buffer,
// convert/chunk_io); these calls hand text to the system at once.
#pragma once

#include <string>
#include <string_view>

namespace reelfix::platform {

// Writes the text to standard output. False when the system refused it.
bool write_standard_output(std::string_view text);

// Writes the text to standard error. False when the system refused it.
bool write_standard_error(std::string_view text);

// True when standard error is a terminal (a console window), where a line may be rewritten.
bool standard_error_is_terminal();

// True when the process has a console window to itself, which closes as soon as it ends: on
// Windows, a program started from Explorer (a file dropped on it, a double click) is alone on
// the console the system made for it, while one started from a command prompt shares the
// prompt's. Also true only when the console is the standard input, where Enter can be typed.
// Always false on other systems, whose programs run in a terminal that stays.
bool console_window_is_own();

// Waits until Enter is typed on the standard input, or the input ends.
void wait_for_enter();

// The line typed on the standard input, in UTF-8 without its end; what there was when the input
// ends first.
std::string read_line();

}  // namespace reelfix::platform
