/*
 * Each picture is encoded within the current second's budget into the parts and kept as the last
 * picture. The encoder is made with the first picture. The sink set in start_encoding holds `e` by
 * reference, so it must run before any sound and `e` must outlive the sound's level.
 */
#include "prep/encoding.h"

namespace reelfix::prep {

void encode_picture(Encoding& e, AVFrame& picture) {
  if (!e.encoder.codec) e.encoder = make_jpeg_encoder(e.parts.first_name);
  // finish_encoding passes last_picture itself; unreferencing it before referencing it into itself
  // would empty it, so that case is skipped.
  if (&picture != e.last_picture.get()) {
    av_frame_unref(e.last_picture.get());
    check(av_frame_ref(e.last_picture.get(), &picture), FailureKind::kSystem,
          "keeping a picture of", e.parts.input_name);
  }
  const std::int64_t stored = encode_within(e.encoder, picture, next_frame_budget(e.second));
  add_picture(e.parts, e.frames, *e.encoder.packet);
  account_frame(e.second, stored);
  ++e.frames;
}

void start_encoding(Encoding& e, LoudnessMode mode) {
  e.level.mode = mode;
  e.level.input_name = e.parts.input_name;
  e.level.sink = [&e](std::int64_t index, const std::uint8_t* samples, std::size_t n) {
    add_samples(e.parts, index, samples, n);
  };
}

void store_sound(Encoding& e, const float* samples, std::size_t n) {
  level_sound(e.level, samples, n);
}

void finish_encoding(Encoding& e) {
  finish_level(e.level);
  // With no picture there is nothing to repeat, and the parts are not finished.
  if (e.frames == 0) return;
  while (e.frames % FRAMES_PER_SECOND != 0) encode_picture(e, *e.last_picture);
  finish_parts(e.parts, e.frames);
}

}  // namespace reelfix::prep
