// What the two layers on POSIX calls share, the systems' own (file_posix.cpp) and the browser's
// (file_browser.cpp): the system's reasons in words, and the check of a destination before a
// temporary file is made for it. Their shared functions of platform/file.h (opening for
// reading, lengths, closing, the names) are in file_posix_common.cpp.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/file.h"

namespace reelfix::platform {

// The system's words for an errno value.
std::string reason_of(int error);

// Why a name that must lead to a regular file does not: what it is instead.
std::string kind_of(const struct stat& info);

inline int descriptor(const FileHandle& file) { return static_cast<int>(file.native); }

// True when dest_name may be replaced by a new file: nothing is there, or a regular file this
// process may write. `mode` is then the new file's: an existing file's permissions, else left
// as it is (narrowed by the umask, as for any new file). False, with the reason, otherwise.
bool may_replace(const std::string& dest_name, mode_t& mode, std::string& reason);

}  // namespace reelfix::platform
