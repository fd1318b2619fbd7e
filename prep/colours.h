// The colours of an input's pictures and how they are brought to the camera's: what the input
// says of them, the conversion that calls for (HDR tone-mapped to SDR, wide primaries brought
// into BT.709's), and the filters that do it.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>

namespace reelfix::prep {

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

// The filters that bring a picture with these colours to JPEG's full-range BT.601, after it is
// scaled.
std::string colour_filters(const ColourConversion& conversion);

}  // namespace reelfix::prep
