// How a picture of any size and pixel shape goes into the camera's 320x240 square pixels, and
// the filter chain that does it.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <string>

namespace reelfix::prep {

inline constexpr int kMovieWidth = 320;
inline constexpr int kMovieHeight = 240;

enum class FitMode {
  kPad,      // the whole picture, black bars above and below or at the sides
  kCrop,     // the picture fills the frame; what overflows is cut off, evenly on both sides
  kStretch,  // the picture fills the frame; its shape is ignored
};

// Where the scaled picture lies in the 320x240 frame. For kPad it lies inside (x, y >= 0); for
// kCrop the frame lies inside it (x, y <= 0: the frame starts -x, -y into the picture).
struct Placement {
  int width = kMovieWidth;  // the scaled picture, in square pixels
  int height = kMovieHeight;
  int x = 0;
  int y = 0;
};

// The placement of a width x height picture whose pixels are sar_num:sar_den as wide as they are
// high (0:0 or any zero: square). Sizes and offsets are even, as 4:2:0 chroma needs.
Placement fit_picture(int width, int height, int sar_num, int sar_den, FitMode mode);

// How a picture is turned to be shown, as a display matrix says (a phone stores an upright
// video as landscape pictures with such a matrix): the filters that turn it, as FFmpeg's command
// line chooses them (transpose, hflip, vflip, or rotate for an odd angle), and whether they swap
// its width and height. The matrix is nine 16.16 and 2.30 fixed-point numbers; none: upright.
struct Orientation {
  std::string filters;  // empty when the picture stands as stored
  bool swaps_sides = false;
};
Orientation orientation_of(const std::int32_t* display_matrix);

// What an input says of its pictures' colours (the frame's word, else the stream's; unspecified
// where neither says) and, for HDR, of its brightest light in cd/m² (0: not said).
struct ColourTags {
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  int height = 0;                // of the picture, for the matrix an untagged picture has
  double max_content_light = 0;  // MaxCLL of the content light level
  double mastering_peak = 0;     // the mastering display's maximum luminance
};

// How pictures whose colours libswscale's change of matrix cannot bring to the camera's get
// there, in zscale's names of the input's colours. HDR (a PQ or HLG transfer) is tone-mapped to
// SDR; SDR whose primaries are wider than BT.709's (BT.2020, DCI-P3) has them converted. All
// fields empty: ordinary video, only its matrix and range change.
struct ColourConversion {
  std::string transfer;   // "smpte2084", "arib-std-b67", "bt709", ...
  std::string primaries;  // "bt2020", "smpte432", ...
  std::string matrix;     // "bt2020nc", "bt709", ...
  std::string range;      // "limited" or "full"
  double peak = 0;        // HDR: the brightest light in 100 cd/m² (tonemap's unit); SDR: 0
};

// The conversion the tags call for: see ColourConversion. A PQ input's peak is its content light
// level, else its mastering display's, else 1000 cd/m² (what most HDR10 is mastered for); a
// figure below 100 or above 10000 cd/m² is no figure. HLG is rendered for its nominal
// 1000 cd/m² display whatever its tags say.
ColourConversion colour_conversion(const ColourTags& tags);

// Everything the chain from decoded frames to the camera's pictures depends on.
struct PictureChain {
  Placement placement;  // of the picture as shown (turned)
  FitMode mode = FitMode::kPad;
  Orientation orientation;
  bool deinterlace = false;  // the input holds interlaced frames
  ColourConversion colours;
};

// The libavfilter chain from decoded frames to the camera's pictures: interlaced frames
// deinterlaced, 15 frames per second chosen by time, the picture turned as it is shown and
// placed, HDR tone-mapped and wide primaries converted, square pixels, full-range BT.601 4:2:0
// as JPEG stores it.
std::string picture_filter_description(const PictureChain& chain);

}  // namespace reelfix::prep
