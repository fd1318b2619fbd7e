// reelprep on inputs shaped as real files are, made with the FFmpeg command line and, where
// FFmpeg writes no such file, patched byte by byte as other tools write them: the status each
// ends with and the line it gives. Run in the sanitizer builds too, where a value that C++ may
// not hold stops the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/ffmpeg_tools.h"
#include "tests/prep_program_support.h"
#include "tests/test_support.h"

namespace reelfix::testing::prep_program {
namespace {

// Where `text` first stands in `bytes`; fails the test when it is not there.
std::size_t find_bytes(const Bytes& bytes, const std::string& text) {
  const Bytes wanted(text.begin(), text.end());
  const auto at = std::search(bytes.begin(), bytes.end(), wanted.begin(), wanted.end());
  EXPECT_NE(at, bytes.end()) << "no " << text.size() << " bytes looked for";
  return static_cast<std::size_t>(at - bytes.begin());
}

// A file made with the FFmpeg command line from `arguments`, then changed by `patch`.
std::string patched_input(const TempDir& dir, const std::string& name, const std::string& arguments,
                          const std::function<void(Bytes&)>& patch) {
  const std::string made = make_input(dir, "made-" + name, arguments);
  Bytes bytes = read_file(made);
  patch(bytes);
  std::filesystem::remove(file_path(made));
  write_file(dir.path(name), bytes);
  return dir.path(name);
}

// A Matroska file whose Colour element gives primaries and transfer outside FFmpeg's
// enumerations (200 and 255, where they end at 22 and 18), as one flipped byte makes them.
std::string colours_out_of_range(const TempDir& dir) {
  return patched_input(dir, "colours.mkv",
                       "-f lavfi -i testsrc2=s=320x240:r=25 -t 1 -c:v mpeg4 "
                       "-color_primaries bt709 -color_trc bt709 -colorspace bt709",
                       [](Bytes& mkv) {
                         mkv[find_bytes(mkv, "\x55\xBB\x81") + 3] = 200;  // Primaries
                         mkv[find_bytes(mkv, "\x55\xBA\x81") + 3] = 255;  // TransferCharacteristics
                       });
}

struct Case {
  const char* what;
  std::function<std::string(const TempDir&)> make;  // the input's path
  int status;
  // The line it must give, without its end: "{input}" and "{movie}" stand for the names. A
  // line that begins with "Wrote" is on standard output, any other on standard error.
  std::string line;
  int seconds = 0;  // of the movie, for status 0
};

TEST(PrepRealInputs, EachEndsWithItsStatusAndItsLine) {
  REQUIRE_FFMPEG();
  const Case cases[] = {
      {"colours outside FFmpeg's enumerations", colours_out_of_range, 0,
       "Wrote 1 second to '{movie}': ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input = c.make(dir);
    const std::string movie = dir.path("CLIP0001.AVI");
    std::string line = c.line;
    for (const auto& [name, value] : {std::pair{"{input}", input}, std::pair{"{movie}", movie}}) {
      for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name)) {
        line.replace(at, std::string(name).size(), value);
      }
    }
    const ProgramRun run = run_reelprep({input, movie});
    EXPECT_EQ(run.status, c.status) << run.error;
    const bool result = line.rfind("Wrote ", 0) == 0;
    const std::string& text = result ? run.output : run.error;
    EXPECT_NE(text.find(result ? line : line + "\n"), std::string::npos) << text;
    if (c.status == 0) {
      expect_camera_movie(movie, c.seconds, dir);
    } else {
      EXPECT_EQ(run.output, "");
      EXPECT_FALSE(std::filesystem::exists(file_path(movie)));
    }
  }
}

}  // namespace
}  // namespace reelfix::testing::prep_program
