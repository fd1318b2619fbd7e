// Browser files (emscripten): the POSIX calls that emscripten's file systems answer, with the
// input mounted read-only (WORKERFS) and the movies written in memory (MEMFS). Three things
// differ from POSIX systems. Emscripten's pread and pwrite take only the low 32 bits of the
// offset (from 2 GiB on, a read fails and a write lands elsewhere), so a positioned read or
// write moves the descriptor's position with lseek, which takes all 64, and reads or writes
// there: the engine runs on one thread here and no other user shares its descriptors. A
// gathered write is one write for each range: emscripten's pwritev writes every range of a call
// at the call's offset, each over the one before. And there are no signals: a run is stopped by
// ending the worker it runs in, which takes its file system along, temporary files and all.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/file.h"

namespace reelfix::platform {
namespace {

std::string reason_of(int error) { return std::strerror(error); }

// Why a name that must lead to a regular file does not: what it is instead.
std::string kind_of(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? reason_of(EISDIR) : kNotARegularFile;
}

int descriptor(const FileHandle& file) { return static_cast<int>(file.native); }

// Moves the file's position to `offset`, or throws naming `operation`.
void move_to(const FileHandle& file, std::uint64_t offset, const char* operation) {
  if (::lseek(descriptor(file), static_cast<off_t>(offset), SEEK_SET) < 0) {
    throw FileError(operation, file.name, reason_of(errno));
  }
}

}  // namespace

void set_interruption_note(const std::string&) {}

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

std::size_t read_at(FileHandle& file, std::uint64_t offset, void* buffer, std::size_t n) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  // Offsets beyond what off_t holds lie behind any end: nothing to read there.
  constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
  if (n == 0 || offset >= kMaxOffset) return 0;
  move_to(file, offset, "reading");
  while (done < n && offset + done < kMaxOffset) {
    ssize_t got = ::read(descriptor(file), bytes + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError("reading", file.name, reason_of(errno));
    }
    if (got == 0) break;  // the end of the file
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void write_at(FileHandle& file, std::uint64_t offset, const void* buffer, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  if (n == 0) return;
  move_to(file, offset, "writing");
  while (done < n) {
    ssize_t put = ::write(descriptor(file), bytes + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw FileError("writing", file.name, reason_of(errno));
    }
    if (put == 0) throw FileError("writing", file.name, reason_of(ENOSPC));
    done += static_cast<std::size_t>(put);
  }
}

void write_gather_at(FileHandle& file, std::uint64_t offset, const ByteRange* ranges,
                     std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    write_at(file, offset, ranges[i].data, ranges[i].size);
    offset += ranges[i].size;
  }
}

bool preallocate(FileHandle&, std::uint64_t) {
  return false;  // memory is taken as the writes come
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

bool create_temporary_beside(const std::string& dest_name, FileHandle& file, std::string& temp_path,
                             std::string& reason) {
  mode_t mode = 0666;  // narrowed by the umask, as for any new file
  struct stat info {};
  if (stat(dest_name.c_str(), &info) == 0) {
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
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporary_name_beside(dest_name);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      const int error = errno;
      if (error == EEXIST || error == EINTR) continue;
      reason = reason_of(error);
      return false;
    }
    if (mode != 0666) fchmod(fd, mode);
    file.native = fd;
    file.name = dest_name;
    temp_path = candidate;
    return true;
  }
  reason = reason_of(EEXIST);
  return false;
}

void replace_with_temporary(const std::string& temp_path, const std::string& dest_name) {
  if (std::rename(temp_path.c_str(), dest_name.c_str()) != 0) {
    throw FileError("replacing", dest_name, reason_of(errno));
  }
}

void remove_temporary(const std::string& temp_path) noexcept {
  if (!temp_path.empty()) unlink(temp_path.c_str());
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

}  // namespace reelfix::platform
