// FFmpeg's objects owned by C++, the time bases reelprep counts in, and FFmpeg's failures as
// the Failure (platform/failure.h) that ends a run.
//
// Each FFmpeg object lives in a std::unique_ptr with its own freeing function, so every way out
// of a function frees what it made.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

#include "convert/camera_layout.h"
#include "platform/failure.h"

namespace reelfix::prep {

// Microseconds (FFmpeg's AV_TIME_BASE), the camera's pictures and its sound samples.
inline constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
inline constexpr AVRational kPictureTime{1, static_cast<int>(FRAMES_PER_SECOND)};
inline constexpr AVRational kSampleTime{1, static_cast<int>(AUDIO_RATE)};

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct GraphFreer {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct ResamplerFreer {
  void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;

// New, empty objects; std::bad_alloc when there is no memory for them.
FramePtr make_frame();
PacketPtr make_packet();

// FFmpeg's words for an error code (av_strerror).
std::string av_error_text(int code);

// Returns `result` when it is not negative. Otherwise throws: std::bad_alloc for
// AVERROR(ENOMEM), else a Failure of `kind` for the step `doing` with FFmpeg's reason.
int check(int result, FailureKind kind, const char* doing, const std::string& file);

// FFmpeg's own log goes nowhere: reelprep prints one line per failure itself. The last message
// of error level that FFmpeg logged (such as "moov atom not found") is kept, because it tells
// more than the error code; this takes it and forgets it. Empty when there was none.
void silence_ffmpeg_log();
std::string take_ffmpeg_detail();
// The same for the last message a video decoder logged, whatever came after it.
std::string take_video_decoder_detail();

// The line with that message behind it in parentheses, when there is one.
std::string with_detail(const std::string& line);

// FFmpeg copies numbers from a file into its enumerations unchecked: a Matroska Colour element
// or a bitstream may give primaries 200 where AVColorPrimaries ends at 22. Read as the enum
// type, such a value is undefined behaviour in C++. These read each enumeration the file fills
// (colours, chroma siting, field order) as its bytes, and put "unspecified" (unknown) in place
// of a value outside its range, so that it may then be read as usual.
void forget_unknown_values(AVCodecParameters& parameters);
void forget_unknown_values(AVFrame& frame);

}  // namespace reelfix::prep
