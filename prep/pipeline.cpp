#include "prep/pipeline.h"

namespace reelfix::prep {
namespace {

// The camera's pictures are small, so a few dozen may wait for the encoding side; the decoded
// ones are large, so at most two wait for the filtering side.
constexpr std::size_t kPicturesToEncoding = 32;
constexpr std::size_t kPicturesToFiltering = 2;

}  // namespace

Pipeline::Pipeline(const PrepOptions& options, const std::string& input, bool threaded)
    : to_encoding(kPicturesToEncoding, threaded),
      filtering(to_encoding, input),
      to_filtering(kPicturesToFiltering, threaded),
      reading(options, to_filtering) {
  to_encoding.picture = [this](AVFrame& picture) { encode_picture(encoding, picture); };
  to_encoding.sound = [this](const float* samples, std::size_t n) {
    store_sound(encoding, samples, n);
  };
  to_encoding.finish = [this](std::int64_t) { finish_encoding(encoding); };
  to_filtering.picture = [this](AVFrame& picture) { filter_picture(filtering, picture); };
  // The sound needs no filtering: it passes on in its place among the pictures.
  to_filtering.sound = [this](const float* samples, std::size_t n) {
    send_sound(to_encoding, samples, n);
  };
  to_filtering.finish = [this](std::int64_t end_pts) { finish_filtering(filtering, end_pts); };
  reading.pictures_begin = [this](const PicturePlan& plan) {
    filtering.plan = plan;
    start_handoff(to_filtering);
  };
}

void run_pipeline(Pipeline& pipeline) {
  start_handoff(pipeline.to_encoding);
  read_input(pipeline.reading);  // starts the filtering side, and ends it
  finish_handoff(pipeline.to_encoding);
}

void stop_pipeline(Pipeline& pipeline) noexcept {
  abandon_handoff(pipeline.to_filtering);
  abandon_handoff(pipeline.to_encoding);
}

double pipeline_position(const Pipeline& pipeline) {
  return static_cast<double>(pipeline.to_encoding.pictures_taken.load(std::memory_order_relaxed)) /
         FRAMES_PER_SECOND;
}

}  // namespace reelfix::prep
