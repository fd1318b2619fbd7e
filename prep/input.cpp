#include "prep/input.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/dovi_meta.h>
}

#include <algorithm>
#include <new>
#include <vector>

namespace reelfix::prep {

Input::~Input() {
  format.reset();
  avio.reset();
  close_quietly(file);
}

namespace {

// FFmpeg's error codes are the system's words: read as they are, a demuxer's short read
// ("Input/output error") looks like a failing disk and a decoder's -1 ("Operation not
// permitted") like a permission. The file's own system failures are rethrown before these.
bool ends_early(int result) { return result == AVERROR_EOF || result == AVERROR(EIO); }
bool malformed(int result) {
  return result == AVERROR(EINVAL) || result == AVERROR(EPERM) || result == AVERROR_INVALIDDATA ||
         result == AVERROR_PATCHWELCOME || result == AVERROR(ENOSYS);
}

// What a failed demuxer call means, in plain words. FFmpeg's own "Invalid data found when
// processing input" says it as plainly, and stays.
std::string demuxing_reason(int result) {
  if (ends_early(result)) return "the file ends early; it is damaged or incomplete";
  if (result == AVERROR(EINVAL) || result == AVERROR(EPERM)) {
    return "the file is damaged or in a form FFmpeg cannot read";
  }
  return av_error_text(result);
}

// What a failed decoder call means for the stream it decodes: "its video " and this.
std::string decoding_reason(int result) {
  if (ends_early(result) || malformed(result))
    return "is damaged or in a form FFmpeg cannot decode";
  return "cannot be decoded: " + av_error_text(result);
}

// Opens a decoder for the stream; returns FFmpeg's error code when that fails.
int open_decoder(const Input& input, const AVStream& stream, const AVCodec& codec,
                 bool frame_threads, CodecPtr& opened) {
  CodecPtr decoder(avcodec_alloc_context3(&codec));
  if (!decoder) throw std::bad_alloc();
  int result = avcodec_parameters_to_context(decoder.get(), stream.codecpar);
  if (result < 0) return result;
  decoder->pkt_timebase = stream.time_base;
  if (frame_threads) {
    // One frame thread per processor, as `ffmpeg -threads` with the processors' number: more
    // (FFmpeg's own choice is one more) hold a large picture each and do not decode faster
    // beside the threads that filter and encode.
    decoder->thread_count = std::clamp(av_cpu_count(), 1, 16);
    decoder->thread_type = FF_THREAD_FRAME;
  }
  result = avcodec_open2(decoder.get(), &codec, nullptr);
  rethrow_failure(input.file);
  if (result == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (result >= 0) opened = std::move(decoder);
  return result;
}

// The first box of an MP4 piece of a stream (DASH, or HLS in fMP4): a segment begins with its
// type, an index or an event, and lacks the 'moov' box that its stream's first piece holds.
bool stream_piece(const Input& input) {
  std::uint8_t head[8] = {};
  try {
    platform::FileHandle& file = const_cast<platform::FileHandle&>(input.file.handle);
    if (platform::read_at(file, 0, head, sizeof head) < sizeof head) return false;
  } catch (const platform::FileError&) {
    return false;
  }
  const std::string type(reinterpret_cast<const char*>(head + 4), 4);
  return type == "styp" || type == "sidx" || type == "moof" || type == "emsg" || type == "prft";
}

struct ColourProperties {
  AVColorPrimaries primaries;
  AVColorTransferCharacteristic transfer;
  AVColorSpace matrix;
  AVColorRange range;
};

ColourProperties colour_properties(const AVCodecParameters& p) {
  return {p.color_primaries, p.color_trc, p.color_space, p.color_range};
}

void keep_known_colours(AVCodecParameters& p, const ColourProperties& before) {
  if (p.color_primaries == AVCOL_PRI_UNSPECIFIED) p.color_primaries = before.primaries;
  if (p.color_trc == AVCOL_TRC_UNSPECIFIED) p.color_trc = before.transfer;
  if (p.color_space == AVCOL_SPC_UNSPECIFIED) p.color_space = before.matrix;
  if (p.color_range == AVCOL_RANGE_UNSPECIFIED) p.color_range = before.range;
}

// What says a stream is encrypted before any packet is read: protection data on the stream
// (MP4's 'pssh' boxes), the key that Matroska's ContentEncryption names (matroskadec gives it
// as the tag "enc_key_id"), or a sample entry that FFmpeg leaves as the protected one.
bool encrypted(const AVStream& stream) {
  if (av_stream_get_side_data(&stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) != nullptr ||
      av_stream_get_side_data(&stream, AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr ||
      av_dict_get(stream.metadata, "enc_key_id", nullptr, 0) != nullptr) {
    return true;
  }
  const std::uint32_t tag = stream.codecpar->codec_tag;
  for (const char* entry : {"encv", "enca", "enct", "encs", "drmi", "drms"}) {
    if (tag == MKTAG(entry[0], entry[1], entry[2], entry[3])) return true;
  }
  return false;
}

// A song's cover picture, which FFmpeg gives as a video stream of one packet.
bool attached_picture(const AVStream& stream) {
  return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// The video stream a movie is made of: FFmpeg's best, unless that is a cover picture beside a
// video stream (a music video with its cover).
int best_video_stream(const AVFormatContext& format) {
  const int best = av_find_best_stream(const_cast<AVFormatContext*>(&format), AVMEDIA_TYPE_VIDEO,
                                       -1, -1, nullptr, 0);
  if (best < 0 || !attached_picture(*format.streams[best])) return best;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !attached_picture(stream)) {
      return static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace

Failure no_video(const Input& input) {
  take_ffmpeg_detail();  // a cover's decoder may have spoken: the file has no video to speak of
  return Failure(FailureKind::kRefused, "Error: '" + input.name + "' holds no video stream");
}

namespace {

// The cover picture, from the packet FFmpeg keeps with its stream. One that cannot be decoded is
// no video.
FramePtr decode_cover(const Input& in) {
  AVCodecContext& decoder = *in.video_decoder;
  FramePtr cover = make_frame();
  if (avcodec_send_packet(&decoder, &in.video->attached_pic) == AVERROR(ENOMEM) ||
      avcodec_send_packet(&decoder, nullptr) == AVERROR(ENOMEM) ||
      avcodec_receive_frame(&decoder, cover.get()) == AVERROR(ENOMEM)) {
    throw std::bad_alloc();
  }
  if (cover->width <= 0 || cover->height <= 0) throw no_video(in);
  forget_unknown_values(*cover);
  return cover;
}

}  // namespace

void check_reading(const Input& input, int result) {
  if (result >= 0) return;
  rethrow_failure(input.file);
  if (result == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (stream_piece(input)) {
    take_ffmpeg_detail();  // "error reading header" tells nothing here
    throw Failure(FailureKind::kRefused,
                  failure_line("reading", input.name,
                               "it is one piece of a streamed recording (a DASH or HLS segment) "
                               "without the start that describes it; convert the whole "
                               "recording instead"));
  }
  throw Failure(FailureKind::kRefused,
                with_detail(failure_line("reading", input.name, demuxing_reason(result))));
}

bool encrypted(const AVPacket& packet) {
  return av_packet_get_side_data(&packet, AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr ||
         av_packet_get_side_data(&packet, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) != nullptr;
}

Failure encrypted_input(const std::string& name) {
  return Failure(FailureKind::kRefused,
                 "Error: '" + name + "' is encrypted (DRM); it cannot be converted.");
}

bool dolby_vision_without_base_layer(const AVStream& video) {
  std::size_t size = 0;
  const std::uint8_t* data = av_stream_get_side_data(&video, AV_PKT_DATA_DOVI_CONF, &size);
  if (data == nullptr || size < sizeof(AVDOVIDecoderConfigurationRecord)) return false;
  const auto* record = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(data);
  return record->bl_present_flag == 0 || record->dv_bl_signal_compatibility_id == 0;
}

std::string coding_name(const AVStream& stream) {
  const AVCodecParameters& parameters = *stream.codecpar;
  if (parameters.codec_id != AV_CODEC_ID_NONE) return avcodec_get_name(parameters.codec_id);
  if (parameters.codec_tag == 0) return "a coding FFmpeg does not know";
  char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
  av_fourcc_make_string(tag, parameters.codec_tag);
  return std::string("a coding FFmpeg does not know, tagged '") + tag + "'";
}

void open_input(Input& in, const std::string& name, bool threads) {
  in.name = name;
  std::string reason;
  if (!platform::open_for_reading(in.file.handle, in.name, reason)) {
    throw Failure(FailureKind::kRefused, "opening", in.name, reason);
  }
  in.size = platform::file_length(in.file.handle);
  if (in.size == 0) {
    throw Failure(FailureKind::kRefused, "reading", in.name, "the file is empty");
  }
  in.avio = make_reading_context(in.file);
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) throw std::bad_alloc();
  format->pb = in.avio.get();
  // On failure FFmpeg frees the context itself.
  check_reading(in, avformat_open_input(&format, in.name.c_str(), nullptr, nullptr));
  in.format.reset(format);
  // What the container says of the streams' colours (Matroska's Colour, MP4's colr), which
  // FFmpeg's probing of the coded pictures replaces with "unspecified" when they say nothing.
  std::vector<ColourProperties> containers_colours;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    forget_unknown_values(*format->streams[i]->codecpar);
    containers_colours.push_back(colour_properties(*format->streams[i]->codecpar));
  }
  check_reading(in, avformat_find_stream_info(format, nullptr));
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    forget_unknown_values(*format->streams[i]->codecpar);
    if (i < containers_colours.size()) {
      keep_known_colours(*format->streams[i]->codecpar, containers_colours[i]);
    }
  }

  const int video = best_video_stream(*format);
  if (video < 0) throw no_video(in);
  in.video = format->streams[video];
  in.still = attached_picture(*in.video);
  const int sound = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
  // Partly clear is no better: the movie would hold grey pictures or noise where it is not.
  if (encrypted(*in.video) || (sound >= 0 && encrypted(*format->streams[sound]))) {
    throw encrypted_input(in.name);
  }
  // A cover without sound to show it for, or one FFmpeg cannot decode, is no video either.
  if (in.still && sound < 0) throw no_video(in);
  const AVCodec* video_codec = avcodec_find_decoder(in.video->codecpar->codec_id);
  if (video_codec == nullptr) {
    if (in.still) throw no_video(in);
    const std::string reason =
        "FFmpeg has no decoder for its video (" + coding_name(*in.video) + ")";
    throw Failure(FailureKind::kRefused, "reading", in.name, reason);
  }
  // One picture needs no frame threads.
  const int opened =
      open_decoder(in, *in.video, *video_codec, threads && !in.still, in.video_decoder);
  if (opened < 0) {
    if (in.still) throw no_video(in);
    throw Failure(
        FailureKind::kRefused,
        with_detail(failure_line("reading", in.name, "its video " + decoding_reason(opened))));
  }

  if (sound >= 0) {
    AVStream* stream = format->streams[sound];
    const AVCodec* sound_codec = avcodec_find_decoder(stream->codecpar->codec_id);
    const int sound_opened = sound_codec == nullptr
                                 ? AVERROR_DECODER_NOT_FOUND
                                 : open_decoder(in, *stream, *sound_codec, false, in.sound_decoder);
    if (sound_opened >= 0) {
      in.sound = stream;
    } else {
      // A movie without its sound is still a movie: silent, with a warning.
      in.undecodable_sound = stream;
      if (sound_codec != nullptr) {
        const std::string detail = take_ffmpeg_detail();
        in.sound_failure =
            decoding_reason(sound_opened) + (detail.empty() ? "" : " (" + detail + ")");
      }
    }
  }
  if (in.still) {
    if (in.sound == nullptr) throw no_video(in);
    in.cover = decode_cover(in);
  }
  // The demuxer hands out only the packets of the two streams.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i] != in.video && format->streams[i] != in.sound) {
      format->streams[i]->discard = AVDISCARD_ALL;
    }
  }
}

}  // namespace reelfix::prep
