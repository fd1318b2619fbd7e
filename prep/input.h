// The input: the file, read through the platform layer, and the streams a movie is made of with
// their decoders.
#pragma once

#include <cstdint>
#include <string>

#include "prep/av_support.h"
#include "prep/avio_file.h"

namespace reelfix::prep {

struct Input {
  Input() = default;
  ~Input();  // closes the file after FFmpeg's objects
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  std::string name;  // as given, for messages
  AvioFile file;
  std::uint64_t size = 0;  // the file's size when it was opened
  AvioPtr avio;
  InputPtr format;
  AVStream* video = nullptr;
  bool still = false;  // the video is a song's cover picture, shown for the length of the sound
  FramePtr cover;      // that picture, decoded
  AVStream* sound = nullptr;              // none when the input has no sound the movie can use
  AVStream* undecodable_sound = nullptr;  // the sound, when FFmpeg cannot decode it
  std::string sound_failure;  // why not, when it has a decoder: "is damaged or ... (detail)"
  CodecPtr video_decoder;     // with frame threads, when the run has threads
  CodecPtr sound_decoder;
};

// Opens the file, finds its best video stream (av_find_best_stream) and the best sound stream
// that goes with it, opens their decoders, and makes the demuxer leave out every other stream.
// A song's cover picture (an attached picture, which FFmpeg gives as a video stream of one
// packet) is the video only where there is no other, and then the movie is `still`: the cover
// for the length of the sound. Throws a Failure of kind kRefused when the input cannot be used:
// FFmpeg cannot read it, it holds no video (a cover without sound, or one FFmpeg cannot decode,
// is none), either stream says it is encrypted, or FFmpeg has no decoder for its video.
// `threads`: the video decoder runs a frame thread for each processor; without, it decodes on the
// calling thread and starts none (a build without threads, such as the web page's, has none to
// start).
void open_input(Input& input, const std::string& name, bool threads = true);

// Whether a packet of the input is encrypted: FFmpeg hands out the packets of an encrypted MP4
// track (CENC, its 'tenc' in 'sinf') as they are, with how to decrypt them as side data.
bool encrypted(const AVPacket& packet);

// The refusal of an input that holds no video stream.
Failure no_video(const Input& input);

// The refusal of an input whose video or sound is encrypted (DRM): decoded, it gives grey
// pictures and noise.
Failure encrypted_input(const std::string& name);

// Whether the video is Dolby Vision with no base layer that shows without Dolby's reshaping
// (profile 5: its base layer's colours are Dolby's own), which FFmpeg cannot apply.
bool dolby_vision_without_base_layer(const AVStream& video);

// The name of a stream's coding for messages: FFmpeg's name, or its four-character tag when
// FFmpeg does not know it.
std::string coding_name(const AVStream& stream);

// For an FFmpeg call on the input that failed: throws the file's own failure when the system
// refused a read, std::bad_alloc when memory ran out, else a Failure of kind kRefused that says
// what FFmpeg's error means for the file (it ends early, it is damaged, it is a piece of a
// streamed video), with FFmpeg's detail where it helps.
void check_reading(const Input& input, int result);

}  // namespace reelfix::prep
