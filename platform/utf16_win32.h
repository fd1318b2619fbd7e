// Windows speaks UTF-16; the rest of the program speaks UTF-8. These convert at the border,
// at every system call that takes or gives text.
#pragma once

#include <string>
#include <string_view>

namespace reelfix::platform {

// UTF-8 to UTF-16. Bytes that are no UTF-8 become U+FFFD.
std::wstring to_utf16(std::string_view text);

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// A file's name as the system's file calls take it, in UTF-16. Those calls refuse a path of
// MAX_PATH (260) characters or more in its usual form, and a file dropped from deep in a tree
// easily has one; so a path whose full form is that long (248 already: a folder's own limit)
// is given in its long form instead, which they take up to 32767 characters long: its full
// path, completed as GetFullPathNameW completes it ('/' as '\', "." and ".." resolved, a
// relative name from the current folder), behind "\\?\", or "\\?\UNC\" for a share
// (\\server\share\...). Shorter names, and names already in that form or a device's (\\.\),
// stay as they are, so that the system still reads them its own way (CON, NUL).
std::wstring to_system_path(std::string_view name);

// The system's words for an error code (GetLastError()), in UTF-8, without the line end
// that Windows puts behind them.
std::string system_message(unsigned long error);

}  // namespace reelfix::platform
