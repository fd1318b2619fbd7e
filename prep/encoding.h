// The encoding side of a run: the camera's pictures become JPEG frames within the camera's
// rate, and frames and sound go into the movies (prep/parts.h). It owns the JPEG encoder (made
// with the first picture), the rate budget of the second being made, the sound's level, the
// parts and the movies finished; it takes its pictures and sound from the handoff
// (prep/handoff.h), on a thread of its own or not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "prep/av_support.h"
#include "prep/jpeg_encoder.h"
#include "prep/loudness.h"
#include "prep/parts.h"

namespace reelfix::prep {

struct Encoding {
  JpegEncoder encoder;
  SecondBudget second;
  Parts parts;
  FramePtr last_picture = make_frame();  // repeated to complete the last second
  std::int64_t frames = 0;               // camera frames made
  SoundLevel level;                      // the sound's level and 8 bits, on the way to the parts
};

// Ready for a run: the sound goes to the parts with its level set by `mode`.
void start_encoding(Encoding& encoding, LoudnessMode mode);

// Encodes the camera's next picture into the movies; keeps it as the last picture.
void encode_picture(Encoding& encoding, AVFrame& picture);

// The movie's next samples, to the movies.
void store_sound(Encoding& encoding, const float* samples, std::size_t n);

// Nothing more comes: the sound held is made, the last picture is repeated to complete its
// second, and the movies are finished, their missing sound silence.
void finish_encoding(Encoding& encoding);

}  // namespace reelfix::prep
