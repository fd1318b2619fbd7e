// The writer of the camera's movie file (the layout of convert/camera_layout.h), for every
// program that makes one: the file is created under a temporary name beside the movie's name,
// the header area is written from its records, the movie list one second at a time (an audio
// chunk of 11024 bytes, then fifteen frames, each given the Huffman-table segment before its
// scan), and at the end the index and the five patched lengths; only then is the file put in
// place. Abandoned, it is removed.
//
// Two ways in. The conversion of a source (convert/movie_writer) puts each second's audio and
// frames piece by piece; a program that has its frames and samples in memory adds whole
// seconds. Either way the writer's failures are thrown and handled once, where the run ends: a
// file operation that fails throws the file layer's FileError, and a movie that would grow past
// what an AVI file can hold is a Failure of kind kRefused. Only creating the file reports
// through its result, as the file layer's creation does: what a file that cannot be created
// means is the caller's to say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/camera_layout.h"
#include "convert/chunk_io.h"

namespace reelfix {

// The records of the header area, as they are written: the camera's values and whatever a
// movie takes from where it came from. The lists around them, their sizes and the metadata
// chunks are the camera's.
struct CameraHeaders {
  AviFileHeader main;         // offsets 32..87; dwTotalFrames patched
  AviStreamHeader video;      // offsets 108..163; dwLength patched
  bminfo video_format;        // offsets 172..211
  AviStreamHeader audio;      // offsets 232..287; dwLength patched
  WAVEFORMATEX audio_format;  // offsets 296..311
};

// The audio stream's records: always the camera's, 8-bit mono PCM at 11024 samples a second;
// only the length (patched when the movie is complete) comes from elsewhere.
AviStreamHeader camera_audio_header(std::uint32_t length);
WAVEFORMATEX camera_audio_format();

// The header records of a movie of the camera's 320x240 pictures made from nothing but
// pictures and sound.
CameraHeaders camera_movie_headers();

// Whether bytes handed to the writer are copied, or lent: written from where they lie at the
// writer's next flush, so that they must stay there until then.
enum class Lending { kCopied, kLent };

struct CameraWriter {
  std::string dest_name;  // where the movie goes, and the name in messages
  std::string temp_path;  // the temporary file while it exists
  DestFile dest_file;
  Lending lending = Lending::kCopied;       // set when the file is created
  std::uint32_t max_seconds = MAX_SECONDS;  // the index has room for this many
  std::vector<IndexEntry> out_index;        // 16 entries a second, in file order
  std::uint32_t movi_size = 4;  // the offset of the next chunk, counted from the "movi" FOURCC
  std::uint32_t seconds = 0;    // seconds begun
  std::uint32_t frames_in_second = FRAMES_PER_SECOND;  // frames of the second begun last
  std::uint64_t second_video_bytes = 0;                // stored frame bytes of that second so far
  std::uint64_t largest_second_video_bytes = 0;
  std::uint32_t seconds_over_video_limit = 0;  // seconds above MAX_VIDEO_BYTES_PER_SECOND
  std::uint64_t file_length = 0;               // once finalised
  // The chunk being written: the bytes put into it so far, and its payload's length.
  std::size_t chunk_put = 0;
  std::size_t chunk_length = 0;
};

// Creates the temporary file beside dest_name, whose bytes are then handed over as `lending`
// says. False, with the system's reason, when it cannot.
bool create_camera_file(CameraWriter& writer, const std::string& dest_name, Lending lending,
                        std::string& reason);

// --- Piece by piece.

// Offsets 0 to 311: the RIFF header (its size 0 until patched), the hdrl list with the main
// header and both stream lists.
void put_stream_headers(CameraWriter& writer, const CameraHeaders& headers);

// Offsets 312 to 385: the date chunk with `date_text` (25 characters), the INFO list with the
// software tag and the JUNK chunk's head; leaves the file at 2048 (the filler reads as zeros).
void put_metadata_chunks(CameraWriter& writer, const std::string& date_text);

// At 2048: "LIST", its size (patched at the end) and "movi", for a movie of at most
// `max_seconds` seconds.
void put_movie_list_head(CameraWriter& writer, std::uint32_t max_seconds);

// Begins the next second with the head of its audio chunk. The caller then puts up to 11024
// bytes of audio (put_chunk_bytes) and ends it, which adds silence up to 11024. False when the
// chunk would take the file past what a RIFF size holds; nothing is written then.
bool begin_audio_chunk(CameraWriter& writer);
void end_audio_chunk(CameraWriter& writer);

// Begins the next frame of the second: its chunk's head for a frame of n bytes that receives
// the segment in front of byte `scan` (scan == n: it receives none, and is stored as it is).
// The caller then puts bytes [0, scan) of the frame, the segment (put_table_segment) when it
// receives one, and bytes [scan, n), and ends it. False as begin_audio_chunk.
bool begin_frame(CameraWriter& writer, std::size_t n, std::size_t scan);
void put_table_segment(CameraWriter& writer);
// Pads the frame to its stored length and lists it in the index.
void end_frame(CameraWriter& writer);

// Bytes of the chunk begun last.
void put_chunk_bytes(CameraWriter& writer, const void* bytes, std::size_t n);

// Appends the index and patches the movie list size, the frame counts, the audio length and the
// RIFF size; every second begun must be complete. The file keeps its temporary name.
void finalise_camera_file(CameraWriter& writer);

// Closes the finished file and puts it in place of dest_name.
void keep_camera_file(CameraWriter& writer);

// Closes the file, if open, and removes it; never throws.
void discard_camera_file(CameraWriter& writer) noexcept;

// --- Whole seconds.

// Writes the header area with the date text and the movie list's head, for a movie of at most
// MAX_SECONDS, into the file just created.
void put_camera_head(CameraWriter& writer, const CameraHeaders& headers,
                     const std::string& date_text);

// One second: `n` audio samples (at most 11024; silence after them until put with
// add_late_audio) and its fifteen JPEG frames. Everything is written before it returns, so
// lent bytes may go. A frame without a start-of-scan marker is stored as it is. Memory that
// runs out is a Failure naming the movie.
void add_camera_second(CameraWriter& writer, const std::uint8_t* audio, std::size_t n,
                       const platform::ByteRange* frames);

// Writes n samples into the audio chunk of `second`, from its sample `at` on: sound that came
// after the second's frames were written.
void add_late_audio(CameraWriter& writer, std::uint32_t second, std::size_t at,
                    const std::uint8_t* samples, std::size_t n);

// Finalises the file and puts it in place.
void finish_camera_movie(CameraWriter& writer);

}  // namespace reelfix
