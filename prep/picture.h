// The picture's way from the input's decoded frames to the camera's 320x240 frames at 15 a
// second: one libavfilter graph running the chain of fit.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "prep/av_support.h"
#include "prep/fit.h"

namespace reelfix::prep {

// The display matrix that says how the frame is to be turned: the frame's own, else its
// stream's; none when neither has one.
const std::int32_t* display_matrix(const AVFrame& frame, const AVStream& stream);

// What the graph for an input's pictures is made from, decided from its first picture and its
// stream where they are read: plain values, so that the graph can be made on another thread.
struct PicturePlan {
  int width = 0;  // of the decoded pictures
  int height = 0;
  int format = -1;  // their AVPixelFormat
  AVRational time_base{1, 1};
  AVRational aspect{1, 1};  // their pixels' shape
  PictureChain chain;
  double shrink = 1;  // how many times smaller the camera's picture is than the input's
};

// The plan for the frames of `stream`, the first of them `first`, whose pixels are `aspect` as
// wide as they are high (0/1 or any zero: square), of which the part `crop` (none: all) is
// fitted. The picture is turned as the first frame's display matrix says, else the stream's, and
// deinterlaced when the first frame or the stream says it is interlaced (then every frame
// flagged interlaced is, and no other).
PicturePlan plan_picture(const AVFrame& first, const AVStream& stream, AVRational aspect,
                         FitMode mode, const std::optional<Crop>& crop = std::nullopt);

struct PictureFilter {
  GraphPtr graph;
  AVFilterContext* source = nullptr;  // "buffer": takes the decoded frames
  AVFilterContext* sink = nullptr;    // "buffersink": gives the camera's frames
  std::string input_name;             // for messages
};

// The graph the plan describes.
PictureFilter make_picture_filter(const PicturePlan& plan, const std::string& input_name);

// Hands a frame to the graph, which takes over its data. A frame that does not say which colours
// it holds is taken as BT.709 from 720 lines up (HD) and BT.601 below, as players take it.
void push_picture(PictureFilter& filter, AVFrame& frame);

// No frame follows; the last one lasts until `end_pts` (in the time base of the frames).
void end_pictures(PictureFilter& filter, std::int64_t end_pts);

// The next camera frame, in `frame` with its pts counting frames of 1/15 s; false when none is
// ready yet or none is left.
bool pull_picture(PictureFilter& filter, AVFrame& frame);

}  // namespace reelfix::prep
