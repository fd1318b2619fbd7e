// What the tests of the reelprep program share: inputs made with the FFmpeg command line, the
// program run as a child, and its movies read back with FFmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace reelfix::testing::prep_program {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 240;

// Makes dir/name with the ffmpeg command line; `arguments` are its inputs and settings.
std::string make_input(const TempDir& dir, const std::string& name, const std::string& arguments);

ProgramRun run_reelprep(const std::vector<std::string>& arguments);

// What FFmpeg decodes from a file, as raw bytes: `options` choose the stream and the format.
Bytes decode(const TempDir& dir, const std::string& file, const std::string& options);

// Every picture of a movie as 8-bit luma, 320x240 each.
std::vector<Bytes> pictures(const TempDir& dir, const std::string& movie);

// The movie's sound as unsigned 8-bit samples.
Bytes sound(const TempDir& dir, const std::string& movie);

// The movie keeps the camera's layout, and FFmpeg reads all of it.
void expect_camera_movie(const std::string& movie, int seconds, const TempDir& dir);

// The video bytes of every second as the movie stores them, from its index.
std::vector<std::uint32_t> video_bytes_per_second(const std::string& movie);

// The mean of a luma picture's rectangle [x0, x1) x [y0, y1).
double mean(const Bytes& picture, int x0, int y0, int x1, int y1);

// The black lines at the top and the black columns at the left of a picture of a white input.
std::pair<int, int> black_border(const Bytes& picture);

}  // namespace reelfix::testing::prep_program
