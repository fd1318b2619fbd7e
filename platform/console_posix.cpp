// POSIX console streams: plain writes to descriptors 1 and 2.
#include <errno.h>
#include <unistd.h>

#include "platform/console.h"

namespace reelfix::platform {
namespace {

// write may take only part of the text, so the loop sends the rest; an interrupted call is retried
// and any other error gives false.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

bool write_standard_output(std::string_view text) { return write_all(1, text); }

bool write_standard_error(std::string_view text) { return write_all(2, text); }

bool standard_error_is_terminal() { return isatty(2) == 1; }

bool console_window_is_own() { return false; }

void wait_for_enter() { read_line(); }

std::string read_line() {
  std::string line;
  char c = 0;
  while (true) {
    // One byte at a time, so nothing past the '\n' is taken from the input; end of input or an
    // error ends the line.
    const ssize_t got = ::read(0, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') break;
    line += c;
  }
  // A "\r\n" line end loses its '\r' too.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace reelfix::platform
