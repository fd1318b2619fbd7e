#include "prep/fit.h"

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace reelfix::prep {
namespace {

// A picture scaled up to fill the frame (kCrop) stays within this many times the frame's size,
// whatever shape a file claims; a shape beyond it is stretched to this.
constexpr double kMaxOverflow = 16;

// The nearest even whole number, at least 2 and at most `limit`.
int even(double value, double limit) {
  double clamped = std::clamp(value, 2.0, limit);
  return std::max(2, static_cast<int>(std::lround(clamped / 2)) * 2);
}

}  // namespace

Placement fit_picture(int width, int height, int sar_num, int sar_den, FitMode mode) {
  Placement placement;
  if (mode == FitMode::kStretch || width <= 0 || height <= 0) return placement;
  if (sar_num <= 0 || sar_den <= 0) sar_num = sar_den = 1;
  // The shape as shown: width * sar_num / (height * sar_den).
  const double aspect =
      static_cast<double>(width) * sar_num / (static_cast<double>(height) * sar_den);
  const bool wider = std::int64_t{3} * width * sar_num > std::int64_t{4} * height * sar_den;
  // Pad fits the picture's longer side to the frame; crop fits its shorter side.
  if (wider == (mode == FitMode::kPad)) {
    placement.width = kMovieWidth;
    placement.height = even(kMovieWidth / aspect,
                            mode == FitMode::kPad ? kMovieHeight : kMaxOverflow * kMovieHeight);
  } else {
    placement.height = kMovieHeight;
    placement.width = even(kMovieHeight * aspect,
                           mode == FitMode::kPad ? kMovieWidth : kMaxOverflow * kMovieWidth);
  }
  // Centred; offsets even, so that chroma samples stay whole.
  placement.x = (kMovieWidth - placement.width) / 4 * 2;
  placement.y = (kMovieHeight - placement.height) / 4 * 2;
  return placement;
}

Orientation orientation_of(const std::int32_t* m) {
  if (m == nullptr) return {};
  // The angle as FFmpeg's command line takes it: clockwise, in whole degrees from 0 to 359.
  const double rotation = av_display_rotation_get(m);
  if (std::isnan(rotation)) return {};
  double theta = -std::round(rotation);
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  if (std::fabs(theta - 90) < 1)
    return {m[3] > 0 ? "transpose=cclock_flip" : "transpose=clock", true};
  if (std::fabs(theta - 270) < 1)
    return {m[3] < 0 ? "transpose=clock_flip" : "transpose=cclock", true};
  if (std::fabs(theta - 180) < 1) {
    std::string filters = m[0] < 0 ? "hflip" : "";
    if (m[4] < 0) filters += filters.empty() ? "vflip" : ",vflip";
    return {filters, false};
  }
  if (std::fabs(theta) > 1) {
    char angle[64];
    std::snprintf(angle, sizeof angle, "rotate=%f*PI/180", theta);
    return {angle, false};
  }
  return {m[4] < 0 ? "vflip" : "", false};
}

std::string picture_filter_description(const PictureChain& c) {
  const Placement& placement = c.placement;
  // Interlaced frames (only those flagged so) become whole pictures before anything else
  // looks at them: one picture a frame, the first field's moment.
  std::string chain = c.deinterlace ? "bwdif=mode=send_frame:parity=auto:deint=interlaced," : "";
  // fps next: only the frames kept are scaled. The picture is turned after scaling, where it
  // is small; it is scaled to the turned placement's size with its sides swapped back.
  // The scaler only scales, in the input's own pixel format; the colours are converted behind
  // it (colour_filters). Between two matrices libswscale goes through RGB, which costs several
  // times a plain scaling at the input's size, and little at the camera's; tone mapping in
  // floating point costs far more than that at the input's size.
  const bool swap = c.orientation.swaps_sides;
  chain += "fps=15,";
  if (c.crop) {
    // Black bars go first, in the stored picture, before it is scaled and turned.
    chain += "crop=" + std::to_string(c.crop->width) + ":" + std::to_string(c.crop->height) + ":" +
             std::to_string(c.crop->x) + ":" + std::to_string(c.crop->y) + ",";
  }
  chain += "scale=w=" + std::to_string(swap ? placement.height : placement.width) +
           ":h=" + std::to_string(swap ? placement.width : placement.height);
  if (!c.orientation.filters.empty()) chain += "," + c.orientation.filters;
  chain += "," + colour_filters(c.colours);
  const std::string frame = std::to_string(kMovieWidth) + ":" + std::to_string(kMovieHeight);
  if (c.mode == FitMode::kPad) {
    chain += ",pad=" + frame + ":" + std::to_string(placement.x) + ":" +
             std::to_string(placement.y) + ":black";
  } else if (c.mode == FitMode::kCrop) {
    chain +=
        ",crop=" + frame + ":" + std::to_string(-placement.x) + ":" + std::to_string(-placement.y);
  }
  return chain + ",setsar=1,format=yuvj420p";
}

}  // namespace reelfix::prep
