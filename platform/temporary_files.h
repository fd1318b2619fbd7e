// The temporary files this process writes, as the systems' file layers (file_posix.cpp,
// file_win32.cpp) keep them: which ones an interruption removes, which ones are held against
// another run's removal of stale files, and that removal itself. The bookkeeping is here, in
// temporary_files.cpp; each system's file provides only its system calls: the handler that
// removes the armed files, closing a held handle, and removing a file no one holds. (The
// browser's layer needs none of it: its files end with the worker they live in.)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace reelfix::platform {

// The paths an interruption must remove, in fixed buffers, so that a handler touches nothing
// but memory that exists for the whole process: up to four at once (a run writes one or two).
// `Char` is the system's character for paths.
template <typename Char, std::size_t kMaxPath>
struct ArmedPaths {
  struct Slot {
    Char path[kMaxPath] = {};  // zero-initialised: constant, so no start-up code touches it
    std::atomic<bool> armed{false};
  };
  Slot slots[4];

  // Puts the path in a free slot. The path is in place before the slot counts, so a handler
  // never reads half a path. False, and nothing armed, when it is too long or no slot is free.
  bool arm(const std::basic_string<Char>& path) {
    if (path.size() >= kMaxPath) return false;
    Slot* free_slot = nullptr;
    for (Slot& slot : slots) {
      if (!slot.armed.load()) free_slot = &slot;
    }
    if (free_slot == nullptr) return false;
    std::memcpy(free_slot->path, path.c_str(), (path.size() + 1) * sizeof(Char));
    free_slot->armed.store(true);
    return true;
  }

  void disarm(const std::basic_string<Char>& path) {
    for (Slot& slot : slots) {
      if (slot.armed.load() && path == slot.path) slot.armed.store(false);
    }
  }

  // For the handler: calls remove(path) for every armed path, disarming it first.
  template <typename Remove>
  void remove_all(Remove remove) {
    for (Slot& slot : slots) {
      if (slot.armed.exchange(false)) remove(slot.path);
    }
  }
};

// Holds a temporary file against other runs' removal of stale ones until it is put in place or
// removed: `native` is a second descriptor or handle of the file (see create_temporary_beside).
void keep_hold(const std::string& temp_path, std::intptr_t native);
// Ends the hold of the file, if it has one.
void release_hold(const std::string& temp_path) noexcept;
// Each system's: closes the descriptor or handle of a hold.
void close_hold(std::intptr_t native) noexcept;

// Removes the temporary files that runs which are gone left behind in dest_name's directory:
// regular files whose names is_temporary_name matches and that no one holds.
void remove_stale_temporaries(const std::string& dest_name);
// Each system's: removes the file at `path` when it is a regular file that no one holds;
// anything else stays, quietly.
void remove_if_unheld(const std::string& path);

// The text an interruption leaves on standard error (set_interruption_note), for the handler:
// its bytes and their number, read without a lock or an allocation.
const char* interruption_note(std::size_t& size);

}  // namespace reelfix::platform
