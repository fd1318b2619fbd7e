/*
 * Implements the helpers the tests share: scratch directories with unique random names that are
 * removed on destruction, a deeply nested folder on Windows, a console that keeps its text, a
 * pinned clock, whole conversions run in this process, and external programs run through the
 * system shell. convert_bytes ties several of these together. It writes the source into a TempDir,
 * runs the front end with a CapturedConsole and pinned_time, flushes, and then copies out the
 * status, the text, the destination's bytes and the directory's names before the directory is
 * removed. run_program builds one shell command line with quoted arguments, redirecting both
 * streams into files in a second TempDir, and reads those files back once the command returns. The
 * remaining helpers pick bytes out of a destination or build the header area the tests expect.
 */
#include "tests/test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "convert/little_endian.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include "platform/file.h"
#include "platform/utf16_win32.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace reelfix::testing {

// A function-local static, so every caller shares the same string, and each failed open overwrites
// it.
std::string& ignored_reason() {
  static std::string reason;
  return reason;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device random;
  fs::path base = fs::temp_directory_path();
  // Retries until create_directory reports a directory it made itself. The process-wide counter
  // keeps names apart even if the random device repeats a number.
  for (;;) {
    fs::path candidate =
        base / ("reelfix-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    if (fs::create_directory(candidate)) {
      root_ = path_text(candidate);
      return;
    }
  }
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a directory that cannot be removed
  // is simply left behind.
  std::error_code ignored;
  fs::remove_all(file_path(root_), ignored);
}

std::string TempDir::path(const std::string& name) const {
  return path_text(file_path(root_) / file_path(name));
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> result;
  for (const auto& entry : fs::directory_iterator(file_path(root_))) {
    result.push_back(path_text(entry.path().filename()));
  }
  // Sorted so tests can compare against a fixed vector whatever order the directory is iterated
  // in.
  std::sort(result.begin(), result.end());
  return result;
}

#ifdef _WIN32
DeepFolder::DeepFolder(const TempDir& dir, std::size_t length) {
  std::string folder = dir.root();
  // Each pass adds 101 characters. For a 40-character root and a length of 250 the path grows to
  // 141, 242 and 343, making three folders.
  while (folder.size() < length) {
    folder += "\\" + std::string(100, 'd');
    if (!CreateDirectoryW(platform::to_system_path(folder).c_str(), nullptr)) {
      throw std::runtime_error("cannot make a folder " + std::to_string(folder.size()) + " long");
    }
    folders_.push_back(folder);
  }
}

DeepFolder::~DeepFolder() {
  // Files are deleted first and folders innermost first, because RemoveDirectoryW removes only
  // empty folders.
  for (const std::string& name : names()) DeleteFileW(platform::to_system_path(path(name)).c_str());
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
    RemoveDirectoryW(platform::to_system_path(*folder).c_str());
  }
}

std::string DeepFolder::path(const std::string& name) const {
  return folders_.back() + "\\" + name;
}

std::vector<std::string> DeepFolder::names() const {
  std::vector<std::string> found;
  platform::list_folder(folders_.back(), found, ignored_reason());
  std::sort(found.begin(), found.end());
  return found;
}

void DeepFolder::copy_in(const std::string& from, const std::string& name) const {
  if (!CopyFileW(platform::to_system_path(from).c_str(),
                 platform::to_system_path(path(name)).c_str(), FALSE)) {
    throw std::runtime_error("cannot copy " + from + " into the deep folder");
  }
}

Bytes DeepFolder::read(const std::string& name) const {
  platform::FileHandle file;
  if (!platform::open_for_reading(file, path(name), ignored_reason())) {
    throw std::runtime_error("cannot read " + name + " in the deep folder");
  }
  Bytes bytes(platform::file_length(file));
  // Trimmed to the count actually read, so a short read yields fewer bytes rather than trailing
  // zeros.
  bytes.resize(platform::read_at(file, 0, bytes.data(), bytes.size()));
  platform::close_file(file);
  return bytes;
}
#endif

CapturedConsole::CapturedConsole() {
  // The handlers capture this, so they write into the object that built them; only output counts
  // hand-offs in `handed`.
  console.output = [this](std::string_view text) {
    output.append(text);
    ++handed;
    return true;
  };
  console.error = [this](std::string_view text) {
    error.append(text);
    return true;
  };
}

platform::LocalTime pinned_time() {
  platform::LocalTime t;
  t.weekday = 0;
  t.month = 11;
  t.day = 7;
  t.hour = 0;
  t.minute = 0;
  t.second = 0;
  t.year = 2025;
  return t;
}

Conversion convert_bytes(const Bytes& source) {
  TempDir dir;
  write_file(dir.path("in.avi"), source);
  CapturedConsole captured;
  Conversion result;
  result.status = run_front_end({"reelfix", dir.path("in.avi"), dir.path("out.avi")},
                                captured.console, pinned_time);
  // Held text reaches `output` and `error` only when handed on, so the flush must come before they
  // are copied.
  flush(captured.console);
  result.output = captured.output;
  result.error = captured.error;
  result.dest_exists = fs::exists(file_path(dir.path("out.avi")));
  // The destination is read into memory now, because `dir` and everything in it is removed when
  // this function returns.
  if (result.dest_exists) result.dest = read_file(dir.path("out.avi"));
  result.left_in_directory = dir.names();
  return result;
}

Bytes chunk_payload(const Bytes& dest, std::size_t i) {
  auto u32 = [&](std::size_t at) { return load_u32(dest.data() + at); };
  // The index starts 8 bytes (its id and size) past 2056 plus the value at 2052. For example, 1000
  // there puts the entries at 3064, and entry 2's offset field at 3064 + 32 + 8 = 3104.
  const std::size_t index = 2056 + u32(2052) + 8;
  // Each index entry is 16 bytes, and its field at +8 is the chunk's offset from 2056. The payload
  // follows the chunk's 8-byte id and size, and its length is the value at chunk + 4.
  const std::size_t chunk = 2056 + u32(index + i * 16 + 8);
  return Bytes(dest.begin() + static_cast<long>(chunk + 8),
               dest.begin() + static_cast<long>(chunk + 8 + u32(chunk + 4)));
}

Bytes without_date(Bytes bytes) {
  // A buffer shorter than 345 bytes is returned unchanged.
  if (bytes.size() >= 345) std::fill(bytes.begin() + 320, bytes.begin() + 345, 0);
  return bytes;
}

namespace {

std::string quote(const std::string& argument) {
#ifdef _WIN32
  // No Windows file name holds a double quote; inside quotes cmd.exe takes & | < > ^ literally.
  return "\"" + argument + "\"";
#else
  // Inside single quotes the POSIX shell takes everything literally, so each quote becomes '\''
  // (close, escaped quote, reopen). For example, it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : argument) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
#endif
}

}  // namespace

std::string read_text(const std::string& path) {
  // Binary mode keeps line endings as written; a file that cannot be opened yields an empty
  // string.
  std::ifstream in(file_path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ProgramRun run_reelfix(const std::vector<std::string>& arguments, const std::string& workdir) {
  return run_program(REELFIX_EXECUTABLE, arguments, workdir);
}

ProgramRun run_program(const std::string& executable, const std::vector<std::string>& arguments,
                       const std::string& workdir) {
  // Holds the two redirect files only until they are read below, then goes with its directory.
  TempDir streams;
  std::string command;
#ifdef _WIN32
  if (!workdir.empty()) command += "cd /d " + quote(workdir) + " && ";
  // cmd.exe takes a program path only with backslashes.
  std::string program = executable;
  std::replace(program.begin(), program.end(), '/', '\\');
  command += quote(program);
#else
  if (!workdir.empty()) command += "cd " + quote(workdir) + " && ";
  command += quote(executable);
#endif
  for (const std::string& argument : arguments) command += " " + quote(argument);
  command += " > " + quote(streams.path("out.txt")) + " 2> " + quote(streams.path("err.txt"));
#ifdef _WIN32
  command = "\"" + command + "\"";  // cmd.exe strips one pair of outer quotes
  // The narrow std::system() would pass the command in the ANSI code page.
  int raw = _wsystem(platform::to_utf16(command).c_str());
#else
  int raw = std::system(command.c_str());
#endif
  ProgramRun run;
#ifdef _WIN32
  run.status = raw;
#else
  // A run ended by a signal, or one that otherwise did not exit normally, reports -1, telling it
  // apart from any exit code.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  run.output = read_text(streams.path("out.txt"));
  run.error = read_text(streams.path("err.txt"));
  return run;
}

Bytes expected_header_area(const SourcePlan& plan) {
  // Starts all zero, so every field and gap not written below (such as 236..251, 345 and
  // 386..2047) stays zero.
  Bytes area(HEADER_AREA_SIZE, 0);
  auto u32 = [&](std::size_t at, std::uint32_t v) { store_u32(area.data() + at, v); };
  auto u16 = [&](std::size_t at, std::uint16_t v) { store_u16(area.data() + at, v); };
  auto id = [&](std::size_t at, const char* text) { std::copy(text, text + 4, area.begin() + at); };
  const AviFileHeader& m = plan.main_header;
  const AviStreamHeader& v = plan.video_header;
  const bminfo& f = plan.video_format;
  // clang-format off

  id(0, "RIFF");      u32(4, 0);      id(8, "AVI ");
  // The size counts from offset 20, so 20 + 326 = 346, where the INFO list begins.
  id(12, "LIST");     u32(16, 326);   id(20, "hdrl");
  id(24, "avih");     u32(28, 56);
  u32(32, 66666);                     // dwMicroSecPerFrame
  u32(36, 300000);                    // dwMaxBytesPerSec
  u32(40, m.dwPaddingGranularity);
  u32(44, 0x10010);                   // dwFlags
  u32(48, m.dwTotalFrames);           // patched at the end
  u32(52, m.dwInitialFrames);
  u32(56, m.dwStreams);
  u32(60, 25000);                     // dwSuggestedBufferSize
  u32(64, m.dwWidth);
  u32(68, m.dwHeight);
  for (int i = 0; i < 4; ++i) u32(72 + 4 * i, m.dwReserved[i]);
  // 96 + 116 = 212, where the audio stream's list starts.
  id(88, "LIST");     u32(92, 116);   id(96, "strl");
  id(100, "strh");    u32(104, 56);
  id(108, "vids");    id(112, "mjpg");
  u32(116, v.dwFlags);
  u16(120, 0);                        // wPriority
  u16(122, v.wLanguage);
  u32(124, v.dwInitialFrames);
  u32(128, 66666);                    // dwScale
  u32(132, 1000000);                  // dwRate
  u32(136, v.dwStart);
  u32(140, v.dwLength);               // patched at the end
  u32(144, v.dwSuggestedBufferSize);
  u32(148, v.dwQuality);
  u32(152, v.dwSampleSize);
  for (int i = 0; i < 4; ++i) u16(156 + 2 * i, static_cast<std::uint16_t>(v.rcFrame[i]));
  id(164, "strf");    u32(168, 40);
  u32(172, 40);                       // biSize
  u32(176, static_cast<std::uint32_t>(f.biWidth));
  u32(180, static_cast<std::uint32_t>(f.biHeight));
  u16(184, f.biPlanes);
  u16(186, f.biBitCount);
  id(188, "MJPG");
  u32(192, f.biSizeImage);
  u32(196, static_cast<std::uint32_t>(f.biXPelsPerMeter));
  u32(200, static_cast<std::uint32_t>(f.biYPelsPerMeter));
  u32(204, f.biClrUsed);
  u32(208, f.biClrImportant);
  // 220 + 92 = 312, where IDIT starts.
  id(212, "LIST");    u32(216, 92);   id(220, "strl");
  id(224, "strh");    u32(228, 56);
  id(232, "auds");                    // fccHandler, dwFlags, wPriority, wLanguage,
  u32(252, 1);                        //   dwInitialFrames 0; dwScale 1
  u32(256, 11024);                    // dwRate
  u32(264, plan.audio_header.dwLength);  // patched at the end
  u32(268, 11024);                    // dwSuggestedBufferSize
  u32(272, 10000);                    // dwQuality
  u32(276, 1);                        // dwSampleSize; rcFrame 0
  id(288, "strf");    u32(292, 16);
  u16(296, 1);        u16(298, 1);    // PCM, mono
  u32(300, 11024);    u32(304, 11024);
  u16(308, 1);        u16(310, 8);    // nBlockAlign, wBitsPerSample
  // 320 + 26 = 346; the 25-byte text leaves byte 345 zero.
  id(312, "IDIT");    u32(316, 26);
  std::copy(kPinnedDateText, kPinnedDateText + 25, area.begin() + 320);  // 345: zero
  // 354 + 24 = 378, where JUNK starts.
  id(346, "LIST");    u32(350, 24);   id(354, "INFO");
  id(358, "ISFT");    u32(362, 12);
  std::copy_n("CanonMVI01", 10, area.begin() + 366);                     // 376, 377: zero
  // 386 + 1662 = 2048, the end of the header area.
  id(378, "JUNK");    u32(382, 1662);  // 386..2047: zero
  // clang-format on
  return area;
}

}  // namespace reelfix::testing
