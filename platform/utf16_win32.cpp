// UTF-8 <-> UTF-16 through MultiByteToWideChar and WideCharToMultiByte, and the system's
// error texts through FormatMessageW.
#include "platform/utf16_win32.h"

#include <windows.h>

#include <climits>

namespace reelfix::platform {

// Two passes through the same call: the first, with no output buffer, returns how many UTF-16
// units the text needs, and the second fills a string of exactly that size. Empty input, input
// longer than the call's int length can state, and a failed count all give an empty string.
std::wstring to_utf16(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return std::wstring();
  const int in = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), in, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), in, wide.data(), needed);
  return wide;
}

// The same two passes the other way, counting and then filling UTF-8 bytes; empty or over-long
// input, or a failed count, give an empty string.
std::string to_utf8(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
  const int in = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), in, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

namespace {

// The longest full path the system's calls take in its usual form: a folder's limit, MAX_PATH
// less room for an 8.3 name.
constexpr std::size_t kLongestUsualPath = MAX_PATH - 12;

constexpr std::wstring_view kLongForm = L"\\\\?\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A drive's path (C:\...) or a share's (\\server\share\...): complete as it is.
bool absolute(std::wstring_view path) {
  // Example: "C:\x" has ':' at index 1 and a separator at index 2, so it is complete; "C:x",
  // relative to that drive's current folder, is not, and goes through GetFullPathNameW.
  if (path.size() >= 3 && path[1] == L':' && separator(path[2])) return true;
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

// substr clips at the text's end, so a text shorter than the prefix compares unequal instead of
// failing.
bool begins_with(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

}  // namespace

std::wstring to_system_path(std::string_view name) {
  std::wstring path = to_utf16(name);
  // Names already in long or device form pass untouched, so they are never prefixed twice.
  if (begins_with(path, kLongForm) || begins_with(path, kDevice)) return path;
  // An absolute name already short enough needs no rewrite, so the system call is skipped.
  if (absolute(path) && path.size() < kLongestUsualPath) return path;
  // With a zero-size buffer, the call returns the size needed, counting the terminating null; zero
  // means it failed, and the name then goes on as given.
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // On success the call returns the length without the null, so it is below `needed`; anything
  // else means the full path changed size between the calls.
  if (got == 0 || got >= needed) return path;
  full.resize(got);
  // The rewritten full form is used only when the prefix is needed; a relative name whose full
  // form is still short stays relative.
  if (full.size() < kLongestUsualPath || begins_with(full, kLongForm) ||
      begins_with(full, kDevice)) {
    return path;
  }
  // Example: "\\srv\share\a" loses its first backslash to "\srv\share\a" and becomes
  // "\\?\UNC\srv\share\a".
  if (begins_with(full, L"\\\\")) return std::wstring(kLongForm) + L"UNC" + full.substr(1);
  return std::wstring(kLongForm) + full;
}

std::string system_message(unsigned long error) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates the text itself and stores its pointer
  // through the address passed, hence the cast; LocalFree below releases it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  // A code without text falls back to its number, such as "system error 5".
  if (text.empty()) return "system error " + std::to_string(error);
  return to_utf8(text);
}

}  // namespace reelfix::platform
