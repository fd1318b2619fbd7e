// Files as the conversion needs them from the operating system: a source opened for reading
// while others may read and write it, a destination written under a temporary name beside its
// final name and put in place only when it is complete, positioned reads and writes, lengths,
// and the identity of two names. Every call that can fail on an open file throws FileError;
// opening and creating report failure through their result instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace reelfix::platform {

// A system call on an open file failed: a failure of kind kSystem whose step is what was
// attempted ("reading", "writing"...), with the file's name as the user gave it and the
// system's reason in words.
struct FileError : Failure {
  FileError(std::string step, std::string file, std::string reason);
};

// An open file, or none. `native` is a descriptor on POSIX and a HANDLE on Windows.
struct FileHandle {
  std::intptr_t native = -1;  // -1 while closed
  std::string name;           // the name used in messages (the user's name, never a temp name)
};

bool is_open(const FileHandle& file);

// Opens an existing file read-only; others may read and write it meanwhile. False when the
// file is missing, is no regular file (a directory, a pipe, a device), or may not be read;
// `reason` then says why in the system's words.
bool open_for_reading(FileHandle& file, const std::string& name, std::string& reason);

// Reads up to n bytes at offset. Returns the number read: fewer at the end of the file and 0 at
// or behind it, which is no error.
std::size_t read_at(FileHandle& file, std::uint64_t offset, void* buffer, std::size_t n);

// Writes all n bytes at offset, extending the file; a gap behind the old end reads as zeros.
// A write the system completes only in part (disk full, file size limit) throws.
void write_at(FileHandle& file, std::uint64_t offset, const void* buffer, std::size_t n);

// Bytes somewhere in memory, to be written with others in one gather.
struct ByteRange {
  const void* data;
  std::size_t size;
};

// Whether write_gather_at hands many ranges to the system in one call (POSIX pwritev). Where
// it does not (Windows), a caller does better to copy small pieces into one buffer itself.
#ifdef _WIN32
inline constexpr bool kWritesGathered = false;
#else
inline constexpr bool kWritesGathered = true;
#endif

// Writes the ranges one after the other from offset, all their bytes, as write_at does.
void write_gather_at(FileHandle& file, std::uint64_t offset, const ByteRange* ranges,
                     std::size_t count);

// Sets aside room on the disk for the first n bytes of the file without changing its length,
// so that the writes that follow need not find room block by block. False, and nothing done,
// where the file system cannot; a full disk (or quota) throws, at once rather than in the
// middle of the writes.
bool preallocate(FileHandle& file, std::uint64_t n);

// Makes the file n bytes long, releasing room set aside behind its end.
void set_length(FileHandle& file, std::uint64_t n);

std::uint64_t file_length(FileHandle& file);

// Hands the file's bytes to the disk and waits until they are there, so that a card pulled out
// right after keeps them (fsync; FlushFileBuffers). Nothing where files live in memory (the
// browser).
void flush_to_disk(FileHandle& file);

// Closes the file if one is open. The handle is closed afterwards even when the system
// reports a failure, which then throws.
void close_file(FileHandle& file);

// Creates a new, empty file with a unique name in the directory of dest_name, exclusively, for
// writing; `file.name` is set to dest_name for messages and temp_path to the new file's path.
// False when dest_name is a directory or an existing file that may not be written, or the
// temporary file cannot be made (missing directory, no permission); `reason` then says why in
// the system's words. While the file exists, a terminating signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT and the others a process may catch) or a console break removes it before the
// process ends; up to four such files at once.
//
// Until replace_with_temporary or remove_temporary, also after close_file, the file is held so
// that no other run takes it for stale: on POSIX systems by an exclusive flock on the file's
// open description, which this layer keeps a second descriptor of; on Windows by a duplicate of
// its handle, whose share mode refuses another exclusive opening. A kill that no handler sees
// (SIGKILL, a power cut) leaves the file behind, but its hold ends with the process. So before
// it makes a new one, create_temporary_beside removes the temporary files that no one holds
// any more from dest_name's directory: regular files whose names is_temporary_name matches,
// whichever movie they were for (a killed run may have been making a later movie than any
// run makes since, and on a camera's card room is short). Links, directories and files it
// cannot open or remove stay, quietly.
bool create_temporary_beside(const std::string& dest_name, FileHandle& file, std::string& temp_path,
                             std::string& reason);

// The longest file name (one part of a path) and the longest path, in bytes, that the system
// takes. Windows counts UTF-16 units, of which a name has never more than it has UTF-8 bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
#ifdef _WIN32
// A path's long form (platform/utf16_win32.h): 32767 units, without the terminating zero and
// its "\\?\UNC\" in front.
inline constexpr std::size_t kMaxPathBytes = 32767 - 1 - 8;
#else
inline constexpr std::size_t kMaxPathBytes = 4095;  // Linux's PATH_MAX, without the zero
#endif

// A name for a temporary file beside dest_name, in its directory: dest_name followed by
// ".reelfix-", eight random letters and digits, and ".tmp". Where that would be longer than
// a name or a path may be, the part taken from the destination's own name is cut short (at a
// character's boundary). Not yet taken, most likely.
std::string temporary_name_beside(const std::string& dest_name);

// True when file_name, a name without a directory, is one that temporary_name_beside gives for
// some destination: it ends in ".reelfix-", eight small letters or digits, and ".tmp".
bool is_temporary_name(const std::string& file_name);

// Where the last part of a path, the file's own name, begins: behind the last '/' on POSIX
// systems; behind the last '/', '\' or a drive's ':' on Windows; 0 for a name alone.
std::size_t file_name_start(const std::string& path);

// The directory of a path as it is written, up to and with its last separator; empty for a
// name alone.
std::string directory_part(const std::string& path);

// The names in a folder (without "." and ".."), in the order the system gives them; an empty
// folder name is the current folder. False, with the system's reason in `reason`, when the
// folder cannot be read.
bool list_folder(const std::string& folder, std::vector<std::string>& names, std::string& reason);

// One name in a folder, with what a listing tells of it without opening it.
struct FolderEntry {
  std::string name;
  bool folder = false;        // a folder (through a link too); anything else is not
  std::int64_t modified = 0;  // when it was last written, in seconds since 1970 (UTC); 0: unknown
};

// The names in a folder with their kinds and times, as list_folder gives the names. A name
// that cannot be looked at (a broken link) is listed as no folder, of unknown time.
bool list_folder_entries(const std::string& folder, std::vector<FolderEntry>& entries,
                         std::string& reason);

// The name inside a folder: joined by the platform's separator ('\' on Windows, '/' elsewhere)
// unless the folder ends in one (or in a drive's ':'); the name alone for an empty folder.
std::string path_inside(const std::string& folder, const std::string& name);

// True when the folder is the top of a camera card's kind of file system (FAT or exFAT, as
// cameras format them): a drive such as E:\ or /media/me/CARD, even before it holds DCIM.
// False for any other folder, and where the system does not say (the browser).
bool is_card_drive(const std::string& folder);

// The tops of the removable drives that hold a DCIM folder (E:\), as a camera's card shows in
// a card reader; in the order of their letters. None where the system has no such drives to
// tell (POSIX systems mount cards where their users choose; the browser).
std::vector<std::string> removable_drives_with_dcim();

// Makes a folder; true as well when one is there already. False, with the system's reason,
// when it cannot be made (a file of its name, a read-only card, no folder to make it in).
bool make_folder(const std::string& name, std::string& reason);

// The absolute form of a name that exists, "." and ".." resolved (and links, on POSIX
// systems), without a separator at its end unless it is a root ("/", or E:\ on Windows). False,
// with the system's reason, when it cannot be found.
bool full_path(const std::string& name, std::string& full, std::string& reason);

// Puts the closed temporary file in place of dest_name in one step, replacing a file of that
// name, and waits until the new name is on the disk (the folder flushed; a move written
// through), so that a file flushed before (flush_to_disk) is there under its name. Throws
// FileError naming dest_name when the system refuses.
void replace_with_temporary(const std::string& temp_path, const std::string& dest_name);

// Removes a temporary file; never throws. Also ends its removal on interruption.
void remove_temporary(const std::string& temp_path) noexcept;

// A text for standard error when an interruption removes the temporary files, just before the
// process ends (what was completed, for instance); empty for none, as at the start. At most
// 8192 bytes of it are kept.
void set_interruption_note(const std::string& text);

// Takes the interruptions (the signals and console events create_temporary_beside names) from
// now on rather than from the first temporary file, so that one that comes before any file is
// made leaves the note too. The process still ends as interrupted.
void catch_interruptions();

// True when something stands at the name: a file, a directory, a link (even a broken one).
bool name_exists(const std::string& name);

// True when the name leads to a directory (through links too).
bool is_folder(const std::string& name);

// True when both names denote one existing file (a link, another path to it).
bool same_existing_file(const std::string& a, const std::string& b);

// True when the two names are one name as the platform compares file names: byte for byte on
// POSIX systems, where whether case matters is the file system's affair (same_existing_file
// asks it); without regard to case on Windows, as NTFS and FAT compare names.
bool same_file_name(const std::string& a, const std::string& b);

// True when the two names lead to one file: they are one name (same_file_name), or two names
// of one existing file (same_existing_file).
bool same_file(const std::string& a, const std::string& b);

// The reason given when a name that must be a regular file is something else.
inline constexpr char kNotARegularFile[] = "Not a regular file";

}  // namespace reelfix::platform
