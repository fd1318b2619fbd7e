#include <gtest/gtest.h>

#include "prep/fit.h"

extern "C" {
#include <libavutil/display.h>
}

#include <array>

namespace reelfix::prep {
namespace {

TEST(PrepFit, EveryShapeGoesIntoTheFrameAsTheModeSays) {
  struct Case {
    int width, height, sar_num, sar_den;
    FitMode mode;
    int scaled_width, scaled_height, x, y;
  };
  const Case cases[] = {
      // 16:9 square pixels: bars of 30 lines above and below.
      {1280, 720, 1, 1, FitMode::kPad, 320, 180, 0, 30},
      {1920, 1080, 0, 1, FitMode::kPad, 320, 180, 0, 30},  // no shape given: square
      // 4:3 fills the frame, with square pixels or with PAL's 16:15 ones.
      {640, 480, 1, 1, FitMode::kPad, 320, 240, 0, 0},
      {720, 576, 16, 15, FitMode::kPad, 320, 240, 0, 0},
      // Anamorphic NTSC 16:9: the pixel shape makes the picture wide.
      {720, 480, 32, 27, FitMode::kPad, 320, 180, 0, 30},
      // An upright phone picture: bars at the sides, 136 columns of picture.
      {1080, 1920, 1, 1, FitMode::kPad, 136, 240, 92, 0},
      // 2.39:1 cinema: 134 lines of picture.
      {1920, 804, 1, 1, FitMode::kPad, 320, 134, 0, 52},
      // Crop fills the frame and cuts the sides evenly (52 and 54 columns).
      {1280, 720, 1, 1, FitMode::kCrop, 426, 240, -52, 0},
      {1080, 1920, 1, 1, FitMode::kCrop, 320, 568, 0, -164},
      {640, 480, 1, 1, FitMode::kCrop, 320, 240, 0, 0},
      // Stretch ignores the shape.
      {1280, 720, 1, 1, FitMode::kStretch, 320, 240, 0, 0},
      // A shape no real picture has stays within bounds.
      {100000, 10, 1, 1, FitMode::kCrop, 5120, 240, -2400, 0},
      {100000, 10, 1, 1, FitMode::kPad, 320, 2, 0, 118},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " mode " +
                 std::to_string(static_cast<int>(c.mode)));
    const Placement p = fit_picture(c.width, c.height, c.sar_num, c.sar_den, c.mode);
    EXPECT_EQ(p.width, c.scaled_width);
    EXPECT_EQ(p.height, c.scaled_height);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    // Sizes and offsets even, for whole 4:2:0 chroma samples.
    EXPECT_EQ(p.width % 2 + p.height % 2 + p.x % 2 + p.y % 2, 0);
  }
}

TEST(PrepFit, TheDisplayMatrixTurnsThePictureAsFfmpegDoes) {
  constexpr std::int32_t kOne = 1 << 16;  // 1.0 in the matrix's 16.16 entries
  constexpr std::int32_t kW = 1 << 30;    // 1.0 in its last entry, 2.30
  using Matrix = std::array<std::int32_t, 9>;
  struct Case {
    const char* what;
    Matrix matrix;
    const char* filters;
    bool swaps_sides;
  };
  const Case cases[] = {
      {"upright", {kOne, 0, 0, 0, kOne, 0, 0, 0, kW}, "", false},
      // As a phone stores an upright video ("rotate" 90 in FFmpeg's metadata) and the other way.
      {"a quarter", {0, -kOne, 0, kOne, 0, 0, 0, 0, kW}, "transpose=cclock", true},
      {"three quarters", {0, kOne, 0, -kOne, 0, 0, 0, 0, kW}, "transpose=clock", true},
      {"half", {-kOne, 0, 0, 0, -kOne, 0, 0, 0, kW}, "hflip,vflip", false},
      {"mirrored", {-kOne, 0, 0, 0, kOne, 0, 0, 0, kW}, "hflip", false},
      {"upside down mirrored", {kOne, 0, 0, 0, -kOne, 0, 0, 0, kW}, "vflip", false},
      {"a quarter mirrored", {0, kOne, 0, kOne, 0, 0, 0, 0, kW}, "transpose=cclock_flip", true},
      {"three quarters mirrored",
       {0, -kOne, 0, -kOne, 0, 0, 0, 0, kW},
       "transpose=clock_flip",
       true},
      {"no scale at all", {0, 0, 0, 0, 0, 0, 0, 0, kW}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Orientation o = orientation_of(c.matrix.data());
    EXPECT_EQ(o.filters, c.filters);
    EXPECT_EQ(o.swaps_sides, c.swaps_sides);
  }
  EXPECT_EQ(orientation_of(nullptr).filters, "");
  // An odd angle (here 30 degrees clockwise) turns by that angle, in the same frame.
  Matrix odd{};
  av_display_rotation_set(odd.data(), 30);
  EXPECT_EQ(orientation_of(odd.data()).filters, "rotate=30.000000*PI/180");
  EXPECT_FALSE(orientation_of(odd.data()).swaps_sides);
}

TEST(PrepFit, OnlyHdrAndWidePrimariesLeaveTheMatrixConversion) {
  struct Case {
    const char* what;
    ColourTags tags;
    ColourConversion expected;  // all empty: libswscale's change of matrix, as for any video
  };
  constexpr double kNone = 0;
  const Case cases[] = {
      {"untagged", {}, {}},
      {"HD BT.709",
       {AVCOL_TRC_BT709, AVCOL_PRI_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 720, kNone, kNone},
       {}},
      {"SD BT.601", {AVCOL_TRC_SMPTE170M, AVCOL_PRI_SMPTE170M, AVCOL_SPC_SMPTE170M}, {}},
      // Light levels alone do not make a picture HDR.
      {"SDR with a mastering display",
       {AVCOL_TRC_BT709, AVCOL_PRI_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 1080, 1000, 1000},
       {}},
      {"10-bit BT.2020 SDR",
       {AVCOL_TRC_BT2020_10, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 2160},
       {"bt2020-10", "bt2020", "bt2020nc", "limited", 0}},
      // Display P3 without a matrix: the one an untagged picture of its height has.
      {"Display P3 SDR",
       {AVCOL_TRC_IEC61966_2_1, AVCOL_PRI_SMPTE432, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, 1080},
       {"iec61966-2-1", "smpte432", "bt709", "full", 0}},
      {"BT.2020 with a transfer zimg does not know",
       {AVCOL_TRC_LOG, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 1080},
       {"bt709", "bt2020", "bt2020nc", "limited", 0}},
      {"HDR10 without light levels",
       {AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 2160},
       {"smpte2084", "bt2020", "bt2020nc", "limited", 10}},
      // PQ that says nothing else is BT.2020 in limited range.
      {"PQ alone", {AVCOL_TRC_SMPTE2084}, {"smpte2084", "bt2020", "bt2020nc", "limited", 10}},
      {"PQ in BT.709's primaries",
       {AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT709, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 1080},
       {"smpte2084", "bt709", "bt709", "limited", 10}},
      // The content's own brightest light first, then the mastering display's.
      {"PQ with both light levels",
       {AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 2160, 4000,
        1000},
       {"smpte2084", "bt2020", "bt2020nc", "limited", 40}},
      {"PQ with a mastering display only",
       {AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 2160, 0,
        600},
       {"smpte2084", "bt2020", "bt2020nc", "limited", 6}},
      // Figures no HDR picture has are passed over.
      {"PQ with a content light level below SDR's white",
       {AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 2160, 50,
        2000},
       {"smpte2084", "bt2020", "bt2020nc", "limited", 20}},
      {"PQ with figures beyond PQ's range",
       {AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 2160, 65535,
        50000},
       {"smpte2084", "bt2020", "bt2020nc", "limited", 10}},
      // HLG is relative: rendered for its nominal display, whatever the light levels say.
      {"HLG with light levels",
       {AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_JPEG, 1080,
        4000, 4000},
       {"arib-std-b67", "bt2020", "bt2020nc", "full", 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ColourConversion got = colour_conversion(c.tags);
    EXPECT_EQ(got.transfer, c.expected.transfer);
    EXPECT_EQ(got.primaries, c.expected.primaries);
    EXPECT_EQ(got.matrix, c.expected.matrix);
    EXPECT_EQ(got.range, c.expected.range);
    EXPECT_DOUBLE_EQ(got.peak, c.expected.peak);
  }
}

TEST(PrepFit, ColoursAreConvertedOnTheScaledPicture) {
  PictureChain chain;
  chain.placement = fit_picture(1920, 1080, 1, 1, FitMode::kPad);
  // Ordinary video: exactly the chain movies were always made with.
  EXPECT_EQ(picture_filter_description(chain),
            "fps=15,scale=w=320:h=180,scale=in_color_matrix=auto:out_color_matrix=bt601:"
            "out_range=full,pad=320:240:0:30:black,setsar=1,format=yuvj420p");

  // HDR and wide primaries: converted behind the scaler and the turn, on the camera-sized
  // picture, and by zimg alone.
  chain.orientation = {"hflip", false};
  const ColourConversion other_colours[] = {{"smpte2084", "bt2020", "bt2020nc", "limited", 12.5},
                                            {"bt2020-10", "bt2020", "bt2020nc", "limited", 0}};
  for (const ColourConversion& colours : other_colours) {
    SCOPED_TRACE(colours.transfer);
    chain.colours = colours;
    const std::string text = picture_filter_description(chain);
    const std::size_t zscale = text.find("zscale=tin=" + colours.transfer + ":");
    ASSERT_NE(zscale, std::string::npos) << text;
    EXPECT_LT(text.find("scale=w=320:h=180,hflip,"), zscale) << text;
    EXPECT_LT(zscale, text.find(",pad=")) << text;
    EXPECT_EQ(text.find("out_color_matrix"), std::string::npos) << text;
    EXPECT_EQ(text.find("tonemap=reinhard:peak=12.5:") != std::string::npos, colours.peak > 0)
        << text;
  }
}

}  // namespace
}  // namespace reelfix::prep
