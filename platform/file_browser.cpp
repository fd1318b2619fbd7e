// Browser files (emscripten): the POSIX calls that emscripten's file systems answer, with the
// input mounted read-only (WORKERFS) and the movies written in memory (MEMFS). Three things
// differ from POSIX systems. Emscripten's pread and pwrite take only the low 32 bits of the
// offset (from 2 GiB on, a read fails and a write lands elsewhere), so a positioned read or
// write moves the descriptor's position with lseek, which takes all 64, and reads or writes
// there: the engine runs on one thread here and no other user shares its descriptors. A
// gathered write is one write for each range: emscripten's pwritev writes every range of a call
// at the call's offset, each over the one before. And there are no signals: a run is stopped by
// ending the worker it runs in, which takes its file system along, temporary files and all.
// Opening for reading, lengths, closing and the names are the POSIX layer's
// (file_posix_common.cpp).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/file.h"
#include "platform/file_posix_common.h"

namespace reelfix::platform {
namespace {

// Moves the file's position to `offset`, or throws naming `operation`.
void move_to(const FileHandle& file, std::uint64_t offset, const char* operation) {
  if (::lseek(descriptor(file), static_cast<off_t>(offset), SEEK_SET) < 0) {
    throw FileError(operation, file.name, reason_of(errno));
  }
}

}  // namespace

void set_interruption_note(const std::string&) {}

void catch_interruptions() {}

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

bool create_temporary_beside(const std::string& dest_name, FileHandle& file, std::string& temp_path,
                             std::string& reason) {
  mode_t mode = 0666;
  if (!may_replace(dest_name, mode, reason)) return false;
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

bool is_card_drive(const std::string&) { return false; }

void flush_to_disk(FileHandle&) {}

void replace_with_temporary(const std::string& temp_path, const std::string& dest_name) {
  if (std::rename(temp_path.c_str(), dest_name.c_str()) != 0) {
    throw FileError("replacing", dest_name, reason_of(errno));
  }
}

void remove_temporary(const std::string& temp_path) noexcept {
  if (!temp_path.empty()) unlink(temp_path.c_str());
}

}  // namespace reelfix::platform
