// The filtering side of a run: the input's decoded pictures, their timestamps counting from the
// movie's first picture, become the camera's pictures (prep/picture.h) and go on to the encoding
// side with the sound, in the order they come. It owns the picture filter, made by the reading
// side for the first picture and handed over before the side starts; on a thread of its own,
// the filter's scaling goes on while the reading side decodes.
#pragma once

#include <cstdint>

#include "prep/av_support.h"
#include "prep/handoff.h"
#include "prep/picture.h"

namespace reelfix::prep {

struct Filtering {
  PictureFilter filter;
  FramePtr filtered = make_frame();
  Handoff* encoding = nullptr;  // where the camera's pictures and the sound go
};

// The picture (its data taken over) through the filter; the camera's pictures it gives go on.
void filter_picture(Filtering& filtering, AVFrame& picture);

// No picture follows; the last one lasts until `end_pts`. The filter's last pictures go on.
void finish_filtering(Filtering& filtering, std::int64_t end_pts);

}  // namespace reelfix::prep
