// reelprep on inputs that lie or break: lengths a file cannot back, clocks that jump, numbers
// that ask for impossible memory, streams without timestamps, a file cut while it is read. Each
// runs as a child under a limit on its memory and its time, set generously: a run that plans
// for a claimed length or fills a jump takes far more of either.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "convert/camera_layout.h"
#include "tests/camera_file_check.h"
#include "tests/child_process.h"
#include "tests/ffmpeg_tools.h"
#include "tests/prep_program_support.h"

namespace reelfix {
namespace {

using testing::Bytes;
using testing::TempDir;
using namespace testing::prep_program;

// The first `tag` in `bytes` at or after `from`; fails the test when there is none.
std::size_t find(const Bytes& bytes, const std::string& text, std::size_t from = 0) {
  const Bytes tag(text.begin(), text.end());
  const auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                              tag.begin(), tag.end());
  EXPECT_NE(at, bytes.end()) << text;
  return static_cast<std::size_t>(at - bytes.begin());
}

void put_big_endian(Bytes& bytes, std::size_t at, std::uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i, value >>= 8) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
  }
}

std::uint64_t get_big_endian(const Bytes& bytes, std::size_t at, int n) {
  std::uint64_t value = 0;
  for (int i = 0; i < n; ++i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Matroska's Duration element (0x4489, an 8-byte float in milliseconds) set to `ms`.
void claim_duration(Bytes& mkv, double ms) {
  const std::size_t at = find(mkv, std::string("\x44\x89\x88", 3));
  std::uint64_t bits = 0;
  std::memcpy(&bits, &ms, sizeof bits);
  put_big_endian(mkv, at + 3, bits, 8);
}

// The FLV tags' timestamps (24 bits and 8 more) moved ten hours on: the 100th video tag's
// alone, or from it on every tag's.
void jump_flv_clock(Bytes& flv, bool from_then_on) {
  std::size_t at = get_big_endian(flv, 5, 4) + 4;
  int video_tags = 0;
  while (at + 11 <= flv.size()) {
    const int type = flv[at] & 0x1F;
    const std::size_t size = get_big_endian(flv, at + 1, 3);
    if (type == 9) ++video_tags;
    if ((type == 8 || type == 9) && (video_tags == 100 || (from_then_on && video_tags > 100))) {
      const std::uint64_t time =
          (get_big_endian(flv, at + 4, 3) | std::uint64_t{flv[at + 7]} << 24) + 36'000'000;
      put_big_endian(flv, at + 4, time & 0xFFFFFF, 3);
      flv[at + 7] = static_cast<std::uint8_t>(time >> 24);
    }
    at += 11 + size + 4;
  }
}

// The 100th video PES of an MPEG-TS file (stream 0xE0) moved ten hours on, in both its
// timestamps (33 bits in five bytes, marker bits kept); or from the 100th on the first that has
// both, in its presentation time alone.
void jump_ts_packet(Bytes& ts, bool presentation_alone) {
  int pes = 0;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const std::uint8_t* packet = ts.data() + at;
    if (packet[0] != 0x47 || (packet[1] & 0x40) == 0 || (packet[3] & 0x10) == 0) continue;
    std::size_t start = 4 + ((packet[3] & 0x20) != 0 ? 1 + packet[4] : 0);
    if (std::memcmp(packet + start, "\0\0\1\xE0", 4) != 0 || ++pes < 100) continue;
    const bool both = (packet[start + 7] & 0x40) != 0;  // PTS, and DTS when there
    if (presentation_alone && !both) continue;
    const int count = both && !presentation_alone ? 2 : 1;
    for (int i = 0; i < count; ++i) {
      const std::size_t field = at + start + 9 + 5 * static_cast<std::size_t>(i);
      const std::uint64_t bytes = get_big_endian(ts, field, 5);
      std::uint64_t time =
          (bytes >> 33 & 7) << 30 | (bytes >> 17 & 0x7FFF) << 15 | (bytes >> 1 & 0x7FFF);
      time = (time + 36'000ULL * 90'000) & ((1ULL << 33) - 1);
      const std::uint64_t marked = (bytes & 0xF100010001ULL) | (time >> 30) << 33 |
                                   (time >> 15 & 0x7FFF) << 17 | (time & 0x7FFF) << 1;
      put_big_endian(ts, field, marked, 5);
    }
    return;
  }
  ADD_FAILURE() << "no 100th video PES";
}

// A run of reelprep under the limits: 256 MiB of data (not under the sanitizers, whose shadow
// memory no such limit allows) and 30 seconds.
testing::ChildEnd run_limited(const std::vector<std::string>& arguments) {
  testing::ChildOptions options;
  if (!testing::kAddressSanitizerBuild && !testing::kThreadSanitizerBuild) {
    options.data_limit = std::uint64_t{256} << 20;
  }
  options.timeout_seconds = 30;
  testing::Child child = testing::start_program(REELPREP_EXECUTABLE, arguments, options);
  return testing::finish(child);
}

TEST(PrepHostileInput, LiesAndDamageEndWithWhatTheFileHolds) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string clip =
      "-f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine -t 6 "
      "-c:v libx264 -preset ultrafast -bf 0 -g 25 ";
  Bytes mkv = testing::read_file(make_input(dir, "clip.mkv", clip + "-c:a aac"));
  claim_duration(mkv, 1e12);  // 31 years
  testing::write_file(dir.path("lying.mkv"), mkv);
  Bytes flv = testing::read_file(make_input(dir, "clip.flv", clip + "-c:a aac"));
  Bytes jumping = flv;
  jump_flv_clock(jumping, false);
  testing::write_file(dir.path("one-jump.flv"), jumping);
  jump_flv_clock(flv, true);
  testing::write_file(dir.path("clock-jump.flv"), flv);
  Bytes ts = testing::read_file(make_input(dir, "clip.ts", clip + "-c:a aac"));
  jump_ts_packet(ts, false);
  testing::write_file(dir.path("one-jump.ts"), ts);
  // With B pictures, whose packets carry both times.
  ts = testing::read_file(make_input(
      dir, "b.ts",
      "-f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine -t 6 -c:v libx264 -c:a aac"));
  jump_ts_packet(ts, true);
  testing::write_file(dir.path("presentation-jump.ts"), ts);
  Bytes mp4 = testing::read_file(make_input(dir, "clip.mp4", clip + "-c:a aac"));
  put_big_endian(mp4, find(mp4, "stco") + 8, 0xFFFFFFF0, 4);  // entries of 8 bytes: 32 GiB
  testing::write_file(dir.path("huge-table.mp4"), mp4);
  const std::string raw = "-f lavfi -i testsrc2=s=320x240:r=25 -t 6 -preset ultrafast ";
  make_input(dir, "raw.h264", raw + "-c:v libx264 -f h264");
  make_input(dir, "raw.hevc", raw + "-c:v libx265 -f hevc");
  for (const char* made : {"clip.mkv", "clip.flv", "clip.ts", "b.ts", "clip.mp4"}) {
    std::filesystem::remove(testing::file_path(dir.path(made)));
  }

  const std::string jump_warning =
      "' jumps ahead by 10:00:00 at 0:03, further than the input "
      "is long; the gap was closed up.\n";
  struct Case {
    std::string input;
    int status;
    std::string message;  // "Wrote ..." on standard output, any other line on standard error
  };
  const Case cases[] = {
      {"lying.mkv", 0, "Wrote 6 seconds to '"},
      {"one-jump.flv", 0, jump_warning},
      {"clock-jump.flv", 0, jump_warning},
      {"one-jump.ts", 0, jump_warning},
      {"presentation-jump.ts", 0, jump_warning},
      {"huge-table.mp4", 3,
       "failed: the file is damaged (its numbers ask for more memory than there is)\n"},
      {"raw.h264", 0, "Wrote 6 seconds to '"},
      {"raw.hevc", 0, "Wrote 6 seconds to '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string movie = dir.path("CLIP0001.AVI");
    testing::ChildEnd end = run_limited({"-y", dir.path(c.input), movie});
    ASSERT_TRUE(end.exited) << "signal " << end.signal << ": " << end.error;
    EXPECT_EQ(end.status, c.status) << end.error;
    const std::string& text = c.message.rfind("Wrote ", 0) == 0 ? end.output : end.error;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    if (c.status == 0) {
      // The movie holds the clip's six seconds, not a repeated picture for the jump's hours.
      expect_camera_movie(movie, 6, dir);
      const std::vector<Bytes> frames = pictures(dir, movie);
      ASSERT_EQ(frames.size(), 90u);
      EXPECT_NE(frames[60], frames[89]);
      std::filesystem::remove(testing::file_path(movie));
    }
    EXPECT_FALSE(std::filesystem::exists(testing::file_path(dir.path("CLIP0002.AVI"))));
  }
}

TEST(PrepHostileInput, AnInputCutWhileItIsReadKeepsTheMoviesAndSaysSo) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string input =
      make_input(dir, "long.mp4",
                 "-f lavfi -i testsrc2=s=640x480:r=30 -f lavfi -i sine -t 40 -c:v libx264 "
                 "-preset ultrafast -c:a aac");
  TempDir movies;
  const std::string movie = movies.path("camera.avi");
  testing::Child child = testing::start_program(REELPREP_EXECUTABLE, {input, movie});
  // Cut to a fifth once the first picture is made: its temporary file is there.
  testing::wait_until(
      child, [&movies] { return !movies.names().empty(); }, 20);
  ASSERT_EQ(truncate(input.c_str(),
                     static_cast<off_t>(std::filesystem::file_size(testing::file_path(input)) / 5)),
            0);
  testing::ChildEnd end = testing::finish(child);
  ASSERT_TRUE(end.exited) << end.error;
  EXPECT_EQ(end.status, 4);
  EXPECT_NE(end.error.find("Error: reading '" + input +
                           "' failed: the file became shorter during the conversion\n"),
            std::string::npos)
      << end.error;
  EXPECT_NE(end.error.find("Warning: the input '" + input + "' ended at 0:"), std::string::npos)
      << end.error;
  EXPECT_NE(end.error.find(" of 0:40; the movies hold what it had.\n"), std::string::npos)
      << end.error;
  // What was read is a movie, complete.
  EXPECT_EQ(testing::check_camera_file(testing::read_file(movie)), "");
  EXPECT_EQ(movies.names(), std::vector<std::string>{"camera.avi"});
}

}  // namespace
}  // namespace reelfix

#endif  // _WIN32
