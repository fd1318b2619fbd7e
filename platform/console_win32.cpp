// Windows console streams: the UTF-8 bytes go to the standard handles with WriteFile. A
// console shows them as UTF-8 because start_up() set its output code page; a file or a pipe
// receives them as they are.
#include <windows.h>

#include <algorithm>

#include "platform/console.h"
#include "platform/utf16_win32.h"

namespace reelfix::platform {
namespace {

bool write_all(DWORD which, std::string_view text) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    DWORD put = 0;
    if (!WriteFile(handle, text.data(), chunk, &put, nullptr) || put == 0) return false;
    text.remove_prefix(std::min<std::size_t>(put, text.size()));
  }
  return true;
}

}  // namespace

bool write_standard_output(std::string_view text) { return write_all(STD_OUTPUT_HANDLE, text); }

bool write_standard_error(std::string_view text) { return write_all(STD_ERROR_HANDLE, text); }

bool standard_error_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool console_window_is_own() {
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) == 0) return false;
  // The processes attached to the console: this one alone, or a command prompt (and whatever
  // else runs in its window) as well. 0 is a failure, which leaves the window to its owner.
  DWORD processes[2] = {};
  return GetConsoleProcessList(processes, 2) == 1;
}

void wait_for_enter() { read_line(); }

std::string read_line() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return "";
  // Typing is echoed and handed over a line at a time; what follows its end in the same
  // reading (the '\n' of "\r\n") goes with it.
  std::wstring line;
  wchar_t typed[256];
  DWORD got = 0;
  while (ReadConsoleW(input, typed, 256, &got, nullptr) && got > 0) {
    const wchar_t* end =
        std::find_if(typed, typed + got, [](wchar_t c) { return c == L'\r' || c == L'\n'; });
    line.append(typed, static_cast<std::size_t>(end - typed));
    if (end != typed + got) break;
  }
  return to_utf8(line);
}

}  // namespace reelfix::platform
