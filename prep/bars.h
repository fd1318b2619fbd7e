// Black bars baked into an input's pictures: a 4:3 series broadcast in 16:9 with bars at the
// sides, a film letterboxed inside 16:9, an upright phone clip edited into a landscape frame.
// Fitted whole into 320x240, such bars would take much of the camera's small screen, so they
// are cut before fitting (prep/fit.h), as one crop for the whole input: every movie of a long
// input is framed alike.
//
// Before the run, pictures are sampled across the stretch of the input the movies take: one
// for each three seconds, four to ten, each the key picture at or before its moment (seeking
// where the input can seek, else the key pictures of its first seconds). Each sample's bars are
// measured on its brightness: a bar is a run of dark, even rows (or columns) from an edge,
// black or the dark grey of a digitised tape. A sample too dark overall to tell bars from
// picture (a fade, a night scene) is no evidence; with fewer than a third of the samples that
// are (and at least two), nothing is cut. On each side the cut is the smallest bar of all
// samples, and where any sample shows something in a bar (a burnt-in subtitle, a logo) neither
// bar of that axis is cut.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "prep/av_support.h"
#include "prep/fit.h"

namespace reelfix::prep {

// --bars: black bars cut (kAuto) or kept as the picture has them.
enum class BarsMode { kAuto, kKeep };

// A picture's brightness, a byte a pixel from 0 (black) to 255 (white) whatever the input's
// range, row after row.
struct Luma {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The bars one picture has, in its pixels from each edge.
struct SampleBars {
  bool evidence = false;  // light enough to tell bars from picture
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  bool marked_sides = false;  // the left or right bar holds something that is not black
  bool marked_ends = false;   // the top or bottom bar does
};

SampleBars measure_bars(const Luma& picture);

// The fewest samples that must be evidence before anything is cut, of that many looked for: a
// third of them, and at least two.
int least_evidence(int samples);

// The crop of a width x height picture that the samples (measured at that size) agree on, when
// at least `least_evidence` of them are evidence; none when nothing is to be cut. An axis is
// cut only when its two bars together take at least 4 % of it.
std::optional<Crop> agree_on_crop(const std::vector<SampleBars>& samples, int width, int height,
                                  int least_evidence);

// What the sampling found: the crop of the input's stored pictures (even offsets and sizes),
// and a note for the person when there is something to say.
struct BarsFinding {
  std::optional<Crop> crop;
  std::string note;  // without its line end; empty: nothing to say
  int samples = 0;   // pictures sampled
};

// The stretch of the input the movies take, on its clock in microseconds: from `from_us`, for
// `length_us` when the input says how long it is.
struct SampledStretch {
  std::int64_t from_us = 0;
  std::optional<std::int64_t> length_us;
};

// Samples the pictures of `video` (a stream of the open input `name`, whose demuxer and
// decoders this leaves alone: the samples are read through a second opening of the file) and
// decides the crop. Never fails: a sampling that goes wrong cuts nothing and says so.
BarsFinding find_black_bars(const std::string& name, const AVStream& video,
                            const SampledStretch& stretch);

// "1280x720 -> 960x720 (4:3)": the picture as shown before and after the crop, with the shape
// of the part kept.
std::string crop_text(int width, int height, const Crop& crop, AVRational aspect, bool turned);

}  // namespace reelfix::prep
