#include "platform/temporary_files.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/file.h"

namespace reelfix::platform {
namespace {

struct Hold {
  std::string path;
  std::intptr_t native;
};
std::mutex g_holds_mutex;
std::vector<Hold> g_holds;

// In place before its length counts, so that a handler reads no half-written text.
char g_interruption_note[8192];
std::atomic<std::size_t> g_interruption_note_size{0};

}  // namespace

void keep_hold(const std::string& temp_path, std::intptr_t native) {
  std::lock_guard<std::mutex> lock(g_holds_mutex);
  g_holds.push_back({temp_path, native});
}

void release_hold(const std::string& temp_path) noexcept {
  std::lock_guard<std::mutex> lock(g_holds_mutex);
  for (auto hold = g_holds.begin(); hold != g_holds.end(); ++hold) {
    if (hold->path == temp_path) {
      close_hold(hold->native);
      g_holds.erase(hold);
      return;
    }
  }
}

void remove_stale_temporaries(const std::string& dest_name) {
  const std::string directory = directory_part(dest_name);
  std::vector<std::string> names;
  std::string reason;
  // A folder that cannot be read: the creation that follows says why, if it matters.
  if (!list_folder(directory, names, reason)) return;
  for (const std::string& name : names) {
    if (is_temporary_name(name)) remove_if_unheld(directory + name);
  }
}

void set_interruption_note(const std::string& text) {
  g_interruption_note_size.store(0);
  const std::size_t size = std::min(text.size(), sizeof g_interruption_note);
  std::memcpy(g_interruption_note, text.data(), size);
  g_interruption_note_size.store(size);
}

const char* interruption_note(std::size_t& size) {
  size = g_interruption_note_size.load();
  return g_interruption_note;
}

}  // namespace reelfix::platform
