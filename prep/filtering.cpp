/*
 * Decoded pictures go through the picture filter, and each picture it yields goes on to the
 * handoff; finishing flushes the filter to an end timestamp.
 */
#include "prep/filtering.h"

namespace reelfix::prep {
namespace {

void hand_on_pictures(Filtering& f) {
  while (pull_picture(f.filter, *f.filtered)) {
    send_picture(f.to_encoding, *f.filtered);
    av_frame_unref(f.filtered.get());
  }
}

}  // namespace

void filter_picture(Filtering& f, AVFrame& picture) {
  // Made here because the plan is set only before the first picture.
  if (!f.filter.graph) f.filter = make_picture_filter(f.plan, f.input_name);
  push_picture(f.filter, picture);
  hand_on_pictures(f);
}

void finish_filtering(Filtering& f, std::int64_t end_pts) {
  end_pictures(f.filter, end_pts);
  hand_on_pictures(f);
}

}  // namespace reelfix::prep
