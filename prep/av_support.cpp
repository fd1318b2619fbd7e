/*
 * Sends FFmpeg's log into kept strings instead of the terminal, turns FFmpeg's allocation failures
 * and error codes into C++ exceptions, and puts "unspecified" in place of out-of-range enumeration
 * values. Once silence_ffmpeg_log installs keep_error_message, each error-level message, from any
 * thread, replaces g_detail under the mutex, and one from a video decoder also replaces
 * g_video_detail. The two take functions swap their string out, leaving it empty, and with_detail
 * puts the general one behind a failure line.
 */
#include "prep/av_support.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

namespace reelfix::prep {
namespace {

// Decoder threads log too, so the kept message is guarded.
std::mutex g_detail_mutex;
std::string g_detail;
std::string g_video_detail;  // the last from a video decoder

bool from_video_decoder(void* object) {
  // Every object FFmpeg logs for begins with a pointer to its AVClass, so that pointer tells
  // whether this is a codec context; only then is the cast below valid.
  if (object == nullptr || *static_cast<const AVClass* const*>(object) != avcodec_get_class()) {
    return false;
  }
  return static_cast<const AVCodecContext*>(object)->codec_type == AVMEDIA_TYPE_VIDEO;
}

extern "C" void keep_error_message(void* object, int level, const char* format, va_list arguments) {
  // Higher levels are less severe: warnings, information and debug output are dropped.
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int print_prefix = 0;  // the message alone, without "[mov,mp4,... @ 0x...]"
  // A longer message is cut to fit `line`; a negative result drops it.
  if (av_log_format_line2(object, level, format, arguments, line, sizeof line, &print_prefix) < 0) {
    return;
  }
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return;
  // Classified before the lock, as it reads only the logging object.
  const bool video = from_video_decoder(object);
  std::lock_guard<std::mutex> lock(g_detail_mutex);
  if (video) g_video_detail = text;
  // Each message overwrites the one before, so only the latest is kept.
  g_detail = std::move(text);
}

// The field as it is, when its value lies in [0, end); else `unknown` takes its place.
template <typename Enum>
void keep_in_range(Enum& field, long long end, Enum unknown) {
  // Reading the bytes through the underlying type means an out-of-range value is never read as the
  // enum. Example: primaries stored as 200, at or above AVCOL_PRI_NB, become
  // AVCOL_PRI_UNSPECIFIED.
  std::underlying_type_t<Enum> raw;
  static_assert(sizeof raw == sizeof field);
  std::memcpy(&raw, &field, sizeof raw);
  const auto value = static_cast<long long>(raw);
  if (value < 0 || value >= end) field = unknown;
}

}  // namespace

void forget_unknown_values(AVCodecParameters& p) {
  keep_in_range(p.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  keep_in_range(p.color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  keep_in_range(p.color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  keep_in_range(p.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  keep_in_range(p.chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
  // Field order has no count member, so its end is one past AV_FIELD_BT, its last value.
  keep_in_range(p.field_order, AV_FIELD_BT + 1, AV_FIELD_UNKNOWN);
}

// The same checks on a frame's colour fields; field order is checked only in the parameters.
void forget_unknown_values(AVFrame& frame) {
  keep_in_range(frame.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  keep_in_range(frame.color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  keep_in_range(frame.colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  keep_in_range(frame.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  keep_in_range(frame.chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}

FramePtr make_frame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

PacketPtr make_packet() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

int check(int result, FailureKind kind, const char* doing, const std::string& file) {
  if (result >= 0) return result;
  // Running out of memory stays std::bad_alloc, apart from the file's own failures.
  if (result == AVERROR(ENOMEM)) throw std::bad_alloc();
  throw Failure(kind, doing, file, av_error_text(result));
}

void silence_ffmpeg_log() { av_log_set_callback(keep_error_message); }

std::string take_ffmpeg_detail() {
  std::lock_guard<std::mutex> lock(g_detail_mutex);
  std::string detail;
  // The swap empties the kept message, so a second call returns empty until FFmpeg logs again.
  detail.swap(g_detail);
  return detail;
}

std::string take_video_decoder_detail() {
  std::lock_guard<std::mutex> lock(g_detail_mutex);
  std::string detail;
  detail.swap(g_video_detail);
  return detail;
}

std::string with_detail(const std::string& line) {
  // Takes, and so clears, the general message; the video decoder's is left as it was.
  const std::string detail = take_ffmpeg_detail();
  return detail.empty() ? line : line + " (" + detail + ")";
}

}  // namespace reelfix::prep
