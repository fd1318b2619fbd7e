// The level of the movie's sound, and its 8 bits. The camera plays unsigned 8-bit samples
// through a small speaker: a quiet recording carried over at its own level uses a handful of
// the 256 levels and plays as hiss, a loud one clips.
//
// By default (LoudnessMode::kNormal) each movie's sound gets one gain that brings it to an
// integrated loudness of -16 LUFS (EBU R128), as FFmpeg's ebur128 filter measures it on the
// movie's own samples. That needs the loudness of the whole movie before its first sample is
// made, so a movie's sound is held (as floats: at most 180 s, 8 MB) and measured as it comes,
// and made when its last sample has come. The parts put sound for seconds already written into
// those seconds' audio chunks (prep/parts.h), so sound that lags its pictures by a whole movie
// costs nothing but the patching. The gain is at most +40 dB: speech a phone recorded in a quiet
// room, at -60 LUFS over a hiss of -75 dBFS, comes to about -22 LUFS, its hiss in the pauses to
// -41 dBFS, 19 dB under the speech, where +28 dB left the speech 13 dB above the 8 bits' own
// floor of -48 dBFS and the movie at -34 LUFS, which the camera's speaker barely plays. Sound
// that never passes R128's gate of -70 LUFS holds no speech to bring up, only hiss, and gets at
// most +28 dB, as all sound did before, so that it is not pumped up into noise; digital silence
// stays 0x80. A
// gain that would take the true peaks (between the samples, as the ebur128 filter finds them)
// above -1.5 dBTP is bent down around them by a limiter that sees the whole movie ahead, so
// that the movie stays below -1 dBTP with its dither.
//
// With LoudnessMode::kKeep the sound keeps the level it was recorded at and is handed on at once.
//
// Either way the samples become 8 bits through libswresample with triangular dither instead of
// plain rounding, which would turn the rounding error of quiet sound into harmonics of it. A
// sample that is exactly 0 stays exactly 0x80, so that silence is silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "prep/av_support.h"

namespace reelfix::prep {

enum class LoudnessMode { kNormal, kKeep };

inline constexpr double kTargetLoudness = -16;  // LUFS
inline constexpr double kMaxGain = 40;          // dB
// The meter's floor, EBU R128's absolute gate: sound that never passes it is silence to R128,
// whatever hiss it holds, and gets at most kMaxGainUnderGate.
inline constexpr double kGateLoudness = -70;     // LUFS
inline constexpr double kMaxGainUnderGate = 28;  // dB
inline constexpr double kPeakCeiling = -1.5;     // dBTP, before the dither

struct SoundLevel {
  SoundLevel() = default;
  SoundLevel(const SoundLevel&) = delete;
  SoundLevel& operator=(const SoundLevel&) = delete;

  LoudnessMode mode = LoudnessMode::kNormal;
  std::string input_name;  // for messages
  // Takes the camera's samples, the first with this index (counting from the movie's first
  // sample), in order.
  std::function<void(std::int64_t, const std::uint8_t*, std::size_t)> sink;
  std::int64_t next = 0;  // the index of the next sample to come
  // kNormal: the samples of the movie being made, the first with index held_from; the first
  // `metered` of them have gone into the meter, the ebur128 filter between `meter_in` and
  // `meter_out`.
  std::vector<float> held;
  std::int64_t held_from = 0;
  std::size_t metered = 0;
  GraphPtr meter;
  AVFilterContext* meter_in = nullptr;
  AVFilterContext* meter_out = nullptr;
  double loudness = kGateLoudness;  // LUFS, the meter's latest integrated loudness so far
  FramePtr frame = make_frame();
  ResamplerPtr dither;
  std::vector<std::uint8_t> output;
};

// The movie's next n samples.
void level_sound(SoundLevel& level, const float* samples, std::size_t n);

// No more samples come: the last movie's sound is made.
void finish_level(SoundLevel& level);

// The gain (dB) that brings a movie of this integrated loudness (LUFS) to the target: at most
// kMaxGain, and at most kMaxGainUnderGate for a movie at the meter's floor.
double loudness_gain(double loudness);

// Lowers the gain of the n samples around every place where their true peak (their value
// between samples, found at 8 times their rate) passes `ceiling` (linear), smoothly: the gain
// falls over the 20 ms before the peak, holds for 10 ms either side of it, and rises over the
// 20 ms after. Samples further away keep their values.
void limit_peaks(float* samples, std::size_t n, float ceiling);

// The true peak of the n samples from sample i up to sample i + 1 (linear, beyond the ends
// silence): the highest value of the sound between them, which the limiter keeps down.
float peak_after(const float* samples, std::size_t n, std::size_t i);

}  // namespace reelfix::prep
