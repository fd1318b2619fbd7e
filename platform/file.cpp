// The parts of the file layer that need no system call, shared by both platforms.
#include "platform/file.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace reelfix::platform {

FileError::FileError(std::string step, std::string file, std::string reason)
    : Failure(FailureKind::kSystem, std::move(step), std::move(file), std::move(reason)) {}

bool same_file(const std::string& a, const std::string& b) {
  return same_file_name(a, b) || same_existing_file(a, b);
}

namespace {

constexpr char kTemporaryInfix[] = ".reelfix-";  // then the random part
constexpr std::size_t kRandomLetters = 8;
constexpr char kTemporaryEnding[] = ".tmp";
constexpr std::size_t kSuffixBytes =
    sizeof kTemporaryInfix - 1 + kRandomLetters + sizeof kTemporaryEnding - 1;

bool is_random_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// What a temporary name beside dest_name takes from the destination's own name: all of it, or
// as much as leaves room for the suffix within the limits of a name and a path. It depends on
// dest_name alone, so the temporary files of one destination all begin alike.
std::string temporary_name_stem(const std::string& dest_name) {
  const std::size_t base_start = file_name_start(dest_name);
  const std::size_t base_size = dest_name.size() - base_start;
  const std::size_t used = base_start + kSuffixBytes;
  const std::size_t room = std::min(kMaxNameBytes - std::min(kMaxNameBytes, kSuffixBytes),
                                    kMaxPathBytes - std::min(kMaxPathBytes, used));
  std::size_t keep = std::min(base_size, room);
  // Not inside a character: UTF-8 continuation bytes are 10xxxxxx.
  while (keep > 0 && keep < base_size &&
         (static_cast<unsigned char>(dest_name[base_start + keep]) & 0xC0) == 0x80) {
    --keep;
  }
  return dest_name.substr(base_start, keep);
}

}  // namespace

std::size_t file_name_start(const std::string& path) {
#ifdef _WIN32
  const std::size_t split = path.find_last_of("/\\:");
#else
  const std::size_t split = path.find_last_of('/');
#endif
  return split == std::string::npos ? 0 : split + 1;
}

std::string temporary_name_beside(const std::string& dest_name) {
  static std::mt19937_64 generator{
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix = kTemporaryInfix;
  for (std::size_t i = 0; i < kRandomLetters; ++i) {
    suffix += kLetters[generator() % (sizeof kLetters - 1)];
  }
  suffix += kTemporaryEnding;
  return directory_part(dest_name) + temporary_name_stem(dest_name) + suffix;
}

std::string path_inside(const std::string& folder, const std::string& name) {
  if (folder.empty() || file_name_start(folder) == folder.size()) return folder + name;
#ifdef _WIN32
  return folder + "\\" + name;
#else
  return folder + "/" + name;
#endif
}

std::string directory_part(const std::string& path) {
  return path.substr(0, file_name_start(path));
}

bool is_temporary_name(const std::string& file_name) {
  if (file_name.size() < kSuffixBytes) return false;
  const std::size_t stem_size = file_name.size() - kSuffixBytes;
  const std::size_t infix = sizeof kTemporaryInfix - 1;
  const char* random = file_name.data() + stem_size + infix;
  return file_name.compare(stem_size, infix, kTemporaryInfix) == 0 &&
         std::all_of(random, random + kRandomLetters, is_random_letter) &&
         file_name.compare(stem_size + infix + kRandomLetters, std::string::npos,
                           kTemporaryEnding) == 0;
}

}  // namespace reelfix::platform
