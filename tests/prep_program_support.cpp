#include "tests/prep_program_support.h"

#include <gtest/gtest.h>

#include "convert/camera_layout.h"
#include "tests/camera_file_check.h"
#include "tests/ffmpeg_tools.h"

namespace reelfix::testing::prep_program {

// Makes dir/name with the ffmpeg command line; `arguments` are its inputs and settings.
std::string make_input(const TempDir& dir, const std::string& name, const std::string& arguments) {
  const std::string path = dir.path(name);
  std::string error;
  EXPECT_EQ(
      shell("ffmpeg -nostdin -v error -y " + arguments + " '" + path + "'", dir, nullptr, &error),
      0)
      << error;
  return path;
}

ProgramRun run_reelprep(const std::vector<std::string>& arguments) {
  return run_program(REELPREP_EXECUTABLE, arguments);
}

// What FFmpeg decodes from a file, as raw bytes: `options` choose the stream and the format.
Bytes decode(const TempDir& dir, const std::string& file, const std::string& options) {
  std::string output;
  std::string error;
  EXPECT_EQ(
      shell("ffmpeg -nostdin -v error -i '" + file + "' " + options + " -", dir, &output, &error),
      0)
      << error;
  return Bytes(output.begin(), output.end());
}

// Every picture of a movie as 8-bit luma, 320x240 each.
std::vector<Bytes> pictures(const TempDir& dir, const std::string& movie) {
  const Bytes all = decode(dir, movie, "-map 0:v -f rawvideo -pix_fmt gray");
  const std::size_t size = kWidth * kHeight;
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at + size <= all.size(); at += size) {
    frames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                        all.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return frames;
}

Bytes sound(const TempDir& dir, const std::string& movie) {
  return decode(dir, movie, "-map 0:a -f u8");
}

// The movie keeps the camera's layout, and FFmpeg reads all of it.
void expect_camera_movie(const std::string& movie, int seconds, const TempDir& dir) {
  EXPECT_EQ(check_camera_file(read_file(movie)), "");
  expect_ffmpeg_reads(movie, seconds, dir);
}

// The video bytes of every second as the movie stores them, from its index.
std::vector<std::uint32_t> video_bytes_per_second(const std::string& movie) {
  const Bytes file = read_file(movie);
  const std::size_t idx1 = MOVI_FOURCC_OFFSET + load_u32(file.data() + MOVI_SIZE_OFFSET);
  const std::size_t entries = load_u32(file.data() + idx1 + 4) / IndexEntry::kSize;
  std::vector<std::uint32_t> seconds(entries / 16, 0);
  for (std::size_t i = 0; i < entries; ++i) {
    const IndexEntry e = decode_index_entry(file.data() + idx1 + 8 + i * IndexEntry::kSize);
    if (e.ckid == fourcc("00dc")) seconds[i / 16] += e.dwChunkLength;
  }
  return seconds;
}

double mean(const Bytes& picture, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += picture[static_cast<std::size_t>(y * kWidth + x)];
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

// The black lines at the top and the black columns at the left of a picture of a white input.
std::pair<int, int> black_border(const Bytes& picture) {
  int top = 0;
  while (top < kHeight && mean(picture, 0, top, kWidth, top + 1) < 64) ++top;
  int left = 0;
  while (left < kWidth && mean(picture, left, 0, left + 1, kHeight) < 64) ++left;
  return {top, left};
}

}  // namespace reelfix::testing::prep_program
