// The parts of the file layer that the systems' POSIX calls and the browser's answer alike.
#include "platform/file_posix_common.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace reelfix::platform {

std::string reason_of(int error) { return std::strerror(error); }

std::string kind_of(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? reason_of(EISDIR) : kNotARegularFile;
}

bool may_replace(const std::string& dest_name, mode_t& mode, std::string& reason) {
  struct stat info {};
  if (stat(dest_name.c_str(), &info) != 0) return true;
  // Only a regular file is replaced: renaming over a directory, a device or a pipe would
  // destroy what stands there.
  if (!S_ISREG(info.st_mode)) {
    reason = kind_of(info);
    return false;
  }
  if (access(dest_name.c_str(), W_OK) != 0) {
    reason = reason_of(errno);
    return false;
  }
  mode = info.st_mode & 07777;  // a replaced file keeps its permissions
  return true;
}

bool is_open(const FileHandle& file) { return file.native >= 0; }

bool open_for_reading(FileHandle& file, const std::string& name, std::string& reason) {
  int fd;
  do {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer that may never come.
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = reason_of(errno);
    return false;
  }
  // Only a regular file has a length and stays put while it is read: not a directory, a pipe
  // or a device.
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    reason = reason_of(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = kind_of(info);
    ::close(fd);
    return false;
  }
  file.native = fd;
  file.name = name;
  return true;
}

void set_length(FileHandle& file, std::uint64_t n) {
  int result;
  do {
    result = ::ftruncate(descriptor(file), static_cast<off_t>(n));
  } while (result != 0 && errno == EINTR);
  if (result != 0) throw FileError("writing", file.name, reason_of(errno));
}

std::uint64_t file_length(FileHandle& file) {
  struct stat info {};
  if (fstat(descriptor(file), &info) != 0) {
    throw FileError("reading the length of", file.name, reason_of(errno));
  }
  return static_cast<std::uint64_t>(info.st_size);
}

void close_file(FileHandle& file) {
  if (!is_open(file)) return;
  int fd = descriptor(file);
  file.native = -1;
  if (::close(fd) != 0 && errno != EINTR) throw FileError("closing", file.name, reason_of(errno));
}

bool name_exists(const std::string& name) {
  struct stat info {};
  return lstat(name.c_str(), &info) == 0;
}

bool is_folder(const std::string& name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool same_existing_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool same_file_name(const std::string& a, const std::string& b) { return a == b; }

namespace {

// The names in a folder, and with `looked_at` their kinds and times (a look at each, through
// links, as is_folder looks).
bool read_folder(const std::string& folder, bool looked_at, std::vector<FolderEntry>& entries,
                 std::string& reason) {
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) {
    reason = reason_of(errno);
    return false;
  }
  entries.clear();
  while (const dirent* entry = readdir(listing)) {
    FolderEntry listed;
    listed.name = entry->d_name;
    if (listed.name == "." || listed.name == "..") continue;
    struct stat info {};
    if (looked_at && fstatat(dirfd(listing), entry->d_name, &info, 0) == 0) {
      listed.folder = S_ISDIR(info.st_mode);
      listed.modified = static_cast<std::int64_t>(info.st_mtime);
    }
    entries.push_back(std::move(listed));
  }
  closedir(listing);
  return true;
}

}  // namespace

bool list_folder(const std::string& folder, std::vector<std::string>& names, std::string& reason) {
  std::vector<FolderEntry> entries;
  if (!read_folder(folder, false, entries, reason)) return false;
  names.clear();
  for (FolderEntry& entry : entries) names.push_back(std::move(entry.name));
  return true;
}

bool list_folder_entries(const std::string& folder, std::vector<FolderEntry>& entries,
                         std::string& reason) {
  return read_folder(folder, true, entries, reason);
}

std::vector<std::string> removable_drives_with_dcim() { return {}; }

bool make_folder(const std::string& name, std::string& reason) {
  if (mkdir(name.c_str(), 0777) == 0 || (errno == EEXIST && is_folder(name))) return true;
  reason = reason_of(errno);
  return false;
}

bool full_path(const std::string& name, std::string& full, std::string& reason) {
  char* resolved = realpath(name.empty() ? "." : name.c_str(), nullptr);
  if (resolved == nullptr) {
    reason = reason_of(errno);
    return false;
  }
  full = resolved;
  std::free(resolved);
  return true;
}

}  // namespace reelfix::platform
