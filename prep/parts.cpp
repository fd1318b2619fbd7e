#include "prep/parts.h"

#include <algorithm>
#include <cctype>

#include "convert/metadata_chunks.h"
#include "platform/file.h"
#include "prep/fit.h"

namespace reelfix::prep {
namespace {

// The decimal number `digits` plus `add`, with at least as many digits (leading zeros kept).
std::string count_on(const std::string& digits, int add) {
  std::string result = digits;
  int carry = add;
  for (auto at = result.rbegin(); at != result.rend() && carry > 0; ++at) {
    const int sum = (*at - '0') + carry;
    *at = static_cast<char>('0' + sum % 10);
    carry = sum / 10;
  }
  return carry > 0 ? std::to_string(carry) + result : result;
}

// A failed step of a movie's writer ends the run with its line.
void check_step(const CameraStatus& status) {
  if (status.ok()) return;
  throw PrepError(exit_status(status.outcome), status.line);
}

std::int64_t written_seconds(const Part& part) { return part.writer.seconds; }

// The movie's file, created with the part's first picture. A part the length of the input did
// not foresee has its name checked now.
void begin_part(Parts& parts, Part& part) {
  if (part.number > parts.planned) {
    if (auto refusal = check_movie_names(parts.input_name, {part.name}, parts.overwrite, false)) {
      throw PrepError(refusal->status, refusal->line);
    }
  }
  check_step(
      start_camera_movie(part.writer, part.name, parts.headers, format_date_text(parts.clock())));
  // The frames of a second are lent for the one call that writes them.
  part.writer.lend = true;
  part.begun = true;
}

// Writes the part's gathered second with the sound it has for it.
void write_second(Part& part) {
  const std::int64_t second_start = written_seconds(part) * AUDIO_RATE;
  const std::size_t sound = static_cast<std::size_t>(
      std::clamp<std::int64_t>(part.samples - second_start, 0, AUDIO_RATE));
  std::array<platform::ByteRange, FRAMES_PER_SECOND> frames;
  for (std::size_t j = 0; j < frames.size(); ++j) {
    frames[j] = {part.gathered[j]->data, static_cast<std::size_t>(part.gathered[j]->size)};
  }
  check_step(
      add_camera_second(part.writer, part.held.data() + part.held_from, sound, frames.data()));
  for (PacketPtr& packet : part.gathered) av_packet_unref(packet.get());
  part.held_from += sound;
  if (part.held_from == part.held.size()) {
    part.held.clear();
    part.held_from = 0;
  } else if (part.held_from > part.held.size() / 2) {
    part.held.erase(part.held.begin(),
                    part.held.begin() + static_cast<std::ptrdiff_t>(part.held_from));
    part.held_from = 0;
  }
}

// Completes the part's movie (its missing sound is silence already) and lets the part go.
void finish_front(Parts& parts) {
  Part& part = *parts.open.front();
  if (part.begun) {
    check_step(finish_camera_movie(part.writer));
    part.begun = false;
    const CameraWriter& w = part.writer;
    parts.movies.push_back({part.name, w.seconds, w.largest_second_video_bytes,
                            w.seconds_over_video_limit, w.file_length});
    std::vector<std::string> names;
    for (const FinishedMovie& movie : parts.movies) names.push_back(movie.name);
    platform::set_interruption_note("Interrupted: " + quoted_names(names) +
                                    (names.size() == 1 ? " is" : " are") +
                                    " complete; the rest was not made.\n");
  }
  parts.open.pop_front();
  ++parts.finished;
}

void finish_complete_parts(Parts& parts) {
  while (!parts.open.empty() && parts.open.front()->frames == kPartFrames &&
         parts.open.front()->samples == kPartSamples) {
    finish_front(parts);
  }
}

// The open part `number`, opened when it is the next one.
Part& part_numbered(Parts& parts, int number) {
  if (!parts.open.empty() && parts.open.back()->number >= number) {
    return *parts.open[static_cast<std::size_t>(number - parts.open.front()->number)];
  }
  auto part = std::make_unique<Part>();
  part->number = number;
  part->name = part_name(parts.first_name, number);
  for (PacketPtr& packet : part->gathered) packet = make_packet();
  parts.open.push_back(std::move(part));
  return *parts.open.back();
}

// n samples of the part from its sample `index` on.
void add_part_samples(Part& part, std::int64_t index, const std::uint8_t* samples, std::size_t n) {
  // Sound for seconds already written goes into their audio chunks.
  const std::int64_t written_end = written_seconds(part) * AUDIO_RATE;
  while (n > 0 && index < written_end) {
    const std::int64_t second = index / AUDIO_RATE;
    const std::size_t at = static_cast<std::size_t>(index % AUDIO_RATE);
    const std::size_t run = std::min(n, AUDIO_RATE - at);
    check_step(add_late_audio(part.writer, static_cast<std::uint32_t>(second), at, samples, run));
    index += static_cast<std::int64_t>(run);
    samples += run;
    n -= run;
  }
  part.held.insert(part.held.end(), samples, samples + n);
}

}  // namespace

Part::~Part() { discard_camera_file(writer); }

std::string part_name(const std::string& first, int number) {
  if (number <= 1) return first;
  const std::size_t file =
      first.find_last_of('/') == std::string::npos ? 0 : first.find_last_of('/') + 1;
  std::size_t dot = first.rfind('.');
  // A dot that begins the file's name (".avi") starts no extension.
  if (dot == std::string::npos || dot <= file) dot = first.size();
  const std::string stem = first.substr(0, dot);
  const std::string extension = first.substr(dot);
  std::size_t digits = stem.size();
  while (digits > file && std::isdigit(static_cast<unsigned char>(stem[digits - 1]))) --digits;
  if (digits == stem.size()) return stem + "-" + std::to_string(number) + extension;
  return stem.substr(0, digits) + count_on(stem.substr(digits), number - 1) + extension;
}

int part_count(std::int64_t length_us) {
  const std::int64_t part_us = std::int64_t{MAX_SECONDS} * 1'000'000;
  return static_cast<int>(std::max<std::int64_t>(1, (length_us + part_us - 1) / part_us));
}

CameraHeaders movie_headers() {
  CameraHeaders headers;
  AviFileHeader& main = headers.main;
  main.dwMicroSecPerFrame = CAMERA_MICROSEC_PER_FRAME;
  main.dwMaxBytesPerSec = CAMERA_MAX_BYTES_PER_SEC;
  main.dwFlags = CAMERA_AVI_FLAGS;
  main.dwStreams = 2;
  main.dwSuggestedBufferSize = CAMERA_SUGGESTED_BUFFER_SIZE;
  main.dwWidth = kMovieWidth;
  main.dwHeight = kMovieHeight;
  AviStreamHeader& video = headers.video;
  video.fccType = fourcc("vids");
  video.fccHandler = fourcc("mjpg");
  video.dwScale = CAMERA_MICROSEC_PER_FRAME;
  video.dwRate = CAMERA_VIDEO_RATE;
  video.dwSuggestedBufferSize = CAMERA_SUGGESTED_BUFFER_SIZE;
  video.dwQuality = 0xFFFFFFFF;  // none given
  video.rcFrame = {0, 0, kMovieWidth, kMovieHeight};
  bminfo& format = headers.video_format;
  format.biSize = bminfo::kSize;
  format.biWidth = kMovieWidth;
  format.biHeight = kMovieHeight;
  format.biPlanes = 1;
  format.biBitCount = 24;
  format.biCompression = fourcc("MJPG");
  format.biSizeImage = kMovieWidth * kMovieHeight * 3;
  headers.audio = camera_audio_header(0);
  headers.audio_format = camera_audio_format();
  return headers;
}

void add_picture(Parts& parts, std::int64_t index, AVPacket& jpeg) {
  const int number = static_cast<int>(index / kPartFrames) + 1;
  if (number > parts.picture_part) {
    parts.picture_part = number;
    // The part before the last has had all its pictures for a whole part's time: its sound
    // ended early.
    while (!parts.open.empty() && parts.open.front()->number < number - 1) finish_front(parts);
  }
  Part& part = part_numbered(parts, number);
  if (!part.begun) begin_part(parts, part);
  av_packet_move_ref(part.gathered[static_cast<std::size_t>(part.frames % FRAMES_PER_SECOND)].get(),
                     &jpeg);
  if (++part.frames % FRAMES_PER_SECOND == 0) write_second(part);
  finish_complete_parts(parts);
}

void add_samples(Parts& parts, std::int64_t index, const std::uint8_t* samples, std::size_t n) {
  while (n > 0) {
    const int number = static_cast<int>(index / kPartSamples) + 1;
    const std::int64_t room = kPartSamples - index % kPartSamples;
    const auto run = static_cast<std::size_t>(std::min<std::int64_t>(room, n));
    const int first_open = parts.finished + 1;
    if (number >= first_open && number <= parts.picture_part + 1) {
      Part& part = part_numbered(parts, number);
      add_part_samples(part, index % kPartSamples, samples, run);
      part.samples += static_cast<std::int64_t>(run);
    }
    index += static_cast<std::int64_t>(run);
    samples += run;
    n -= run;
  }
  finish_complete_parts(parts);
}

void finish_parts(Parts& parts, std::int64_t frames) {
  const int last = frames == 0 ? 0 : static_cast<int>((frames - 1) / kPartFrames) + 1;
  while (!parts.open.empty() && parts.open.front()->number <= last) finish_front(parts);
  parts.open.clear();  // sound past the last picture
}

void abandon_parts(Parts& parts) noexcept {
  while (!parts.open.empty()) {
    if (parts.open.front()->frames == kPartFrames) {
      try {
        finish_front(parts);
        continue;
      } catch (...) {
      }
    }
    parts.open.pop_front();  // removes its file
  }
}

}  // namespace reelfix::prep
