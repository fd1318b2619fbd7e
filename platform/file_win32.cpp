// Windows files: positioned reads and writes (ReadFile/WriteFile with OVERLAPPED offsets on
// synchronous handles), exclusive temporary files held open and an atomic MoveFileExW. Names
// arrive as UTF-8 and reach the system as UTF-16 (to_system_path), so names in any script work,
// and paths longer than MAX_PATH in their long form.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/temporary_files.h"
#include "platform/utf16_win32.h"

namespace reelfix::platform {
namespace {

std::string last_error_reason() { return system_message(GetLastError()); }

// Windows has no message of its own for these; its "Access is denied" for a directory would
// mislead.
constexpr char kIsADirectory[] = "Is a directory";

HANDLE handle_of(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.native); }

// A ReadFile or WriteFile moves at most this many bytes in one call.
constexpr std::size_t kMaxTransfer = 1u << 30;

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// The temporary files that a console break must remove: a movie being written, and at most a
// few more. The handler runs on a thread of its own, which the system starts.
ArmedPaths<wchar_t, 32768> g_temp_paths;
std::atomic<bool> g_handler_installed{false};

// The temporary files are open with FILE_SHARE_DELETE, so they can be deleted here while the
// main thread still writes them: they go when the process ends and its handles close. The
// process then ends as the system's own handler ends it, with STATUS_CONTROL_C_EXIT, for every
// event (Ctrl-C, Ctrl-Break, the console window closed, logoff, shutdown): the status says the
// run was interrupted wherever the event came from (Wine's own handler ends with 0).
BOOL WINAPI remove_temporary_on_break(DWORD /*event*/) {
  g_temp_paths.remove_all([](const wchar_t* path) { DeleteFileW(path); });
  std::size_t size = 0;
  const char* note = interruption_note(size);
  DWORD written = 0;
  if (size > 0) {
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), note, static_cast<DWORD>(size), &written, nullptr);
  }
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

void install_break_handler() {
  if (!g_handler_installed.exchange(true)) SetConsoleCtrlHandler(remove_temporary_on_break, TRUE);
}

void arm_interrupt_cleanup(const std::wstring& path) {
  if (g_temp_paths.arm(path)) install_break_handler();
}

void disarm_interrupt_cleanup(const std::string& path) {
  g_temp_paths.disarm(to_system_path(path));
}

constexpr DWORD kNotAPlainFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// A handle that reads no data but tells which file a name leads to; directories too.
HANDLE open_for_identity(const std::string& name) {
  return CreateFileW(to_system_path(name).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The volume and the file's number on it. ReFS numbers files with 128 bits, which FileIdInfo
// gives (Windows 8 and later); the 64-bit index of GetFileInformationByHandle is the fallback.
struct FileIdentity {
  unsigned long long volume = 0;
  unsigned char id[16] = {};
};

bool identity_of(HANDLE handle, FileIdentity& identity) {
  FILE_ID_INFO full{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &full, sizeof full)) {
    identity.volume = full.VolumeSerialNumber;
    std::memcpy(identity.id, full.FileId.Identifier, sizeof identity.id);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  const unsigned long long index =
      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  std::memcpy(identity.id, &index, sizeof index);
  return true;
}

}  // namespace

void catch_interruptions() { install_break_handler(); }

void close_hold(std::intptr_t native) noexcept { CloseHandle(reinterpret_cast<HANDLE>(native)); }

// Opened for deletion with a share mode of 0, it opens only when no other handle reads, writes or
// deletes it: not while its writer holds it (see create_temporary_beside). A link (a reparse point)
// opens as itself and stays, as does a file whose deletion is refused (read-only).
void remove_if_unheld(const std::string& path) {
  HANDLE handle = CreateFileW(to_system_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & kNotAPlainFile) == 0) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;  // gone when this, the only handle, closes
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(handle);
}

bool list_folder(const std::string& folder, std::vector<std::string>& names, std::string& reason) {
  std::vector<FolderEntry> entries;
  if (!list_folder_entries(folder, entries, reason)) return false;
  names.clear();
  for (FolderEntry& entry : entries) names.push_back(std::move(entry.name));
  return true;
}

bool list_folder_entries(const std::string& folder, std::vector<FolderEntry>& entries,
                         std::string& reason) {
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(to_system_path(path_inside(folder, "*")).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // An empty folder on a drive's root gives no entry at all.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      entries.clear();
      return true;
    }
    reason = last_error_reason();
    return false;
  }
  entries.clear();
  do {
    FolderEntry listed;
    listed.name = to_utf8(entry.cFileName);
    if (listed.name == "." || listed.name == "..") continue;
    listed.folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // FILETIME counts 100 ns from 1601; 1970 is 11644473600 seconds later.
    const std::uint64_t ticks = (std::uint64_t{entry.ftLastWriteTime.dwHighDateTime} << 32) |
                                entry.ftLastWriteTime.dwLowDateTime;
    listed.modified = static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600;
    entries.push_back(std::move(listed));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return true;
}

bool make_folder(const std::string& name, std::string& reason) {
  if (CreateDirectoryW(to_system_path(name).c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && is_folder(name)) return true;
  reason = system_message(error);
  return false;
}

bool full_path(const std::string& name, std::string& full, std::string& reason) {
  const std::wstring wide = to_utf16(name.empty() ? "." : name);
  std::wstring result(MAX_PATH, L'\0');
  DWORD size =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(result.size()), result.data(), nullptr);
  if (size >= result.size()) {
    result.resize(size);
    size =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(result.size()), result.data(), nullptr);
  }
  if (size == 0 || size >= result.size()) {
    reason = last_error_reason();
    return false;
  }
  result.resize(size);
  // A folder's separator at the end goes, but not a root's (E:\ keeps it).
  while (result.size() > 3 && (result.back() == L'\\' || result.back() == L'/')) result.pop_back();
  full = to_utf8(result);
  if (GetFileAttributesW(to_system_path(full).c_str()) == INVALID_FILE_ATTRIBUTES) {
    reason = last_error_reason();
    return false;
  }
  return true;
}

bool is_open(const FileHandle& file) { return file.native != -1; }

bool open_for_reading(FileHandle& file, const std::string& name, std::string& reason) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
  HANDLE handle =
      CreateFileW(to_system_path(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A directory answers "Access is denied"; say what it is.
    const DWORD attributes = GetFileAttributesW(to_system_path(name).c_str());
    reason = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                 ? kIsADirectory
                 : system_message(error);
    return false;
  }
  // Only a file on a disk has a length and stays put while it is read: not a console (CON
  // would wait for the keyboard), a pipe or another device.
  BY_HANDLE_FILE_INFORMATION info{};
  const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  if (!on_disk || (GetFileInformationByHandle(handle, &info) &&
                   (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    reason = on_disk ? kIsADirectory : kNotARegularFile;
    CloseHandle(handle);
    return false;
  }
  file.native = reinterpret_cast<std::intptr_t>(handle);
  file.name = name;
  return true;
}

std::size_t read_at(FileHandle& file, std::uint64_t offset, void* buffer, std::size_t n) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  // Offsets beyond what a LARGE_INTEGER holds lie behind any end: nothing to read there.
  constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(LLONG_MAX);
  while (done < n && offset + done < kMaxOffset) {
    const DWORD chunk = static_cast<DWORD>(std::min(n - done, kMaxTransfer));
    OVERLAPPED position = at_offset(offset + done);
    DWORD got = 0;
    if (!ReadFile(handle_of(file), bytes + done, chunk, &got, &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;  // at or behind the end
      throw FileError("reading", file.name, last_error_reason());
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void write_at(FileHandle& file, std::uint64_t offset, const void* buffer, std::size_t n) {
  // Writing behind the end makes the file longer; the file system fills the gap with zeros.
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const DWORD chunk = static_cast<DWORD>(std::min(n - done, kMaxTransfer));
    OVERLAPPED position = at_offset(offset + done);
    DWORD put = 0;
    if (!WriteFile(handle_of(file), bytes + done, chunk, &put, &position)) {
      throw FileError("writing", file.name, last_error_reason());
    }
    if (put == 0) throw FileError("writing", file.name, system_message(ERROR_DISK_FULL));
    done += put;
  }
}

void write_gather_at(FileHandle& file, std::uint64_t offset, const ByteRange* ranges,
                     std::size_t count) {
  // No gathering WriteFile for ordinary handles: one call per range. The conversion copies its
  // pieces into one buffer here (kWritesGathered is false), so that is one call per buffer.
  for (std::size_t i = 0; i < count; ++i) {
    write_at(file, offset, ranges[i].data, ranges[i].size);
    offset += ranges[i].size;
  }
}

bool preallocate(FileHandle& file, std::uint64_t n) {
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(n);
  if (SetFileInformationByHandle(handle_of(file), FileAllocationInfo, &allocation,
                                 sizeof allocation)) {
    return true;
  }
  const DWORD error = GetLastError();
  constexpr DWORD kDiskQuotaExceeded =
      1295;  // ERROR_DISK_QUOTA_EXCEEDED; not in mingw-w64's headers
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == kDiskQuotaExceeded) {
    throw FileError("writing", file.name, system_message(error));
  }
  return false;
}

void set_length(FileHandle& file, std::uint64_t n) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(n);
  if (!SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end)) {
    throw FileError("writing", file.name, last_error_reason());
  }
}

std::uint64_t file_length(FileHandle& file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(file), &size)) {
    throw FileError("reading the length of", file.name, last_error_reason());
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

void close_file(FileHandle& file) {
  if (!is_open(file)) return;
  HANDLE handle = handle_of(file);
  file.native = -1;
  if (!CloseHandle(handle)) throw FileError("closing", file.name, last_error_reason());
}

bool create_temporary_beside(const std::string& dest_name, FileHandle& file, std::string& temp_path,
                             std::string& reason) {
  const std::wstring dest = to_system_path(dest_name);
  const DWORD attributes = GetFileAttributesW(dest.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // MoveFileExW would refuse to replace these only once the whole movie is written.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      reason = kIsADirectory;
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      reason = system_message(ERROR_ACCESS_DENIED);
      return false;
    }
    HANDLE probe = CreateFileW(dest.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {  // no write access, or locked by another
      reason = last_error_reason();
      return false;
    }
    CloseHandle(probe);
  }
  remove_stale_temporaries(dest_name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporary_name_beside(dest_name);
    std::wstring wide_candidate = to_system_path(candidate);
    // Armed before the file exists, as on POSIX: a break right after its creation must not
    // leave it behind; disarmed at once when the file cannot be made.
    arm_interrupt_cleanup(wide_candidate);
    // Others may read the file meanwhile (and delete it: see remove_temporary_on_break).
    HANDLE handle =
        CreateFileW(wide_candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      disarm_interrupt_cleanup(candidate);
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      reason = system_message(error);
      return false;
    }
    HANDLE hold = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &hold, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      reason = last_error_reason();
      CloseHandle(handle);
      remove_temporary(candidate);
      return false;
    }
    keep_hold(candidate, reinterpret_cast<std::intptr_t>(hold));
    file.native = reinterpret_cast<std::intptr_t>(handle);
    file.name = dest_name;
    temp_path = candidate;
    return true;
  }
  reason = system_message(ERROR_FILE_EXISTS);
  return false;
}

std::vector<std::string> removable_drives_with_dcim() {
  std::vector<std::string> drives;
  const DWORD letters = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((letters & (DWORD{1} << i)) == 0) continue;
    const std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\";
    // An empty card reader's drive is there too: GetDriveTypeW asks no medium for it.
    if (GetDriveTypeW(to_utf16(root).c_str()) != DRIVE_REMOVABLE) continue;
    if (is_folder(root + "DCIM")) drives.push_back(root);
  }
  return drives;
}

bool is_card_drive(const std::string& folder) {
  std::string full;
  std::string reason;
  if (!full_path(folder, full, reason)) return false;
  const std::wstring path = to_utf16(full);
  // The volume's own root (E:\, or a folder a volume is mounted on), which has a separator at
  // its end that full_path leaves on only a drive's root.
  std::wstring root(path.size() + 2, L'\0');
  if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return false;
  }
  root.resize(wcslen(root.c_str()));
  std::wstring own = path;
  if (own.empty() || (own.back() != L'\\' && own.back() != L'/')) own += L'\\';
  if (_wcsicmp(own.c_str(), root.c_str()) != 0) return false;
  wchar_t kind[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, kind,
                             MAX_PATH + 1)) {
    return false;
  }
  return _wcsicmp(kind, L"FAT") == 0 || _wcsicmp(kind, L"FAT32") == 0 ||
         _wcsicmp(kind, L"exFAT") == 0;
}

void flush_to_disk(FileHandle& file) {
  if (!FlushFileBuffers(handle_of(file))) {
    throw FileError("writing", file.name, last_error_reason());
  }
}

void replace_with_temporary(const std::string& temp_path, const std::string& dest_name) {
  if (!MoveFileExW(to_system_path(temp_path).c_str(), to_system_path(dest_name).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw FileError("replacing", dest_name, last_error_reason());
  }
  disarm_interrupt_cleanup(temp_path);
  release_hold(temp_path);
}

void remove_temporary(const std::string& temp_path) noexcept {
  disarm_interrupt_cleanup(temp_path);
  if (!temp_path.empty()) DeleteFileW(to_system_path(temp_path).c_str());
  release_hold(temp_path);  // the file goes once its last handle closes
}

bool name_exists(const std::string& name) {
  return GetFileAttributesW(to_system_path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const std::string& name) {
  const DWORD attributes = GetFileAttributesW(to_system_path(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool same_existing_file(const std::string& a, const std::string& b) {
  HANDLE first = open_for_identity(a);
  if (first == INVALID_HANDLE_VALUE) return false;
  HANDLE second = open_for_identity(b);
  if (second == INVALID_HANDLE_VALUE) {
    CloseHandle(first);
    return false;
  }
  FileIdentity x;
  FileIdentity y;
  const bool known = identity_of(first, x) && identity_of(second, y);
  CloseHandle(first);
  CloseHandle(second);
  return known && x.volume == y.volume && std::memcmp(x.id, y.id, sizeof x.id) == 0;
}

bool same_file_name(const std::string& a, const std::string& b) {
  const std::wstring x = to_utf16(a);
  const std::wstring y = to_utf16(b);
  // Bytes that are no UTF-8 all turn into U+FFFD; such names are compared byte by byte.
  if (to_utf8(x) != a || to_utf8(y) != b) return a == b;
  if (x.size() > static_cast<std::size_t>(INT_MAX) ||
      y.size() > static_cast<std::size_t>(INT_MAX)) {
    return a == b;
  }
  // As NTFS compares names: ordinal, each character upper-cased by the system's table.
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace reelfix::platform
