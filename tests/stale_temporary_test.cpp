// The temporary files killed runs of reelprep leave beside their movies: the next run that makes
// a movie in the folder removes them, whichever movie they were for, but not the file of a run
// that is still alive (stopped here, so that it stays in the middle of its movie), nor anything
// else in the folder. POSIX only: the runs are child processes ended by signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/ffmpeg_tools.h"
#include "tests/prep_program_support.h"
#include "tests/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/child_process.h"
#endif

namespace reelfix {
namespace {

#ifndef _WIN32

using testing::Bytes;
using testing::TempDir;
using namespace testing::prep_program;

// The temporary files of dir/camera.avi.
std::vector<std::string> movie_temporaries(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.names()) {
    const bool temporary =
        name.size() == 31 && name.rfind("camera.avi.reelfix-", 0) == 0 && name.substr(27) == ".tmp";
    if (temporary) found.push_back(name);
  }
  return found;
}

// How many of dir/camera.avi's temporary files a run holds against removal: their lock cannot
// be taken.
std::size_t held_temporaries(const TempDir& dir) {
  std::size_t held = 0;
  for (const std::string& name : movie_temporaries(dir)) {
    const int fd = ::open(dir.path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) ++held;
    ::close(fd);
  }
  return held;
}

// Starts reelprep on `input` for dir/camera.avi and waits until it holds its temporary file,
// beside the `before` held ones. A file that is merely there is not enough: a run stopped
// between creating its file and locking it leaves it to the next run as stale.
testing::Child start_movie(const std::string& input, const TempDir& dir, std::size_t before) {
  testing::Child child =
      testing::start_program(REELPREP_EXECUTABLE, {"-y", input, dir.path("camera.avi")});
  testing::wait_until(
      child, [&] { return held_temporaries(dir) > before; }, 20);
  return child;
}

// Ends a run that a failed check left stopped: killed and reaped, unless finish already was.
struct EndedAtLast {
  testing::Child& child;
  ~EndedAtLast() {
    if (child.output < 0) return;
    kill(child.pid, SIGKILL);
    testing::finish(child);
  }
};

TEST(StaleTemporary, TheNextRunInTheFolderRemovesTheFilesOfKilledOnes) {
  REQUIRE_FFMPEG();
  TempDir inputs;
  const std::string long_input =
      make_input(inputs, "long.mp4",
                 "-f lavfi -i testsrc2=s=640x480:r=30 -f lavfi -i sine -t 40 -c:v libx264 "
                 "-preset ultrafast -c:a aac");
  const std::string short_input =
      make_input(inputs, "short.mp4",
                 "-f lavfi -i testsrc2=s=320x240:r=15 -t 1 -c:v libx264 -preset ultrafast");
  TempDir dir;
  // A later movie's stale file, as a killed run of a longer input leaves it, and names that
  // merely look alike.
  const std::string later_movies = "CLIP0002.AVI.reelfix-0a1b2c3d.tmp";
  const std::vector<std::string> others = {"camera.avi.reelfix-0a1b2c3d.tmp.bak",
                                           "camera.avi.reelfix-0a1b2c3.tmp"};
  testing::write_file(dir.path(later_movies), Bytes(10, 0x5A));
  for (const std::string& name : others) testing::write_file(dir.path(name), Bytes(10, 0x5A));

  // A live run, stopped in the middle of its movie.
  testing::Child live = start_movie(long_input, dir, 0);
  EndedAtLast end_live{live};
  ASSERT_EQ(movie_temporaries(dir).size(), 1u) << "no temporary file of the live run";
  const std::string live_file = movie_temporaries(dir).front();
  kill(live.pid, SIGSTOP);

  // A killed run leaves its file behind.
  testing::Child killed = start_movie(long_input, dir, 1);
  EndedAtLast end_killed{killed};
  kill(killed.pid, SIGKILL);
  const testing::ChildEnd killed_end = testing::finish(killed);
  EXPECT_EQ(killed_end.signal, SIGKILL) << killed_end.error;
  std::vector<std::string> stale = movie_temporaries(dir);
  ASSERT_EQ(stale.size(), 2u) << "no temporary file of the killed run";

  // The next run removes both stale files and keeps the live run's.
  testing::ProgramRun run = run_reelprep({"-y", short_input, dir.path("camera.avi")});
  ASSERT_EQ(run.status, 0) << run.error;
  expect_camera_movie(dir.path("camera.avi"), 1, inputs);
  std::vector<std::string> expected = others;
  expected.push_back("camera.avi");
  expected.push_back(live_file);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.names(), expected);

  // Killed too, the once live run's file goes with the run after.
  kill(live.pid, SIGKILL);
  const testing::ChildEnd live_end = testing::finish(live);
  EXPECT_EQ(live_end.signal, SIGKILL) << live_end.error;
  run = run_reelprep({"-y", short_input, dir.path("camera.avi")});
  ASSERT_EQ(run.status, 0) << run.error;
  expected.erase(std::find(expected.begin(), expected.end(), live_file));
  EXPECT_EQ(dir.names(), expected);
}

#endif

}  // namespace
}  // namespace reelfix
