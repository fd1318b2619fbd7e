// HDR and wide-gamut pictures on their way to the camera's: the picture filter fed frames made
// here, and the reelprep program on colour bars that the FFmpeg command line makes into HDR10,
// HLG and BT.2020, measured against the movie of the same bars in SDR.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "prep/picture.h"
#include "tests/ffmpeg_tools.h"
#include "tests/prep_program_support.h"
#include "tests/test_support.h"

namespace reelfix {
namespace {

using testing::Bytes;
using testing::TempDir;
using namespace testing::prep_program;

// A 10-bit 4:2:0 picture of one colour and its tags, as a decoder hands it on.
struct Frame {
  int luma = 512;  // every sample, 10-bit
  int chroma = 512;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  unsigned max_content_light = 0;  // cd/m², 0: no content light level
};

constexpr int kFrameWidth = 64;  // 16:9, so the picture fills 320x180 of the frame
constexpr int kFrameHeight = 36;

prep::FramePtr make_frame(const Frame& f) {
  prep::FramePtr frame(av_frame_alloc());
  frame->width = kFrameWidth;
  frame->height = kFrameHeight;
  frame->format = AV_PIX_FMT_YUV420P10LE;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  for (int plane = 0; plane < 3; ++plane) {
    const int lines = plane == 0 ? kFrameHeight : kFrameHeight / 2;
    const int samples = plane == 0 ? kFrameWidth : kFrameWidth / 2;
    for (int y = 0; y < lines; ++y) {
      auto* line =
          reinterpret_cast<std::uint16_t*>(frame->data[plane] + y * frame->linesize[plane]);
      for (int x = 0; x < samples; ++x) line[x] = plane == 0 ? f.luma : f.chroma;
    }
  }
  frame->color_trc = f.transfer;
  frame->color_primaries = f.primaries;
  frame->colorspace = f.matrix;
  frame->color_range = f.range;
  if (f.max_content_light > 0) {
    AVContentLightMetadata* light = av_content_light_metadata_create_side_data(frame.get());
    light->MaxCLL = f.max_content_light;
  }
  frame->pts = 0;
  return frame;
}

// An input's stream: its colour tags and, like a container, light levels of its own.
struct Stream {
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  unsigned max_content_light = 0;  // cd/m², 0: none
  double mastering_peak = 0;       // cd/m², 0: none
};

// The camera's picture of one frame: its mean luma in the picture's part of the frame.
double camera_luma(const Frame& f, const Stream& s = {}) {
  // No file: only its stream.
  std::unique_ptr<AVFormatContext, decltype(&avformat_free_context)> format(
      avformat_alloc_context(), &avformat_free_context);
  AVStream* stream = avformat_new_stream(format.get(), nullptr);
  stream->time_base = AVRational{1, 15};
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->color_trc = s.transfer;
  stream->codecpar->color_primaries = s.primaries;
  stream->codecpar->color_space = s.matrix;
  if (s.max_content_light > 0) {
    auto* light = reinterpret_cast<AVContentLightMetadata*>(av_stream_new_side_data(
        stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)));
    *light = AVContentLightMetadata{};
    light->MaxCLL = s.max_content_light;
  }
  if (s.mastering_peak > 0) {
    auto* mastering = reinterpret_cast<AVMasteringDisplayMetadata*>(av_stream_new_side_data(
        stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)));
    *mastering = AVMasteringDisplayMetadata{};
    mastering->has_luminance = 1;
    mastering->max_luminance = av_d2q(s.mastering_peak, 100000);
  }
  prep::FramePtr frame = make_frame(f);
  prep::PictureFilter filter = prep::make_picture_filter(
      prep::plan_picture(*frame, *stream, AVRational{1, 1}, prep::FitMode::kPad), "test");
  prep::push_picture(filter, *frame);
  prep::end_pictures(filter, 1);
  prep::FramePtr out(av_frame_alloc());
  if (!prep::pull_picture(filter, *out)) {
    ADD_FAILURE() << "no picture came out";
    return -1;
  }
  EXPECT_EQ(out->format, AV_PIX_FMT_YUVJ420P);
  double sum = 0;
  for (int y = 40; y < 200; ++y) {
    for (int x = 0; x < kWidth; ++x) sum += out->data[0][y * out->linesize[0] + x];
  }
  return sum / (160 * kWidth);
}

// 10-bit limited-range luma of grey light, in PQ: 1000 and 100 cd/m².
constexpr int kPq1000 = 721;
constexpr int kPq100 = 508;

TEST(PrepHdr, EveryColourTagGivesAPictureFilterThatWorks) {
  // Each tag FFmpeg knows, beside the others of an HDR10 or a BT.2020 picture: zimg is given
  // only what it converts, and a frame comes out.
  std::vector<Frame> frames;
  for (int t = 0; t < AVCOL_TRC_NB; ++t) {
    frames.push_back({kPq100, 512, static_cast<AVColorTransferCharacteristic>(t), AVCOL_PRI_BT2020,
                      AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG});
  }
  for (int p = 0; p < AVCOL_PRI_NB; ++p) {
    frames.push_back({kPq100, 512, AVCOL_TRC_SMPTE2084, static_cast<AVColorPrimaries>(p),
                      AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG});
  }
  for (int m = 0; m < AVCOL_SPC_NB; ++m) {
    for (AVColorTransferCharacteristic t :
         {AVCOL_TRC_SMPTE2084, AVCOL_TRC_ARIB_STD_B67, AVCOL_TRC_BT2020_10}) {
      frames.push_back(
          {kPq100, 512, t, AVCOL_PRI_BT2020, static_cast<AVColorSpace>(m), AVCOL_RANGE_MPEG});
    }
  }
  for (int r = 0; r < AVCOL_RANGE_NB; ++r) {
    frames.push_back({kPq100, 512, AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL,
                      static_cast<AVColorRange>(r)});
  }
  for (const Frame& f : frames) {
    SCOPED_TRACE(std::string("transfer ") + std::to_string(f.transfer) + ", primaries " +
                 std::to_string(f.primaries) + ", matrix " + std::to_string(f.matrix) + ", range " +
                 std::to_string(f.range));
    EXPECT_NO_THROW(camera_luma(f));
  }
}

TEST(PrepHdr, TheStreamSaysWhatTheFirstFrameDoesNot) {
  const Frame hdr10{
      kPq1000, 512, AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG};
  const Stream hdr10_stream{AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL};
  // 1000 cd/m², the peak an HDR10 picture that does not say is taken to reach: white.
  const double tagged = camera_luma(hdr10);
  EXPECT_GT(tagged, 250);
  // The same numbers read as SDR are a light grey.
  EXPECT_LT(camera_luma(Frame{kPq1000}), 200);

  struct Case {
    const char* what;
    Frame frame;
    Stream stream;
    double luma;  // as the case's tags mean it
  };
  Frame untagged{kPq1000};
  Frame bright = hdr10;
  bright.max_content_light = 4000;
  // Where the content reaches 4000 cd/m², 1000 is not white any more.
  const double below_peak = camera_luma(bright);
  EXPECT_LT(below_peak, tagged - 4);
  const Case cases[] = {
      {"tags of the stream", untagged, hdr10_stream, tagged},
      {"content light level of the stream", hdr10, {.max_content_light = 4000}, below_peak},
      {"mastering display of the stream", hdr10, {.mastering_peak = 4000}, below_peak},
      {"the frame's light level before the stream's",
       bright,
       {.max_content_light = 1000, .mastering_peak = 1000},
       below_peak},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(camera_luma(c.frame, c.stream), c.luma, 1);
  }
}

// Colour bars (SMPTE RP 219) of 16:9 as the camera shows them: RGB of the upper part of the
// picture, the seven 75% bars, and the Y of its 100% white patch.
struct Bars {
  double colourfulness = 0;  // Hasler and Süsstrunk's M: how colourful a person finds it
  double luma = 0;           // the mean Y of the bars, 0 to 255
  double white = 0;          // the mean Y of the white patch
};

Bars measure_bars(const TempDir& dir, const std::string& movie) {
  const Bytes rgb = decode(dir, movie, "-frames:v 1 -f rawvideo -pix_fmt rgb24");
  EXPECT_EQ(rgb.size(), std::size_t{kWidth} * kHeight * 3);
  if (rgb.size() != std::size_t{kWidth} * kHeight * 3) return {};
  auto mean_y = [&](int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* p = &rgb[static_cast<std::size_t>((y * kWidth + x) * 3)];
        sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      }
    }
    return sum / ((x1 - x0) * (y1 - y0));
  };
  // The bars fill lines 30 to 133 of the letterboxed picture; a margin keeps the edges out.
  double sum_rg = 0, sum_yb = 0, sum_rg2 = 0, sum_yb2 = 0;
  const int x0 = 0, y0 = 35, x1 = kWidth, y1 = 130;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = &rgb[static_cast<std::size_t>((y * kWidth + x) * 3)];
      const double rg = p[0] - p[1];
      const double yb = 0.5 * (p[0] + p[1]) - p[2];
      sum_rg += rg;
      sum_yb += yb;
      sum_rg2 += rg * rg;
      sum_yb2 += yb * yb;
    }
  }
  const double n = (x1 - x0) * (y1 - y0);
  const double mean_rg = sum_rg / n, mean_yb = sum_yb / n;
  const double variance = sum_rg2 / n - mean_rg * mean_rg + sum_yb2 / n - mean_yb * mean_yb;
  Bars bars;
  bars.colourfulness = std::sqrt(variance) + 0.3 * std::hypot(mean_rg, mean_yb);
  bars.luma = mean_y(x0, y0, x1, y1);
  bars.white = mean_y(100, 170, 150, 200);
  return bars;
}

// The bars at `size` through zscale: from BT.709 to linear light, then to `colours` (zscale's
// options for the primaries, transfer and matrix, limited range). An SDR white becomes 203
// cd/m², the reference white of HDR production (ITU-R BT.2408).
std::string bars_in(const std::string& size, const std::string& colours) {
  return "-f lavfi -i smptehdbars=s=" + size +
         ":r=15:d=1 -vf zscale=tin=bt709:min=bt709:pin=bt709:rin=limited:t=linear:p=bt709,"
         "format=gbrpf32le,zscale=" +
         colours + ":r=limited:npl=203,format=yuv420p10le ";
}

TEST(PrepHdrProgram, HdrAndWideGamutBarsLookLikeTheirSdrOriginal) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string x265 = "-c:v libx265 -preset ultrafast -x265-params log-level=error:crf=8 ";
  const std::string original_input =
      make_input(dir, "sdr.mp4",
                 "-f lavfi -i smptehdbars=s=640x360:r=15:d=1 -vf "
                 "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -colorspace bt709 "
                 "-color_primaries bt709 -color_trc bt709 -c:v libx264 -qp 0");
  const std::string original_movie = dir.path("sdr.avi");
  ASSERT_EQ(run_reelprep({original_input, original_movie}).status, 0);
  const Bars original = measure_bars(dir, original_movie);
  ASSERT_GT(original.colourfulness, 100);

  struct Case {
    const char* name;
    std::string arguments;
  };
  const Case cases[] = {
      // HDR10 at a phone's size, scaled down before it is tone-mapped.
      {"hdr10.mp4", bars_in("1920x1080", "p=bt2020:t=smpte2084:m=bt2020nc") + x265 +
                        "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc"},
      // HDR10 whose colours only the container gives: its pictures say nothing of them.
      {"hdr10-container.mkv",
       bars_in("640x360", "p=bt2020:t=smpte2084:m=bt2020nc") + x265 +
           "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -bsf:v "
           "hevc_metadata=colour_primaries=2:transfer_characteristics=2:matrix_coefficients=2"},
      {"hlg.mkv", bars_in("640x360", "p=bt2020:t=arib-std-b67:m=bt2020nc") + x265 +
                      "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc"},
      {"bt2020.mp4", bars_in("640x360", "p=bt2020:t=bt2020-10:m=bt2020nc") + x265 +
                         "-color_primaries bt2020 -color_trc bt2020-10 -colorspace bt2020nc"},
      // 10-bit SDR is ordinary video.
      {"bt709-10bit.mp4", bars_in("640x360", "p=bt709:t=bt709:m=bt709") + x265 +
                              "-color_primaries bt709 -color_trc bt709 -colorspace bt709"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = make_input(dir, c.name, c.arguments);
    const std::string movie = dir.path(std::string(c.name) + ".avi");
    const testing::ProgramRun run = run_reelprep({input, movie});
    ASSERT_EQ(run.status, 0) << run.error;
    expect_camera_movie(movie, 1, dir);
    const Bars bars = measure_bars(dir, movie);
    std::printf("%-16s colourfulness %5.1f (original %5.1f), luma %5.1f (%5.1f), white %5.1f\n",
                c.name, bars.colourfulness, original.colourfulness, bars.luma, original.luma,
                bars.white);
    EXPECT_NEAR(bars.colourfulness, original.colourfulness, 0.1 * original.colourfulness);
    EXPECT_NEAR(bars.luma, original.luma, 0.13 * original.luma);
    EXPECT_GT(bars.white, 200);
  }
}

}  // namespace
}  // namespace reelfix
