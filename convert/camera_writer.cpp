#include "convert/camera_writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <new>

#include "convert/jpeg_fixup.h"

namespace reelfix {
namespace {

// Unsigned 8-bit PCM silence, for audio a second does not get.
const std::array<std::uint8_t, AUDIO_RATE> kSilence = [] {
  std::array<std::uint8_t, AUDIO_RATE> bytes{};
  bytes.fill(0x80);
  return bytes;
}();

// The pad bytes behind a frame that receives the segment, up to its rounded length.
const std::array<std::uint8_t, 3> kPadding{};

void put(CameraWriter& writer, const void* bytes, std::size_t n) {
  if (writer.lending == Lending::kLent) {
    put_view(writer.dest_file, bytes, n);
  } else {
    put_bytes(writer.dest_file, bytes, n);
  }
}

// Whether a chunk of `chunk_total` bytes still fits: the finished file must stay within what a
// 32-bit RIFF size describes, its index for max_seconds included, so the 32-bit movie size
// never wraps.
bool fits(const CameraWriter& writer, std::uint64_t chunk_total) {
  return MOVI_FOURCC_OFFSET + writer.movi_size + chunk_total + 8 + index_size(writer.max_seconds) <=
         MAX_FILE_LENGTH;
}

// One stream list: "LIST" of `list_size`, "strl", the "strh" chunk with the stream header and
// the "strf" chunk with the format record.
void put_stream_list(DestFile& dst, std::uint32_t list_size, const AviStreamHeader& header,
                     const std::uint8_t* format, std::uint32_t format_size) {
  put_u32(dst, fourcc("LIST"));
  put_u32(dst, list_size);
  put_u32(dst, fourcc("strl"));
  put_u32(dst, fourcc("strh"));
  put_u32(dst, AviStreamHeader::kSize);
  put_bytes(dst, encode(header).data(), AviStreamHeader::kSize);
  put_u32(dst, fourcc("strf"));
  put_u32(dst, format_size);
  put_bytes(dst, format, format_size);
}

// Runs a whole step. Memory that runs out while the movie is written is a failure that names
// the movie.
template <typename Step>
void writing(const CameraWriter& writer, Step step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    throw Failure(FailureKind::kSystem, "writing", writer.dest_name, "out of memory");
  }
}

[[noreturn]] void refuse_as_too_large(const CameraWriter& writer) {
  throw Failure(FailureKind::kRefused, "writing", writer.dest_name,
                "the movie would be larger than an AVI file can be (4 GB)");
}

}  // namespace

AviStreamHeader camera_audio_header(std::uint32_t length) {
  AviStreamHeader audio;
  audio.fccType = fourcc("auds");
  audio.dwScale = 1;
  audio.dwRate = AUDIO_RATE;
  audio.dwLength = length;
  audio.dwSuggestedBufferSize = AUDIO_RATE;
  audio.dwQuality = CAMERA_AUDIO_QUALITY;
  audio.dwSampleSize = 1;
  return audio;
}

WAVEFORMATEX camera_audio_format() {
  WAVEFORMATEX format;
  format.wFormatTag = 1;  // PCM
  format.nChannels = 1;
  format.nSamplesPerSec = AUDIO_RATE;
  format.nAvgBytesPerSec = AUDIO_RATE;
  format.nBlockAlign = 1;
  format.wBitsPerSample = 8;
  return format;
}

CameraHeaders camera_movie_headers() {
  CameraHeaders headers;
  AviFileHeader& main = headers.main;
  main.dwMicroSecPerFrame = CAMERA_MICROSEC_PER_FRAME;
  main.dwMaxBytesPerSec = CAMERA_MAX_BYTES_PER_SEC;
  main.dwFlags = CAMERA_AVI_FLAGS;
  main.dwStreams = 2;
  main.dwSuggestedBufferSize = CAMERA_SUGGESTED_BUFFER_SIZE;
  main.dwWidth = CAMERA_WIDTH;
  main.dwHeight = CAMERA_HEIGHT;
  AviStreamHeader& video = headers.video;
  video.fccType = fourcc("vids");
  video.fccHandler = fourcc("mjpg");
  video.dwScale = CAMERA_MICROSEC_PER_FRAME;
  video.dwRate = CAMERA_VIDEO_RATE;
  video.dwSuggestedBufferSize = CAMERA_SUGGESTED_BUFFER_SIZE;
  video.dwQuality = 0xFFFFFFFF;  // none given
  video.rcFrame = {0, 0, CAMERA_WIDTH, CAMERA_HEIGHT};
  bminfo& format = headers.video_format;
  format.biSize = bminfo::kSize;
  format.biWidth = CAMERA_WIDTH;
  format.biHeight = CAMERA_HEIGHT;
  format.biPlanes = 1;
  format.biBitCount = 24;
  format.biCompression = fourcc("MJPG");
  format.biSizeImage = CAMERA_WIDTH * CAMERA_HEIGHT * 3;
  headers.audio = camera_audio_header(0);
  headers.audio_format = camera_audio_format();
  return headers;
}

bool create_camera_file(CameraWriter& writer, const std::string& dest_name, Lending lending,
                        std::string& reason) {
  writer.dest_name = dest_name;
  writer.lending = lending;
  return platform::create_temporary_beside(dest_name, writer.dest_file.handle, writer.temp_path,
                                           reason);
}

void put_stream_headers(CameraWriter& writer, const CameraHeaders& headers) {
  DestFile& dst = writer.dest_file;
  put_u32(dst, fourcc("RIFF"));
  put_u32(dst, 0);  // RIFF size, patched when the movie is complete
  put_u32(dst, fourcc("AVI "));
  put_u32(dst, fourcc("LIST"));
  put_u32(dst, HDRL_LIST_SIZE);
  put_u32(dst, fourcc("hdrl"));
  put_u32(dst, fourcc("avih"));
  put_u32(dst, AviFileHeader::kSize);
  put_bytes(dst, encode(headers.main).data(), AviFileHeader::kSize);  // 32..87

  put_stream_list(dst, VIDEO_STRL_SIZE, headers.video, encode(headers.video_format).data(),
                  bminfo::kSize);  // 88..211
  put_stream_list(dst, AUDIO_STRL_SIZE, headers.audio, encode(headers.audio_format).data(),
                  WAVEFORMATEX::kSize);  // 212..311
  assert(position(dst) == METADATA_OFFSET);
}

void put_metadata_chunks(CameraWriter& writer, const std::string& date_text) {
  DestFile& dst = writer.dest_file;
  put_u32(dst, fourcc("IDIT"));
  put_u32(dst, IDIT_SIZE);
  std::array<std::uint8_t, IDIT_SIZE> date{};  // 25 characters and the zero byte
  for (std::size_t i = 0; i < date.size() - 1 && i < date_text.size(); ++i) {
    date[i] = static_cast<std::uint8_t>(date_text[i]);
  }
  put_bytes(dst, date.data(), date.size());

  put_u32(dst, fourcc("LIST"));
  put_u32(dst, INFO_LIST_SIZE);
  put_u32(dst, fourcc("INFO"));
  put_u32(dst, fourcc("ISFT"));
  put_u32(dst, ISFT_SIZE);
  put_bytes(dst, kSoftwareTag.data(), kSoftwareTag.size());

  put_u32(dst, fourcc("JUNK"));
  put_u32(dst, JUNK_SIZE);
  // The filler is not written: the file is new, so the gap up to the movie list reads as zeros
  // once the first chunk of the movie lands behind it.
  seek(dst, HEADER_AREA_SIZE);
}

void put_movie_list_head(CameraWriter& writer, std::uint32_t max_seconds) {
  writer.max_seconds = max_seconds;
  writer.out_index.reserve(std::size_t{max_seconds} * INDEX_ENTRIES_PER_SECOND);
  put_u32(writer.dest_file, fourcc("LIST"));
  put_u32(writer.dest_file, 0);  // movie list size, patched by finalise_camera_file
  put_u32(writer.dest_file, fourcc("movi"));
}

bool begin_audio_chunk(CameraWriter& writer) {
  assert(writer.frames_in_second == FRAMES_PER_SECOND && writer.seconds < writer.max_seconds);
  if (!fits(writer, AUDIO_CHUNK_TOTAL)) return false;
  put_u32(writer.dest_file, fourcc("01wb"));
  put_u32(writer.dest_file, AUDIO_RATE);
  writer.chunk_put = 0;
  writer.chunk_length = AUDIO_RATE;
  return true;
}

void end_audio_chunk(CameraWriter& writer) {
  assert(writer.chunk_put <= AUDIO_RATE);
  put(writer, kSilence.data(), AUDIO_RATE - writer.chunk_put);
  writer.out_index.push_back({fourcc("01wb"), 0, writer.movi_size, AUDIO_RATE});
  writer.movi_size += AUDIO_CHUNK_TOTAL;
  ++writer.seconds;
  writer.frames_in_second = 0;
  writer.second_video_bytes = 0;
}

bool begin_frame(CameraWriter& writer, std::size_t n, std::size_t scan) {
  assert(writer.frames_in_second < FRAMES_PER_SECOND && scan <= n);
  const std::size_t stored = scan < n ? fixed_frame_length(n) : n;
  if (!fits(writer, 8 + std::uint64_t{stored})) return false;
  put_u32(writer.dest_file, fourcc("00dc"));
  put_u32(writer.dest_file, static_cast<std::uint32_t>(stored));
  writer.chunk_put = 0;
  writer.chunk_length = stored;
  return true;
}

void put_chunk_bytes(CameraWriter& writer, const void* bytes, std::size_t n) {
  put(writer, bytes, n);
  writer.chunk_put += n;
}

void put_table_segment(CameraWriter& writer) {
  put_chunk_bytes(writer, kHuffmanSegment.data(), HUFFMAN_SEGMENT_SIZE);
}

void end_frame(CameraWriter& writer) {
  // Up to three pad bytes behind a frame that received the segment.
  assert(writer.chunk_put <= writer.chunk_length && writer.chunk_length - writer.chunk_put < 4);
  put(writer, kPadding.data(), writer.chunk_length - writer.chunk_put);
  const auto stored = static_cast<std::uint32_t>(writer.chunk_length);
  writer.out_index.push_back({fourcc("00dc"), AVIIF_KEYFRAME, writer.movi_size, stored});
  writer.movi_size += stored + 8;
  writer.second_video_bytes += stored;
  assert(position(writer.dest_file) == MOVI_FOURCC_OFFSET + writer.movi_size);
  if (++writer.frames_in_second < FRAMES_PER_SECOND) return;
  writer.largest_second_video_bytes =
      std::max(writer.largest_second_video_bytes, writer.second_video_bytes);
  if (writer.second_video_bytes > MAX_VIDEO_BYTES_PER_SECOND) ++writer.seconds_over_video_limit;
}

void finalise_camera_file(CameraWriter& writer) {
  assert(writer.frames_in_second == FRAMES_PER_SECOND);
  DestFile& dst = writer.dest_file;
  const std::uint64_t movie_end = position(dst);
  seek(dst, MOVI_SIZE_OFFSET);
  put_u32(dst, writer.movi_size);
  seek(dst, movie_end);

  std::vector<std::uint8_t> index(writer.out_index.size() * IndexEntry::kSize);
  for (std::size_t i = 0; i < writer.out_index.size(); ++i) {
    encode(writer.out_index[i], index.data() + i * IndexEntry::kSize);
  }
  put_u32(dst, fourcc("idx1"));
  put_u32(dst, static_cast<std::uint32_t>(index.size()));
  put_view(dst, index.data(), index.size());  // handed on by the next seek, while it exists
  const std::uint64_t file_length = position(dst);
  writer.file_length = file_length;

  const std::uint32_t frames = writer.seconds * FRAMES_PER_SECOND;
  seek(dst, VIDEO_LENGTH_OFFSET);
  put_u32(dst, frames);
  seek(dst, TOTAL_FRAMES_OFFSET);
  put_u32(dst, frames);
  seek(dst, AUDIO_LENGTH_OFFSET);
  put_u32(dst, writer.seconds * AUDIO_RATE);
  seek(dst, RIFF_SIZE_OFFSET);
  put_u32(dst, static_cast<std::uint32_t>(file_length - 8));
  // Room set aside on the disk for frames that did not receive the segment goes back to it.
  set_length(dst, file_length);
}

void keep_camera_file(CameraWriter& writer) {
  // On the disk before it is reported complete: a card is pulled out right after the last line.
  flush(writer.dest_file);
  platform::flush_to_disk(writer.dest_file.handle);
  close(writer.dest_file);
  platform::replace_with_temporary(writer.temp_path, writer.dest_name);
  writer.temp_path.clear();
}

void discard_camera_file(CameraWriter& writer) noexcept {
  try {
    close(writer.dest_file);
  } catch (const platform::FileError&) {
  }
  if (writer.temp_path.empty()) return;
  platform::remove_temporary(writer.temp_path);
  writer.temp_path.clear();
}

namespace {

// A frame held whole in memory, given the segment where it has a start-of-scan marker. False
// as begin_frame.
bool put_frame(CameraWriter& writer, const std::uint8_t* bytes, std::size_t n) {
  const std::size_t scan = segment_position(bytes, n);
  if (!begin_frame(writer, n, scan)) return false;
  put_chunk_bytes(writer, bytes, scan);
  if (scan < n) put_table_segment(writer);
  put_chunk_bytes(writer, bytes + scan, n - scan);
  end_frame(writer);
  return true;
}

}  // namespace

void put_camera_head(CameraWriter& writer, const CameraHeaders& headers,
                     const std::string& date_text) {
  writing(writer, [&] {
    put_stream_headers(writer, headers);
    put_metadata_chunks(writer, date_text);
    put_movie_list_head(writer, MAX_SECONDS);
  });
}

void add_camera_second(CameraWriter& writer, const std::uint8_t* audio, std::size_t n,
                       const platform::ByteRange* frames) {
  writing(writer, [&] {
    if (!begin_audio_chunk(writer)) refuse_as_too_large(writer);
    put_chunk_bytes(writer, audio, n);
    end_audio_chunk(writer);
    bool fitted = true;
    for (std::uint32_t j = 0; fitted && j < FRAMES_PER_SECOND; ++j) {
      fitted = put_frame(writer, static_cast<const std::uint8_t*>(frames[j].data), frames[j].size);
    }
    // The bytes were lent for this call only.
    flush(writer.dest_file);
    if (!fitted) refuse_as_too_large(writer);
  });
}

void add_late_audio(CameraWriter& writer, std::uint32_t second, std::size_t at,
                    const std::uint8_t* samples, std::size_t n) {
  assert(second < writer.seconds && at + n <= AUDIO_RATE);
  if (n == 0) return;
  writing(writer, [&] {
    const IndexEntry& chunk = writer.out_index[std::size_t{second} * INDEX_ENTRIES_PER_SECOND];
    const std::uint64_t end = position(writer.dest_file);
    seek(writer.dest_file, MOVI_FOURCC_OFFSET + chunk.dwChunkOffset + 8 + at);
    put_bytes(writer.dest_file, samples, n);
    seek(writer.dest_file, end);
  });
}

void finish_camera_movie(CameraWriter& writer) {
  writing(writer, [&] {
    finalise_camera_file(writer);
    keep_camera_file(writer);
  });
}

}  // namespace reelfix
