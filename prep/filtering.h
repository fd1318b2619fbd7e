// The filtering side of a run: the input's decoded pictures, their timestamps counting from the
// movie's first picture, become the camera's pictures (prep/picture.h) and go on to the encoding
// side with the sound, in the order they come. It owns the picture filter, which it makes with
// the first picture from the plan the reading side made of it; on a thread of its own, the
// filter's scaling goes on while the reading side decodes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "prep/av_support.h"
#include "prep/handoff.h"
#include "prep/picture.h"

namespace reelfix::prep {

struct Filtering {
  Filtering(Handoff& to_encoding, std::string input_name)
      : to_encoding(to_encoding), input_name(std::move(input_name)) {}

  Handoff& to_encoding;    // where the camera's pictures and the sound go
  std::string input_name;  // for messages
  PicturePlan plan;        // set before the first picture comes
  PictureFilter filter;
  FramePtr filtered = make_frame();
};

// The picture (its data taken over) through the filter; the camera's pictures it gives go on.
void filter_picture(Filtering& filtering, AVFrame& picture);

// No picture follows; the last one lasts until `end_pts`. The filter's last pictures go on.
void finish_filtering(Filtering& filtering, std::int64_t end_pts);

}  // namespace reelfix::prep
