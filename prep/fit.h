// How a picture of any size and pixel shape goes into the camera's 320x240 square pixels, and
// the filter chain that does it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "convert/camera_layout.h"
#include "prep/colours.h"

namespace reelfix::prep {

inline constexpr int kMovieWidth = CAMERA_WIDTH;
inline constexpr int kMovieHeight = CAMERA_HEIGHT;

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

// A part of a picture, in its pixels.
struct Crop {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Crop&) const = default;
};

// Everything the chain from decoded frames to the camera's pictures depends on.
struct PictureChain {
  std::optional<Crop> crop;  // the part of the stored picture that is fitted (bars cut)
  Placement placement;       // of that part as shown (turned)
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
