#include "prep/colours.h"

#include <cstdio>
#include <string>

namespace reelfix::prep {
namespace {

// zscale's names of the colours zimg converts; a value not listed is one it cannot. (zscale
// takes an RGB picture as RGB whatever its matrix, and a YUV one tagged RGB is mistagged.)
struct Name {
  int value;
  const char* name;
};
constexpr Name kTransfers[] = {
    {AVCOL_TRC_BT709, "bt709"},         {AVCOL_TRC_SMPTE170M, "smpte170m"},
    {AVCOL_TRC_GAMMA22, "bt470m"},      {AVCOL_TRC_GAMMA28, "bt470bg"},
    {AVCOL_TRC_LINEAR, "linear"},       {AVCOL_TRC_IEC61966_2_1, "iec61966-2-1"},
    {AVCOL_TRC_BT2020_10, "bt2020-10"}, {AVCOL_TRC_BT2020_12, "bt2020-12"},
    {AVCOL_TRC_SMPTE2084, "smpte2084"}, {AVCOL_TRC_ARIB_STD_B67, "arib-std-b67"},
};
constexpr Name kPrimaries[] = {
    {AVCOL_PRI_BT709, "bt709"},         {AVCOL_PRI_BT470M, "bt470m"},
    {AVCOL_PRI_BT470BG, "bt470bg"},     {AVCOL_PRI_SMPTE170M, "smpte170m"},
    {AVCOL_PRI_SMPTE240M, "smpte240m"}, {AVCOL_PRI_FILM, "film"},
    {AVCOL_PRI_BT2020, "bt2020"},       {AVCOL_PRI_SMPTE431, "smpte431"},
    {AVCOL_PRI_SMPTE432, "smpte432"},   {AVCOL_PRI_EBU3213, "ebu3213"},
};
constexpr Name kMatrices[] = {
    {AVCOL_SPC_BT709, "bt709"},       {AVCOL_SPC_FCC, "fcc"},
    {AVCOL_SPC_BT470BG, "bt470bg"},   {AVCOL_SPC_SMPTE170M, "smpte170m"},
    {AVCOL_SPC_YCGCO, "ycgco"},       {AVCOL_SPC_BT2020_NCL, "bt2020nc"},
    {AVCOL_SPC_BT2020_CL, "bt2020c"}, {AVCOL_SPC_ICTCP, "ictcp"},
};

template <std::size_t N>
const char* name_of(const Name (&names)[N], int value, const char* otherwise) {
  for (const Name& n : names) {
    if (n.value == value) return n.name;
  }
  return otherwise;
}

// Light in cd/m² as tonemap counts it: 1 is 100 cd/m², SDR's white. zscale's linear light is
// put on the same scale (npl=100), so that the two agree on what the numbers mean.
constexpr double kReferenceWhite = 100;
// The light an HDR picture is taken to reach when it does not say: the mastering level of most
// HDR10, and the nominal display HLG is rendered for.
constexpr double kUsualPeak = 1000;

bool plausible_peak(double light) { return light >= kReferenceWhite && light <= 10000; }

}  // namespace

ColourConversion colour_conversion(const ColourTags& tags) {
  const bool hdr = tags.transfer == AVCOL_TRC_SMPTE2084 || tags.transfer == AVCOL_TRC_ARIB_STD_B67;
  const bool wide = tags.primaries == AVCOL_PRI_BT2020 || tags.primaries == AVCOL_PRI_SMPTE431 ||
                    tags.primaries == AVCOL_PRI_SMPTE432;
  if (!hdr && !wide) return {};
  ColourConversion c;
  // An SDR transfer zimg does not know is taken as BT.709's, as players take it.
  c.transfer = name_of(kTransfers, tags.transfer, "bt709");
  // HDR without primaries is BT.2020, as all HDR formats have it.
  c.primaries = name_of(kPrimaries, tags.primaries, "bt2020");
  const bool bt2020 = c.primaries == std::string("bt2020");
  const char* usual_matrix = bt2020 ? "bt2020nc" : tags.height >= 720 ? "bt709" : "smpte170m";
  c.matrix = name_of(kMatrices, tags.matrix, usual_matrix);
  // zimg derives constant-luminance BT.2020 only with BT.2020's transfer, and ICtCp only with an
  // HDR one; with any other, the tag is a mistake.
  const bool bt2020_transfer =
      tags.transfer == AVCOL_TRC_BT2020_10 || tags.transfer == AVCOL_TRC_BT2020_12;
  if ((tags.matrix == AVCOL_SPC_BT2020_CL && !bt2020_transfer) ||
      (tags.matrix == AVCOL_SPC_ICTCP && !hdr)) {
    c.matrix = usual_matrix;
  }
  c.range = tags.range == AVCOL_RANGE_JPEG ? "full" : "limited";
  if (tags.transfer == AVCOL_TRC_SMPTE2084) {
    double peak = kUsualPeak;
    if (plausible_peak(tags.max_content_light)) {
      peak = tags.max_content_light;
    } else if (plausible_peak(tags.mastering_peak)) {
      peak = tags.mastering_peak;
    }
    c.peak = peak / kReferenceWhite;
  } else if (hdr) {
    c.peak = kUsualPeak / kReferenceWhite;
  }
  return c;
}

// The filters that bring the scaled picture's colours to JPEG's full-range BT.601. Ordinary
// video needs only a change of matrix and range, which libswscale does. Other colours go through
// zimg, told the input's colours rather than left to read each frame's, and put out with JPEG's
// centred chroma. HDR becomes linear light in BT.709's primaries and is tone-mapped: Reinhard's
// curve at tonemap's default contrast keeps a picture graded to BT.2408's 203 cd/m² white about
// as bright and as colourful as its SDR original and rolls highlights off up to the peak instead
// of clipping them; desat=0 keeps bright colours rather than washing them out towards white.
// All of it runs on the camera-sized picture, where it costs little.
std::string colour_filters(const ColourConversion& c) {
  if (c.transfer.empty()) return "scale=in_color_matrix=auto:out_color_matrix=bt601:out_range=full";
  const std::string input =
      "zscale=tin=" + c.transfer + ":pin=" + c.primaries + ":min=" + c.matrix + ":rin=" + c.range;
  const std::string output = "m=smpte170m:r=full:c=center";
  // Only the primaries change; zimg goes through linear light for that by itself.
  if (c.peak <= 0) return input + ":t=" + c.transfer + ":p=bt709:" + output;
  char tone_map[64];
  std::snprintf(tone_map, sizeof tone_map, "tonemap=reinhard:peak=%g:desat=0", c.peak);
  return input + ":t=linear:npl=" + std::to_string(static_cast<int>(kReferenceWhite)) +
         ":p=bt709,format=gbrpf32le," + tone_map + ",zscale=t=bt709:" + output;
}

}  // namespace reelfix::prep
