/*
 * Tests the sound leveller on synthetic signals made here at AUDIO_RATE: sines and noise whose
 * level swells slowly. It checks that peak_after finds true peaks that fall between samples, that
 * limit_peaks pulls them under a ceiling while leaving sound more than 30 ms away untouched, and
 * that level_sound and finish_level deliver every sample in order to a sink as unsigned 8-bit
 * values centred on 128. RMS helpers measure the results in full-scale units.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "prep/loudness.h"
#include "prep/parts.h"

namespace reelfix::prep {
namespace {

// `seconds` of a sine at `frequency` and `amplitude`, starting at `phase` (radians).
std::vector<float> sine(double seconds, double frequency, double amplitude, double phase = 0) {
  // The length is truncated: 0.5 s gives half the rate in samples.
  std::vector<float> samples(static_cast<std::size_t>(seconds * AUDIO_RATE));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(
        amplitude * std::sin(2 * std::numbers::pi * frequency * i / AUDIO_RATE + phase));
  }
  return samples;
}

// The highest true peak of the n samples, linear.
float true_peak(const float* samples, std::size_t n) {
  float peak = 0;
  // Asks peak_after at every index and keeps the largest, so empty input gives 0.
  for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, peak_after(samples, n, i));
  return peak;
}

TEST(PrepLoudness, TruePeaksBetweenSamplesAreFound) {
  // A quarter of the rate, sampled at 45 degrees: every sample is 0.707, the wave reaches 1.
  const std::vector<float> between = sine(0.5, AUDIO_RATE / 4.0, 1, std::numbers::pi / 4);
  EXPECT_NEAR(true_peak(between.data(), between.size()), 1, 0.015);
  // A 100 Hz tone is sampled so densely that its sample peak and true peak agree to 0.001.
  const std::vector<float> low = sine(0.5, 100, 0.5);
  EXPECT_NEAR(true_peak(low.data(), low.size()), 0.5, 0.001);
}

TEST(PrepLoudness, TheLimiterKeepsTruePeaksBelowTheCeilingAndLeavesTheRestAlone) {
  const float ceiling = 0.84f;
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::size_t peak;  // where the one peak above the ceiling is
  };
  // Marks a signal over the ceiling throughout, for which only the ceiling is checked.
  constexpr std::size_t kEverywhere = 0;
  // A position far past every case's end, so the distance test below compares every sample.
  constexpr std::size_t kNowhere = std::size_t{1} << 40;
  std::vector<float> spike = sine(1, 300, 0.1);
  // One full-scale sample in a 0.1 sine, far above the 0.84 ceiling.
  spike[5000] = 1;
  std::vector<float> late_spike = sine(1, 300, 0.1);
  // A peak in the last sample, with no samples after it, must still be limited.
  late_spike.back() = -1;
  const Case cases[] = {
      {"a tone near the top of the band, its peaks between samples", sine(1, 4000, 0.95, 0.3),
       kEverywhere},
      {"one spike in quiet sound", spike, 5000},
      {"a spike at the very end", late_spike, late_spike.size() - 1},
      {"sound below the ceiling", sine(1, 1000, 0.8), kNowhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> limited = c.samples;
    limit_peaks(limited.data(), limited.size(), ceiling);
    // Allows 0.1% over the ceiling.
    EXPECT_LE(true_peak(limited.data(), limited.size()), ceiling * 1.001f);
    if (c.peak == kEverywhere) continue;
    // Over 30 ms from the peak (and with no peak) nothing changes.
    const std::size_t reach = AUDIO_RATE * 31 / 1000;
    for (std::size_t i = 0; i < limited.size(); ++i) {
      // Written as i + reach < peak rather than i < peak - reach, so that a peak closer than reach
      // to the start cannot underflow the unsigned subtraction.
      if (i + reach < c.peak || i > c.peak + reach) {
        ASSERT_EQ(limited[i], c.samples[i]) << "sample " << i;
      }
    }
  }
}

// Noise of this RMS, its level wandering slowly as speech does.
std::vector<float> noise(std::size_t n, double rms, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0, rms);
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The gain runs between 0.2 and 1.0 at 0.5 Hz, one swell every 2 seconds.
    const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * i / AUDIO_RATE);
    samples[i] = static_cast<float>(normal(random) * swell);
  }
  return samples;
}

// The RMS of samples [from, to), full scale 1.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double sum = 0;
  // Sums squares in double so long runs keep their precision.
  for (std::size_t i = from; i < to; ++i) sum += double{samples[i]} * samples[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}
double rms(const std::vector<std::uint8_t>& samples, std::size_t from, std::size_t to) {
  std::vector<float> values(samples.size());
  // Only [from, to) is converted; the other entries stay 0 and are never read.
  for (std::size_t i = from; i < to; ++i) values[i] = (samples[i] - 128.0f) / 128;
  return rms(values, from, to);
}

TEST(PrepLoudness, EachMovieGetsItsOwnGainAndEverySampleItsIndex) {
  // A whole movie of quiet sound, then ten seconds of loud: the second movie.
  std::vector<float> input = noise(static_cast<std::size_t>(kPartSamples), 0.02, 1);
  const std::vector<float> loud = noise(10 * AUDIO_RATE, 0.3, 2);
  input.insert(input.end(), loud.begin(), loud.end());
  for (LoudnessMode mode : {LoudnessMode::kNormal, LoudnessMode::kKeep}) {
    SCOPED_TRACE(mode == LoudnessMode::kNormal ? "normal" : "keep");
    SoundLevel level;
    level.mode = mode;
    std::vector<std::uint8_t> movie;
    // Each call's index must equal the number of samples received so far, so the movie grows with
    // no gap or overlap.
    level.sink = [&movie](std::int64_t index, const std::uint8_t* samples, std::size_t n) {
      ASSERT_EQ(index, static_cast<std::int64_t>(movie.size()));
      movie.insert(movie.end(), samples, samples + n);
    };
    // Feeds blocks of 1000 samples, the last one shorter.
    for (std::size_t at = 0; at < input.size(); at += 1000) {
      level_sound(level, input.data() + at, std::min<std::size_t>(1000, input.size() - at));
    }
    // After finish_level, every input sample must have reached the sink.
    finish_level(level);
    ASSERT_EQ(movie.size(), input.size());
    const auto cut = static_cast<std::size_t>(kPartSamples);
    const double second = rms(movie, cut, movie.size());
    if (mode == LoudnessMode::kKeep) {
      // In keep mode, the second movie's level is unchanged within 2%.
      EXPECT_NEAR(second / rms(input, cut, input.size()), 1, 0.02);
    } else {
      // In normal mode, each movie gets its own gain, so the loud second movie ends within 1 dB of
      // the quiet first.
      EXPECT_NEAR(20 * std::log10(second / rms(movie, 0, cut)), 0, 1);
    }
  }
}

}  // namespace
}  // namespace reelfix::prep
