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

void check_reading(const Input& input, int result) {
  if (result >= 0) return;
  rethrow_failure(input.file);
  if (result == AVERROR(ENOMEM)) throw std::bad_alloc();
  throw Failure(FailureKind::kRefused,
                with_detail(failure_line("reading", input.name, av_error_text(result))));
}

namespace {

CodecPtr open_decoder(const Input& input, const AVStream& stream, const AVCodec& codec,
                      bool frame_threads) {
  CodecPtr decoder(avcodec_alloc_context3(&codec));
  if (!decoder) throw std::bad_alloc();
  check_reading(input, avcodec_parameters_to_context(decoder.get(), stream.codecpar));
  decoder->pkt_timebase = stream.time_base;
  if (frame_threads) {
    // One frame thread per processor, as `ffmpeg -threads` with the processors' number: more
    // (FFmpeg's own choice is one more) hold a large picture each and do not decode faster
    // beside the threads that filter and encode.
    decoder->thread_count = std::clamp(av_cpu_count(), 1, 16);
    decoder->thread_type = FF_THREAD_FRAME;
  }
  check_reading(input, avcodec_open2(decoder.get(), &codec, nullptr));
  return decoder;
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

}  // namespace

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

  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) {
    throw Failure(FailureKind::kRefused, "Error: '" + in.name + "' holds no video stream");
  }
  in.video = format->streams[video];
  const int sound = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
  // Partly clear is no better: the movie would hold grey pictures or noise where it is not.
  if (encrypted(*in.video) || (sound >= 0 && encrypted(*format->streams[sound]))) {
    throw encrypted_input(in.name);
  }
  const AVCodec* video_codec = avcodec_find_decoder(in.video->codecpar->codec_id);
  if (video_codec == nullptr) {
    const std::string reason =
        "FFmpeg has no decoder for its video (" + coding_name(*in.video) + ")";
    throw Failure(FailureKind::kRefused, "reading", in.name, reason);
  }
  in.video_decoder = open_decoder(in, *in.video, *video_codec, threads);

  if (sound >= 0) {
    AVStream* stream = format->streams[sound];
    const AVCodec* sound_codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (sound_codec != nullptr) {
      in.sound = stream;
      in.sound_decoder = open_decoder(in, *stream, *sound_codec, false);
    } else {
      in.undecodable_sound = stream;
    }
  }
  // The demuxer hands out only the packets of the two streams.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i] != in.video && format->streams[i] != in.sound) {
      format->streams[i]->discard = AVDISCARD_ALL;
    }
  }
}

}  // namespace reelfix::prep
