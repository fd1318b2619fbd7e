#include "prep/parts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

#include "convert/metadata_chunks.h"
#include "platform/file.h"
#include "prep/fit.h"

namespace reelfix::prep {
namespace {

// Where the file's own name starts: behind the last folder separator.
std::size_t file_name_start(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? 0 : separator + 1;
}

bool is_name_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// "second", "third", ... "tenth", then "11th", "12th", "21st", ...
std::string ordinal(int number) {
  static const char* const kWords[] = {"first", "second",  "third",  "fourth", "fifth",
                                       "sixth", "seventh", "eighth", "ninth",  "tenth"};
  if (number >= 1 && number <= 10) return kWords[number - 1];
  const int last = number % 10;
  const bool teen = number % 100 >= 11 && number % 100 <= 13;
  const char* suffix = teen || last == 0 || last > 3 ? "th"
                       : last == 1                   ? "st"
                       : last == 2                   ? "nd"
                                                     : "rd";
  return std::to_string(number) + suffix;
}

// A failed step of a movie's writer ends the run with its line.
void check_step(const CameraStatus& status) {
  if (status.ok()) return;
  throw PrepError(exit_status(status.outcome), status.line);
}

std::int64_t written_seconds(const Part& part) { return part.writer.seconds; }

// A part the length of the input did not foresee has its name checked with its first picture.
void check_unforeseen_name(const Parts& parts, const Part& part) {
  if (part.number <= parts.planned) return;
  if (auto refusal = check_part_names(parts.input_name, parts.first_name, part.number, part.number,
                                      parts.overwrite, false)) {
    throw PrepError(refusal->status, refusal->line);
  }
}

// The movie's file, created when its first second is written: by then the movie before it has
// normally had the rest of its sound and is complete, so a failure names the movie that failed.
// The first movie's file could not be created: the output cannot be used; a later one's: a file
// operation failed while working.
void begin_part(const Parts& parts, Part& part) {
  CameraStatus started =
      start_camera_movie(part.writer, part.name, parts.headers, format_date_text(parts.clock()));
  if (!started.ok() && part.number > 1) started.outcome = Outcome::kSystemFailure;
  check_step(started);
  // The frames of a second are lent for the one call that writes them.
  part.writer.lend = true;
  part.begun = true;
}

// Writes the part's gathered second with the sound it has for it.
void write_second(const Parts& parts, Part& part) {
  if (!part.begun) begin_part(parts, part);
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
    if (parts.movie_finished) parts.movie_finished(parts.movies.back());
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

std::string movie_name_beside(const std::string& input) {
  const std::size_t file = file_name_start(input);
  std::size_t dot = input.rfind('.');
  if (dot == std::string::npos || dot <= file) dot = input.size();
  return input.substr(0, dot) + ".AVI";
}

std::optional<int> camera_number(const std::string& name) {
  const std::string file = name.substr(file_name_start(name));
  if (file.size() != 12 || !std::all_of(file.begin(), file.begin() + 4, is_name_character) ||
      !std::all_of(file.begin() + 4, file.begin() + 8,
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }) ||
      !has_avi_extension(file)) {
    return std::nullopt;
  }
  return std::stoi(file.substr(4, 4));
}

bool has_avi_extension(const std::string& name) {
  if (name.size() < 4 || name[name.size() - 4] != '.') return false;
  std::string extension = name.substr(name.size() - 3);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "avi";
}

int last_part_number(const std::string& first) {
  const std::optional<int> number = camera_number(first);
  return number ? kLastCameraNumber - *number + 1 : std::numeric_limits<int>::max();
}

std::string part_name(const std::string& first, int number) {
  if (number <= 1) return first;
  const std::size_t file = file_name_start(first);
  if (const std::optional<int> camera = camera_number(first)) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", *camera + number - 1);
    return first.substr(0, file + 4) + digits + first.substr(file + 8);
  }
  std::size_t dot = first.rfind('.');
  // A dot that begins the file's name (".avi") starts no extension.
  if (dot == std::string::npos || dot <= file) dot = first.size();
  return first.substr(0, dot) + "-" + std::to_string(number) + first.substr(dot);
}

std::optional<Refusal> check_part_names(const std::string& input, const std::string& first,
                                        int from, int to, bool overwrite, bool before_work) {
  const std::string nothing_done = before_work ? " Nothing was converted." : "";
  if (to > last_part_number(first)) {
    return Refusal{ExitStatus::kRefused,
                   "Error: the " + ordinal(to) + " movie would need a number past " +
                       std::to_string(kLastCameraNumber) + " after '" + first +
                       "'; give the first movie a lower number." + nothing_done};
  }
  std::vector<std::string> names;
  for (int number = from; number <= to; ++number) {
    names.push_back(part_name(first, number));
    const std::string& name = names.back();
    if (platform::is_folder(name)) {
      return Refusal{ExitStatus::kRefused, "Error: '" + name + "' is a folder." + nothing_done};
    }
    if (number > 1 && platform::same_file(input, name)) {
      return Refusal{ExitStatus::kSameFile, "Error: the " + ordinal(number) + " movie, '" + name +
                                                "', would take the name of the input '" + input +
                                                "'." + nothing_done};
    }
  }
  return check_movie_names(input, names, overwrite, before_work);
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
  if (part.frames == 0) check_unforeseen_name(parts, part);
  av_packet_move_ref(part.gathered[static_cast<std::size_t>(part.frames % FRAMES_PER_SECOND)].get(),
                     &jpeg);
  if (++part.frames % FRAMES_PER_SECOND == 0) write_second(parts, part);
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
