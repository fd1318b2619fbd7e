// Black bars baked into the picture: measured on each sample's brightness, agreed on across the
// samples, and cut before fitting, so that the movie holds what the same picture without bars
// would give; left alone where cutting is not right.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "prep/bars.h"
#include "prep/front_end.h"
#include "tests/ffmpeg_tools.h"
#include "tests/prep_program_support.h"
#include "tests/test_support.h"

namespace reelfix::prep {
namespace {

using testing::Bytes;
using testing::TempDir;
using namespace testing::prep_program;

struct Bars {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// A 160x90 picture: vertical stripes of light colours inside bars of `level`, with `noise`
// added to the bars (a tape's grain).
Luma picture(const Bars& bars, int level = 0, int noise = 0) {
  Luma p;
  p.width = 160;
  p.height = 90;
  p.pixels.resize(160 * 90);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const bool bar =
          x < bars.left || x >= p.width - bars.right || y < bars.top || y >= p.height - bars.bottom;
      const int grain = noise == 0 ? 0 : (x * 7 + y * 13) % (2 * noise + 1) - noise;
      const int stripe = 80 + (x / 8) % 5 * 35;
      p.pixels[y * p.width + x] = static_cast<std::uint8_t>(bar ? level + grain : stripe);
    }
  }
  return p;
}

// Bright blocks, like the words of a subtitle, from (x, y) on: `blocks` of 12x4 pixels.
void draw_words(Luma& p, int x, int y, int blocks) {
  for (int b = 0; b < blocks; ++b) {
    for (int dy = 0; dy < 4; ++dy) {
      for (int dx = 0; dx < 12; ++dx) p.pixels[(y + dy) * p.width + x + b * 18 + dx] = 235;
    }
  }
}

// A night: dark, with a few lights.
Luma night() {
  Luma p = picture({});
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = i % 50 == 0 ? 200 : 18;
  return p;
}

TEST(PrepBars, EachSamplesBarsAreMeasuredOnItsBrightness) {
  Luma subtitled = picture({0, 0, 15, 15});
  draw_words(subtitled, 40, 80, 4);  // in the lower bar, clear of the picture
  Luma logo = picture({20, 20, 0, 0});
  draw_words(logo, 4, 10, 1);     // in the left bar
  Luma dark_edges = picture({});  // the picture itself dark at its top (a night sky)
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 160; ++x) dark_edges.pixels[y * 160 + x] = 20;
  }
  struct Case {
    const char* name;
    Luma luma;
    SampleBars expected;
  };
  const Case cases[] = {
      {"no bars", picture({}), {true, 0, 0, 0, 0, false, false}},
      {"4:3 in 16:9", picture({20, 20, 0, 0}), {true, 20, 20, 0, 0, false, false}},
      {"letterboxed", picture({0, 0, 12, 13}), {true, 0, 0, 12, 13, false, false}},
      {"windowboxed", picture({10, 11, 6, 7}), {true, 10, 11, 6, 7, false, false}},
      {"dark grey bars with grain",
       picture({20, 20, 0, 0}, 28, 6),
       {true, 20, 20, 0, 0, false, false}},
      {"grey that is picture", picture({20, 20, 0, 0}, 90), {true, 0, 0, 0, 0, false, false}},
      {"a subtitle in the lower bar", subtitled, {true, 0, 0, 15, 6, false, true}},
      {"a logo in a side bar", logo, {true, 4, 20, 0, 0, true, false}},
      {"a dark top that is picture", dark_edges, {true, 0, 0, 10, 0, false, false}},
      {"a night scene", night(), {false, 0, 0, 0, 0, false, false}},
      {"black", picture({80, 80, 0, 0}), {false, 0, 0, 0, 0, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SampleBars got = measure_bars(c.luma);
    EXPECT_EQ(got.evidence, c.expected.evidence);
    if (!c.expected.evidence) continue;
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.right, c.expected.right);
    EXPECT_EQ(got.top, c.expected.top);
    EXPECT_EQ(got.bottom, c.expected.bottom);
    EXPECT_EQ(got.marked_sides, c.expected.marked_sides);
    EXPECT_EQ(got.marked_ends, c.expected.marked_ends);
  }
}

TEST(PrepBars, TheSamplesAgreeOnTheSmallestBarsAndLeaveAMarkedAxis) {
  const SampleBars pillar{true, 20, 20, 0, 0, false, false};
  const SampleBars dark_scene{true, 20, 20, 10, 0, false, false};  // a dark top is no bar
  const SampleBars fade{false, 80, 80, 45, 45, false, false};      // no evidence either way
  const SampleBars subtitle{true, 20, 20, 0, 9, false, true};
  const SampleBars edge{true, 2, 1, 1, 0, false, false};  // a few dark lines, no bars
  struct Case {
    const char* name;
    std::vector<SampleBars> samples;
    std::optional<Crop> crop;  // of 160x90
  };
  const Case cases[] = {
      {"all alike", {pillar, pillar, pillar}, Crop{20, 0, 120, 90}},
      {"the smallest bars", {pillar, dark_scene, pillar}, Crop{20, 0, 120, 90}},
      {"samples without evidence do not count", {fade, pillar, fade, pillar}, Crop{20, 0, 120, 90}},
      {"too few with evidence", {fade, fade, fade, pillar}, std::nullopt},
      {"a mark in a bar keeps its axis", {pillar, subtitle, pillar}, Crop{20, 0, 120, 90}},
      {"the marked axis alone",
       {{true, 0, 0, 12, 12, false, false}, subtitle, subtitle},
       std::nullopt},
      {"bars of a few lines stay", {edge, edge, edge}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agree_on_crop(c.samples, 160, 90, 2), c.crop);
  }
}

TEST(PrepBars, TheNoteNamesThePictureAsShownAndTheShapeKept) {
  EXPECT_EQ(crop_text(1280, 720, {160, 0, 960, 720}, {1, 1}, false), "1280x720 -> 960x720 (4:3)");
  EXPECT_EQ(crop_text(1920, 1080, {0, 138, 1920, 804}, {1, 1}, false),
            "1920x1080 -> 1920x804 (2.39:1)");
  // PAL 16:9, its pixels wider than high; an upright clip stored turned.
  EXPECT_EQ(crop_text(720, 576, {90, 0, 540, 576}, {64, 45}, false), "720x576 -> 540x576 (4:3)");
  EXPECT_EQ(crop_text(1920, 1080, {0, 0, 1920, 1000}, {1, 1}, true),
            "1080x1920 -> 1000x1920 (0.52:1)");
}

// The luma of every picture of a movie, as one run of bytes.
Bytes all_luma(const TempDir& dir, const std::string& movie) {
  Bytes all;
  for (const Bytes& picture : pictures(dir, movie))
    all.insert(all.end(), picture.begin(), picture.end());
  return all;
}

double psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct BarsRun {
  ExitStatus status = ExitStatus::kUsage;
  std::string output;
  std::string error;
  Bytes movie;
};

BarsRun convert(const TempDir& dir, const std::string& input, const std::string& bars,
                const std::string& movie) {
  testing::CapturedConsole captured;
  BarsRun run;
  run.status = run_reelprep({"reelprep", "-y", "--bars", bars, input, dir.path(movie)},
                            captured.console, false, testing::pinned_time);
  flush(captured.console);
  run.output = captured.output;
  run.error = captured.error;
  run.movie = testing::read_file(dir.path(movie));
  return run;
}

// The picture of `content` (a lavfi source of its size) at 25 frames a second for four seconds,
// placed at (x, y) in a 320x180 frame of `bars` (black, unless said otherwise).
std::string boxed(const std::string& content, int x, int y, const std::string& bars = "black") {
  return "-f lavfi -i color=c=" + bars + ":s=320x180:r=25:d=4 -f lavfi -i " + content +
         ":r=25:d=4 -filter_complex [0][1]overlay=" + std::to_string(x) + ":" + std::to_string(y) +
         ",format=yuv420p";
}

TEST(PrepBars, BarsBakedIntoThePictureAreCutWhereThatIsRight) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string encode = " -an -c:v libx264 -preset veryfast -g 50";
  struct Case {
    const char* name;
    std::string input;  // ffmpeg's inputs and filters
    std::string clean;  // the same picture without bars; none: the picture is left alone
    std::string note;   // the note about the bars, if any
  };
  const Case cases[] = {
      {"4:3 in 16:9", boxed("testsrc2=s=240x180", 40, 0), "-f lavfi -i testsrc2=s=240x180:r=25:d=4",
       "black bars cut: 320x180 -> 240x180 (4:3)"},
      {"2.39:1 in 16:9", boxed("testsrc2=s=320x134", 0, 22),
       "-f lavfi -i testsrc2=s=320x134:r=25:d=4", "black bars cut: 320x180 -> 320x134 (2.39:1)"},
      {"windowboxed", boxed("testsrc2=s=240x136", 40, 22),
       "-f lavfi -i testsrc2=s=240x136:r=25:d=4", "black bars cut: 320x180 -> 240x136 (16:9)"},
      {"an upright clip in landscape", boxed("testsrc2=s=100x180", 110, 0),
       "-f lavfi -i testsrc2=s=100x180:r=25:d=4", "black bars cut: 320x180 -> 100x180 (9:16)"},
      {"dark grey bars of a tape",
       "-f lavfi -i color=c=0x1c1c1c:s=320x180:r=25:d=4,noise=alls=8:allf=t -f lavfi -i "
       "testsrc2=s=240x180:r=25:d=4 -filter_complex [0][1]overlay=40:0,format=yuv420p",
       "-f lavfi -i testsrc2=s=240x180:r=25:d=4", "black bars cut: 320x180 -> 240x180 (4:3)"},
      {"a fade in from black", boxed("testsrc2=s=240x180", 40, 0) + ",fade=in:d=1.2",
       "-f lavfi -i testsrc2=s=240x180:r=25:d=4 -vf fade=in:d=1.2",
       "black bars cut: 320x180 -> 240x180 (4:3)"},
      {"no bars", "-f lavfi -i testsrc2=s=320x180:r=25:d=4", "", ""},
      {"a night scene", boxed("testsrc2=s=16x10", 150, 40), "", ""},
      {"a subtitle in the lower bar",
       boxed("testsrc2=s=320x134", 0, 22) +
           ",drawbox=x=90:y=164:w=40:h=8:c=white:t=fill,drawbox=x=140:y=164:w=50:h=8:c=white:"
           "t=fill,drawbox=x=200:y=164:w=30:h=8:c=white:t=fill",
       "", ""},
      {"one picture", boxed("testsrc2=s=240x180", 40, 0) + " -frames:v 1", "",
       "could not be sampled for black bars; none were cut."},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input =
        make_input(dir, "in" + std::to_string(++number) + ".mp4", c.input + encode);
    const BarsRun cut = convert(dir, input, "auto", "AUTO0001.AVI");
    ASSERT_EQ(cut.status, ExitStatus::kCompleted) << cut.error;
    if (c.note.empty()) {
      EXPECT_EQ(cut.error.find("black bars"), std::string::npos) << cut.error;
      EXPECT_EQ(cut.output.find("black bars"), std::string::npos) << cut.output;
    } else {
      EXPECT_NE((cut.output + cut.error).find(c.note), std::string::npos)
          << cut.output << cut.error;
    }
    if (c.clean.empty()) {
      const BarsRun kept = convert(dir, input, "keep", "KEEP0001.AVI");
      EXPECT_EQ(cut.movie, kept.movie) << "the picture was changed";
      continue;
    }
    const std::string clean_input =
        make_input(dir, "clean" + std::to_string(number) + ".mp4", c.clean + encode);
    const BarsRun clean = convert(dir, clean_input, "keep", "CLEAN001.AVI");
    ASSERT_EQ(clean.status, ExitStatus::kCompleted) << clean.error;
    EXPECT_GE(
        psnr(all_luma(dir, dir.path("AUTO0001.AVI")), all_luma(dir, dir.path("CLEAN001.AVI"))), 30);
  }
}

}  // namespace
}  // namespace reelfix::prep
