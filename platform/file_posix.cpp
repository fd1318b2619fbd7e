// POSIX files: positioned reads and writes (pread/pwrite, and pwritev for gathers), exclusive
// temporary files held by a flock and an atomic rename. POSIX calls, and pwritev and flock,
// which Linux, macOS and the BSDs all have; the room set aside for a destination uses Linux's
// fallocate where there is one. Opening for reading, lengths, closing and the names, which
// the browser's layer shares, are in file_posix_common.cpp.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cstring>

#include "platform/file.h"
#include "platform/file_posix_common.h"
#include "platform/temporary_files.h"

namespace reelfix::platform {
namespace {

// The signals whose default action ends the process and that a handler may catch: the user's
// interrupt, quit and hang-up, termination, the timers and CPU limit, the user signals. SIGPIPE
// and SIGXFSZ are ignored from start-up on.
constexpr int kTerminatingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                       SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU};

// The temporary files that an interruption must remove: a movie being written, and at most a
// few more.
ArmedPaths<char, 4096> g_temp_paths;

extern "C" void remove_temporary_and_die(int signal_number) {
  g_temp_paths.remove_all([](const char* path) { unlink(path); });
  std::size_t size = 0;
  const char* note = interruption_note(size);
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = ::write(STDERR_FILENO, note + written, size - written);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_interruption_handler() {
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_die;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kTerminatingSignals) {
    // Only a signal left to its default action is taken over. One the process was started to
    // ignore (nohup, a background job) stays ignored, and a handler of a program that runs
    // conversions as a library (a fuzzer's timeout alarm) stays in place.
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) continue;
    const bool plain = (current.sa_flags & SA_SIGINFO) == 0;
    if (!plain ||
        (current.sa_handler != SIG_DFL && current.sa_handler != remove_temporary_and_die)) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
}

void arm_interrupt_cleanup(const std::string& path) {
  if (g_temp_paths.arm(path)) install_interruption_handler();
}

void disarm_interrupt_cleanup(const std::string& path) { g_temp_paths.disarm(path); }

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Locks a temporary file just created as `path`. Another run removing stale files may have
// locked it in the moment between its creation and this lock, and removed it: false then, and
// the caller makes another. Where the file system has no locks the file stays unlocked, which
// no other run can then take for stale either.
bool lock_new_temporary(int fd, const std::string& path) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX);  // waits only while such a run looks at the file
  } while (result != 0 && errno == EINTR);
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && same_inode(opened, named);
}

}  // namespace

void catch_interruptions() { install_interruption_handler(); }

void close_hold(std::intptr_t native) noexcept { ::close(static_cast<int>(native)); }

// Its lock is tried without waiting and kept until it is unlinked, so that its writer, should it
// be just starting, finds it gone rather than losing it later.
void remove_if_unheld(const std::string& path) {
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
  // Open for writing where that is allowed: NFS grants an exclusive flock only then. A link
  // that took the name since the lstat does not open (O_NOFOLLOW).
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return;
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && same_inode(opened, named) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Unlinked only while the name still leads to the file that was locked.
    struct stat now {};
    if (lstat(path.c_str(), &now) == 0 && same_inode(now, opened)) unlink(path.c_str());
  }
  ::close(fd);
}

std::size_t read_at(FileHandle& file, std::uint64_t offset, void* buffer, std::size_t n) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  // Offsets beyond what off_t holds lie behind any end: nothing to read there.
  constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
  while (done < n && offset + done < kMaxOffset) {
    ssize_t got =
        ::pread(descriptor(file), bytes + done, n - done, static_cast<off_t>(offset + done));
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
  while (done < n) {
    ssize_t put =
        ::pwrite(descriptor(file), bytes + done, n - done, static_cast<off_t>(offset + done));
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
  // At most this many ranges go to one call: pwritev refuses more than IOV_MAX.
  constexpr std::size_t kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
  struct iovec pieces[kBatch];
  std::size_t next = 0;  // the first range not yet in `pieces`
  std::size_t skip = 0;  // bytes of ranges[next] already written
  while (next < count) {
    std::size_t n = 0;
    std::size_t bytes = 0;
    for (std::size_t i = next; i < count && n < kBatch; ++i, ++n) {
      const std::size_t from = i == next ? skip : 0;
      pieces[n].iov_base = const_cast<char*>(static_cast<const char*>(ranges[i].data)) + from;
      pieces[n].iov_len = ranges[i].size - from;
      bytes += pieces[n].iov_len;
    }
    const ssize_t put =
        ::pwritev(descriptor(file), pieces, static_cast<int>(n), static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      throw FileError("writing", file.name, reason_of(errno));
    }
    if (put == 0 && bytes > 0) throw FileError("writing", file.name, reason_of(ENOSPC));
    offset += static_cast<std::uint64_t>(put);
    // Past the ranges written whole, into the one written in part.
    std::size_t done = static_cast<std::size_t>(put);
    while (next < count && done >= ranges[next].size - skip) {
      done -= ranges[next].size - skip;
      skip = 0;
      ++next;
    }
    skip += done;
  }
}

bool preallocate(FileHandle& file, std::uint64_t n) {
#ifdef __linux__
  // fallocate, not posix_fallocate: where the file system cannot set room aside, the latter
  // writes zeros over the whole length, which costs what it was to save.
  int result;
  do {
    result = ::fallocate(descriptor(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  if (errno == ENOSPC || errno == EDQUOT) throw FileError("writing", file.name, reason_of(errno));
  return false;  // EOPNOTSUPP, ENOSYS, ENODEV and the like: the writes find room as they go
#else
  (void)file;
  (void)n;
  return false;
#endif
}

bool create_temporary_beside(const std::string& dest_name, FileHandle& file, std::string& temp_path,
                             std::string& reason) {
  mode_t mode = 0666;
  if (!may_replace(dest_name, mode, reason)) return false;
  remove_stale_temporaries(dest_name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporary_name_beside(dest_name);
    // Armed before the file exists: an interruption right after its creation must not leave
    // it behind. Should the name be taken after all, it is disarmed at once; an interruption in
    // between would remove a file of that random name, a far smaller chance than the one this
    // closes.
    arm_interrupt_cleanup(candidate);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      const int error = errno;
      disarm_interrupt_cleanup(candidate);
      if (error == EEXIST || error == EINTR) continue;
      reason = reason_of(error);
      return false;
    }
    if (!lock_new_temporary(fd, candidate)) {
      ::close(fd);
      disarm_interrupt_cleanup(candidate);
      continue;
    }
    const int hold = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (hold < 0) {
      reason = reason_of(errno);
      ::close(fd);
      remove_temporary(candidate);
      return false;
    }
    keep_hold(candidate, hold);
    if (mode != 0666) fchmod(fd, mode);
    file.native = fd;
    file.name = dest_name;
    temp_path = candidate;
    return true;
  }
  reason = reason_of(EEXIST);
  return false;
}

bool is_card_drive(const std::string& folder) {
#ifdef __linux__
  // The kinds statfs tells: MSDOS_SUPER_MAGIC (vfat, msdos) and exFAT's.
  constexpr long kFat = 0x4d44;
  constexpr long kExFat = 0x2011BAB0;
  struct statfs system {};
  if (statfs(folder.c_str(), &system) != 0) return false;
  const long kind = static_cast<long>(system.f_type);
  if (kind != kFat && kind != kExFat) return false;
  // Its top: where the folder above is on another file system, or is the folder itself (/).
  struct stat own {};
  struct stat above {};
  const std::string up = path_inside(folder, "..");
  if (stat(folder.c_str(), &own) != 0 || stat(up.c_str(), &above) != 0) return false;
  return own.st_dev != above.st_dev || own.st_ino == above.st_ino;
#else
  (void)folder;
  return false;
#endif
}

void flush_to_disk(FileHandle& file) {
  int result;
  do {
    result = fsync(descriptor(file));
  } while (result != 0 && errno == EINTR);
  // A file system that cannot flush (EINVAL: a pipe, some network file systems) has nothing
  // more to wait for.
  if (result != 0 && errno != EINVAL) throw FileError("writing", file.name, reason_of(errno));
}

void replace_with_temporary(const std::string& temp_path, const std::string& dest_name) {
  if (std::rename(temp_path.c_str(), dest_name.c_str()) != 0) {
    throw FileError("replacing", dest_name, reason_of(errno));
  }
  disarm_interrupt_cleanup(temp_path);
  release_hold(temp_path);
  // The new name is the folder's to keep.
  const std::string folder = directory_part(dest_name);
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a folder that cannot be opened holds the name as the system keeps it
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (result != 0 && error != EINVAL) throw FileError("replacing", dest_name, reason_of(error));
}

void remove_temporary(const std::string& temp_path) noexcept {
  disarm_interrupt_cleanup(temp_path);
  if (!temp_path.empty()) unlink(temp_path.c_str());
  release_hold(temp_path);  // after the unlink: never a moment unheld under its name
}

}  // namespace reelfix::platform
