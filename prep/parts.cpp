#include "prep/parts.h"

#include <algorithm>
#include <cmath>

#include "convert/metadata_chunks.h"
#include "convert/movie_names.h"
#include "platform/file.h"

namespace reelfix::prep {
namespace {

std::int64_t written_seconds(const Part& part) { return part.writer.seconds; }

// A part the length of the input did not foresee has its name checked with its first picture.
void check_unforeseen_name(const Parts& parts, const Part& part) {
  if (part.number <= parts.planned) return;
  if (parts.name_of) {
    check_named_parts(parts.input_name, parts.name_of, part.number, part.number, parts.overwrite,
                      false);
  } else {
    check_part_names(parts.input_name, parts.first_name, part.number, part.number, parts.overwrite,
                     false);
  }
}

// The part's name; empty where the namer has none left, which its check refuses before the
// part's file is made.
std::string name_of_part(const Parts& parts, int number) {
  if (!parts.name_of) return part_name(parts.first_name, number);
  return parts.name_of(number).value_or("");
}

// The most bytes the part's movie can take: its header area, every second with the most video
// the encoder lets through, and the index; for its share of the expected length and a second
// more (the length rounds up), at most MAX_SECONDS.
std::uint64_t largest_movie_bytes(const Parts& parts, const Part& part) {
  std::uint64_t seconds = MAX_SECONDS;
  if (parts.expected_seconds) {
    const double left = *parts.expected_seconds - double{MAX_SECONDS} * (part.number - 1);
    seconds = static_cast<std::uint64_t>(std::clamp(std::ceil(left) + 1, 1.0, double{MAX_SECONDS}));
  }
  constexpr std::uint64_t kSecond = AUDIO_CHUNK_TOTAL + FRAMES_PER_SECOND * 8 +
                                    MAX_VIDEO_BYTES_PER_SECOND +
                                    INDEX_ENTRIES_PER_SECOND * IndexEntry::kSize;
  return MOVI_FOURCC_OFFSET + 4 + seconds * kSecond + 8;
}

// The movie's file, created when its first second is written: by then the movie before it has
// normally had the rest of its sound and is complete, so a failure names the movie that failed.
// The first movie's file could not be created: the output cannot be used; a later one's: a file
// operation failed while working.
void begin_part(const Parts& parts, Part& part) {
  std::string reason;
  std::string folder = platform::directory_part(part.name);
  if (parts.name_of && !folder.empty()) {
    folder.pop_back();  // its separator
    if (!platform::make_folder(folder, reason)) {
      throw Failure(part.number == 1 ? FailureKind::kRefused : FailureKind::kSystem,
                    "making the folder", folder, reason);
    }
  }
  // The frames of a second are lent for the one call that writes them.
  if (!create_camera_file(part.writer, part.name, Lending::kLent, reason)) {
    throw Failure(part.number == 1 ? FailureKind::kRefused : FailureKind::kSystem, "creating",
                  part.name, reason);
  }
  // Room for the longest the movie can be, set aside at once: a card too full for it fails
  // now, with nothing of it left, rather than part of the way through.
  preallocate(part.writer.dest_file, largest_movie_bytes(parts, part));
  put_camera_head(part.writer, parts.headers, format_date_text(parts.clock()));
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
  add_camera_second(part.writer, part.held.data() + part.held_from, sound, frames.data());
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
    finish_camera_movie(part.writer);
    part.begun = false;
    const CameraWriter& w = part.writer;
    parts.movies.push_back({part.name, w.seconds, w.largest_second_video_bytes,
                            w.seconds_over_video_limit, w.file_length});
    if (parts.movie_finished) parts.movie_finished(parts.movies.back());
  }
  parts.open.pop_front();
  ++parts.finished;
}

// A part whose pictures are all there is complete once the sound has gone past its end: the
// sound comes in order, so what it lacks (sound dropped while the pictures were far behind)
// never comes.
void finish_complete_parts(Parts& parts) {
  while (!parts.open.empty() && parts.open.front()->frames == kPartFrames &&
         parts.sound_end >= parts.open.front()->number * kPartSamples) {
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
  part->name = name_of_part(parts, number);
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
    add_late_audio(part.writer, static_cast<std::uint32_t>(second), at, samples, run);
    index += static_cast<std::int64_t>(run);
    samples += run;
    n -= run;
  }
  part.held.insert(part.held.end(), samples, samples + n);
}

}  // namespace

Part::~Part() { discard_camera_file(writer); }

int part_count(std::int64_t length_us) {
  const std::int64_t part_us = std::int64_t{MAX_SECONDS} * 1'000'000;
  return static_cast<int>(std::max<std::int64_t>(1, (length_us + part_us - 1) / part_us));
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
  parts.sound_end = std::max(parts.sound_end, index);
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
