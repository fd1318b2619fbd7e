// A run that reports itself to its caller as it goes (as the web page's does): each movie as
// soon as it is complete, and the position. The web page's run has one thread and can start no
// other: a run without threads starts none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "prep/front_end.h"
#include "tests/camera_file_check.h"
#include "tests/ffmpeg_tools.h"
#include "tests/prep_program_support.h"

namespace reelfix::testing::prep_program {
namespace {

struct Told {
  std::string name;
  std::uint32_t seconds = 0;
  std::uint64_t size = 0;
  std::uint64_t size_on_disk = 0;
  std::string layout;  // the layout check's finding on the file at the time
};

// The threads of this process now.
std::size_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

Bytes file_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PrepRunHooks, EachMovieIsToldCompleteAndMayBeTakenAway) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string input = make_input(dir, "long.mkv",
                                       "-f lavfi -i testsrc2=size=64x48:rate=15:d=182 "
                                       "-f lavfi -i sine=r=11025:d=182 -c:v mpeg4 -c:a pcm_s16le");
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "on one thread");
    std::vector<Told> told;
    std::vector<std::pair<double, std::optional<double>>> positions;
    const std::size_t threads_before = thread_count();
    std::size_t most_threads = threads_before;
    prep::RunHooks hooks;
    hooks.movie_finished = [&told](const prep::FinishedMovie& movie) {
      const Bytes bytes = file_bytes(movie.name);
      told.push_back(
          {movie.name, movie.seconds, movie.size, bytes.size(), check_camera_file(bytes)});
      // As the page does: the movie leaves the run's file system at once.
      std::remove(movie.name.c_str());
    };
    hooks.moved = [&](double position, std::optional<double> total) {
      positions.emplace_back(position, total);
      most_threads = std::max(most_threads, thread_count());
    };
    std::string output;
    std::string error;
    Console console;
    console.output = [&output](std::string_view text) { return output.append(text), true; };
    console.error = [&error](std::string_view text) { return error.append(text), true; };
    const std::string first = dir.path("CLIP0001.AVI");
    const ExitStatus status = prep::run_reelprep({"reelprep", input, first}, console, false,
                                                 platform::local_time_now, threaded, hooks);
    flush(console);
    ASSERT_EQ(status, ExitStatus::kCompleted) << error;

    ASSERT_EQ(told.size(), 2u);
    const std::pair<std::string, std::uint32_t> expected[] = {{first, 180},
                                                              {dir.path("CLIP0002.AVI"), 2}};
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].name, expected[i].first);
      EXPECT_EQ(told[i].seconds, expected[i].second);
      EXPECT_EQ(told[i].size, told[i].size_on_disk);
      EXPECT_EQ(told[i].layout, "");
    }
    // The run still names what it made, though the files were taken away.
    EXPECT_NE(output.find("Wrote 2 seconds to '" + dir.path("CLIP0002.AVI") + "'"),
              std::string::npos)
        << output;

    if (threaded) {
      EXPECT_GT(most_threads, threads_before);
    } else {
      EXPECT_EQ(most_threads, threads_before);
    }

    ASSERT_FALSE(positions.empty());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      ASSERT_TRUE(positions[i].second.has_value());
      EXPECT_NEAR(*positions[i].second, 182, 0.5);
      EXPECT_LE(positions[i].first, 182);
      if (i > 0) {
        EXPECT_GE(positions[i].first, positions[i - 1].first);
      }
    }
  }
}

}  // namespace
}  // namespace reelfix::testing::prep_program
