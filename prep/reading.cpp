#include "prep/reading.h"

#include <algorithm>
#include <new>

#include "platform/file.h"
#include "prep/parts.h"

namespace reelfix::prep {
namespace {

MovieLength movie_length(const PrepOptions& options) {
  const std::int64_t camera_us = std::int64_t{MAX_SECONDS} * AV_TIME_BASE;
  if (options.first_part_only && (!options.length_us || *options.length_us > camera_us)) {
    return {camera_us, true};
  }
  return {options.length_us, false};
}

// A length of all ones in 32 bits is how MP4's headers (mvhd, tkhd, mdhd) mark a length their
// writer did not know, as a live or fragmented recording's does; FFmpeg 5.1 takes it for a
// length (39:46:05 at a time base of 1/30000). It claims nothing.
bool length_marked_unknown(const AVStream& stream) {
  return stream.duration == std::int64_t{0xFFFFFFFF};
}

// Where the input's pictures end (a still movie's, where its sound ends), in microseconds on the
// input's clock, when the file says.
std::optional<std::int64_t> pictures_end_us(const Input& in) {
  const AVStream& video = in.still ? *in.sound : *in.video;
  if (length_marked_unknown(video)) return std::nullopt;
  if (video.duration > 0 && video.start_time != AV_NOPTS_VALUE) {
    return av_rescale_q(video.start_time + video.duration, video.time_base, kMicroseconds);
  }
  const AVFormatContext& format = *in.format;
  // Without a length of its own the container's is its longest stream's.
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (length_marked_unknown(*format.streams[i])) return std::nullopt;
  }
  if (format.duration <= 0) return std::nullopt;
  return (format.start_time == AV_NOPTS_VALUE ? 0 : format.start_time) + format.duration;
}

// The time of a picture of the input that has no duration of its own.
std::int64_t usual_duration(const AVStream& video) {
  AVRational rate = video.avg_frame_rate.num > 0 ? video.avg_frame_rate : video.r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = av_inv_q(kPictureTime);
  return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), video.time_base));
}

// The first picture of the movie sets t0, the plan of the picture filter (the filtering side
// starts with it) and the sound's origin.
void start_movie(Reading& r, AVFrame& frame, std::int64_t pts) {
  const AVStream& video = *r.input.video;
  r.t0 = pts;
  if (r.length.limit_us) {
    r.limit_pts = av_rescale_q(*r.length.limit_us, kMicroseconds, video.time_base);
    r.sound.timeline.limit = av_rescale(*r.length.limit_us, AUDIO_RATE, AV_TIME_BASE);
  }
  // The pixel shape as FFmpeg's command line takes it: the container's, else the frame's.
  const AVRational aspect =
      av_guess_sample_aspect_ratio(r.input.format.get(), r.input.video, &frame);
  const PicturePlan plan = plan_picture(frame, video, aspect, r.options.fit, r.crop);
  r.pictures_begin(plan);
  const double shrink = plan.shrink;
  set_origin(r.sound.timeline, av_rescale_q(pts, video.time_base, kSampleTime));
  // A picture made at least three times smaller loses the blocks the loop filter smooths; where
  // no other picture refers to the picture, leaving the filter out changes nothing else. (In
  // H.264 a B picture is referred to only by other B pictures, so its filter goes too; in HEVC
  // most pictures are B pictures.) The movie's pictures stay within 0.2 dB of decoding with it.
  if (shrink >= 3) {
    r.input.video_decoder->skip_loop_filter =
        video.codecpar->codec_id == AV_CODEC_ID_H264 ? AVDISCARD_BIDIR : AVDISCARD_NONREF;
  }
}

// Whether the picture of this packet is one the camera's 15 pictures a second leave out: the
// picture filter keeps, of the pictures whose times round to the same camera frame, only the
// last. So a picture is left out when a later picture read already rounds to its camera frame;
// every picture between the two does too. A picture before --start is left out as well.
bool left_out(Reading& r, const AVPacket& packet) {
  if (packet.pts == AV_NOPTS_VALUE) return false;
  constexpr std::size_t kRemembered = 32;
  if (r.recent_pts.size() == kRemembered) r.recent_pts.erase(r.recent_pts.begin());
  r.recent_pts.push_back(packet.pts);
  if (r.start_pts != AV_NOPTS_VALUE && packet.pts < r.start_pts) return true;
  if (r.t0 == AV_NOPTS_VALUE || !r.timestamps_kept) return false;
  std::int64_t next = AV_NOPTS_VALUE;
  for (std::int64_t pts : r.recent_pts) {
    if (pts > packet.pts && (next == AV_NOPTS_VALUE || pts < next)) next = pts;
  }
  if (next == AV_NOPTS_VALUE) return false;
  const AVRational time_base = r.input.video->time_base;
  const auto rounding = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
  return av_rescale_q_rnd(packet.pts - r.t0, time_base, kPictureTime, rounding) ==
         av_rescale_q_rnd(next - r.t0, time_base, kPictureTime, rounding);
}

void take_picture(Reading& r, AVFrame& frame) {
  forget_unknown_values(frame);
  if (frame.best_effort_timestamp != frame.pts) r.timestamps_kept = false;
  std::int64_t pts = frame.best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) {
    if (r.t0 != AV_NOPTS_VALUE) {
      pts = r.t0 + r.end_pts;  // right behind the picture before
    } else if (!r.packets_timed) {
      pts = 0;  // a stream without timestamps (raw H.264, HEVC): timed by its rate from zero
    } else {
      return;  // nothing to place it by yet
    }
  }
  if (r.start_pts != AV_NOPTS_VALUE && pts < r.start_pts) return;
  if (r.t0 == AV_NOPTS_VALUE) start_movie(r, frame, pts);
  const std::int64_t relative = pts - r.t0;
  if (relative >= r.limit_pts) {
    r.cut = true;
    r.pictures_done = true;
    return;
  }
  const std::int64_t duration =
      frame.pkt_duration > 0 ? frame.pkt_duration : usual_duration(*r.input.video);
  r.end_pts = std::max(r.end_pts, relative + duration);
  frame.pts = relative;
  send_picture(r.to_filtering, frame);
}

// Hands on the cover for every second that the sound placed has begun, up to the limit.
void keep_cover_up(Reading& r) {
  const std::int64_t placed = r.sound.timeline.written;
  while (r.covers == 0 || r.covers * std::int64_t{AUDIO_RATE} < placed) {
    const std::int64_t pts = r.covers * std::int64_t{AUDIO_RATE};
    if (pts >= r.limit_pts) return;
    // A frame of its own: the sound's decoder may be in the middle of r.decoded.
    FramePtr picture = make_frame();
    check(av_frame_ref(picture.get(), r.input.cover.get()), FailureKind::kSystem,
          "showing the cover of", r.input.name);
    picture->pts = pts;
    send_picture(r.to_filtering, *picture);
    ++r.covers;
  }
}

// A still movie begins with its cover at the input's first timestamp (or --start): its sound
// sets how long it lasts.
void start_still_movie(Reading& r) {
  Input& in = r.input;
  const std::int64_t start_us = r.first_us + r.options.start_us;
  r.t0 = av_rescale_q(start_us, kMicroseconds, kSampleTime);
  if (r.length.limit_us) {
    r.limit_pts = av_rescale(*r.length.limit_us, AUDIO_RATE, AV_TIME_BASE);
    r.sound.timeline.limit = r.limit_pts;
  }
  AVFrame& cover = *in.cover;
  const AVRational aspect = av_guess_sample_aspect_ratio(in.format.get(), in.video, &cover);
  PicturePlan plan = plan_picture(cover, *in.video, aspect, r.options.fit);
  plan.time_base = kSampleTime;
  r.pictures_begin(plan);
  set_origin(r.sound.timeline, r.t0);
  keep_cover_up(r);
}

void take_sound(Reading& r, const AVFrame& frame) {
  const std::int64_t pts = frame.best_effort_timestamp;
  const std::int64_t position = frame_position(
      r.sound, frame,
      pts == AV_NOPTS_VALUE ? pts : av_rescale_q(pts, r.input.sound->time_base, kSampleTime));
  const SoundTimeline& timeline = r.sound.timeline;
  if (timeline.origin && position - *timeline.origin >= timeline.limit) {
    r.sound_done = true;
    return;
  }
  add_sound(r.sound, frame, position);
  if (r.input.still) keep_cover_up(r);
}

// How far the packets read reach: the input's end, once it is read.
void note_packet_end(Reading& r) {
  const AVPacket& packet = *r.packet;
  const AVFormatContext& format = *r.input.format;
  if (packet.stream_index < 0 || static_cast<unsigned>(packet.stream_index) >= format.nb_streams)
    return;
  const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (time == AV_NOPTS_VALUE) return;
  const AVRational time_base = format.streams[packet.stream_index]->time_base;
  r.read_us = std::max(r.read_us, av_rescale_q(time + std::max<std::int64_t>(0, packet.duration),
                                               time_base, kMicroseconds) -
                                      r.first_us);
}

// Sends a packet (none: the end) to a decoder and takes what it gives. A packet or frame the
// decoder cannot use is counted and left out.
void decode(Reading& r, AVCodecContext& decoder, const AVPacket* packet, bool pictures) {
  int sent = avcodec_send_packet(&decoder, packet);
  if (sent == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (sent < 0 && sent != AVERROR_EOF) {
    ++r.damaged;
    if (pictures) r.video_error = sent;
  }
  for (;;) {
    const int got = avcodec_receive_frame(&decoder, r.decoded.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    if (got == AVERROR(ENOMEM)) throw std::bad_alloc();
    if (got < 0) {
      ++r.damaged;
      if (pictures) r.video_error = got;
      return;
    }
    if (pictures && !r.pictures_done) take_picture(r, *r.decoded);
    if (!pictures && !r.sound_done) take_sound(r, *r.decoded);
    av_frame_unref(r.decoded.get());
  }
}

}  // namespace

bool ended_early(const Reading& r) {
  if (r.cut_short) return true;
  if (!r.input_us || r.cut) return false;
  const double length = static_cast<double>(*r.input_us) / AV_TIME_BASE;
  return static_cast<double>(r.read_us) / AV_TIME_BASE < length - std::max(1.0, length / 50);
}

int planned_parts(const Reading& r) {
  if (r.options.first_part_only || !r.total_seconds) return 1;
  const int claimed = part_count(static_cast<std::int64_t>(*r.total_seconds * AV_TIME_BASE));
  // A length is only what the file says; its size says how many parts it can hold at most.
  const std::int64_t size = avio_size(r.input.format->pb);
  if (size < 0) return claimed;
  return static_cast<int>(std::min<std::int64_t>(claimed, size / kLeastBytesPerPart + 1));
}

void plan_reading(Reading& r) {
  AVFormatContext* format = r.input.format.get();
  r.first_us = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time;
  const std::int64_t first = r.first_us;
  r.length = movie_length(r.options);
  if (const std::optional<std::int64_t> end = pictures_end_us(r.input)) {
    r.input_us = std::max<std::int64_t>(0, *end - first);
    std::int64_t length = std::max<std::int64_t>(0, *r.input_us - r.options.start_us);
    if (r.length.limit_us) length = std::min(length, *r.length.limit_us);
    r.total_seconds = static_cast<double>(length) / AV_TIME_BASE;
  }
  // A length is only what the file says: its size, at 1 kbit/s, bounds the jumps it excuses.
  std::int64_t believed_us = r.input_us.value_or(0);
  if (const std::int64_t size = avio_size(format->pb); size >= 0) {
    believed_us = std::min(believed_us, size / (kLeastBytesPerPart / MAX_SECONDS) * AV_TIME_BASE);
  }
  r.mending = make_timestamp_mending(*format, believed_us);
  if (r.options.start_us == 0) return;
  const std::int64_t target = first + r.options.start_us;
  r.start_pts = av_rescale_q(target, kMicroseconds, r.input.video->time_base);
  // Where seeking fails, decoding from the beginning reaches the start as well.
  avformat_seek_file(format, -1, INT64_MIN, target, target, 0);
}

void read_input(Reading& r) {
  Input& in = r.input;
  r.sound.input_name = in.name;
  // Sound that comes unstamped before any stamp begins where the input does.
  r.sound.next = av_rescale_q(r.first_us, kMicroseconds, kSampleTime);
  r.sound.timeline.sink = [&r](const float* samples, std::size_t n) {
    send_sound(r.to_filtering, samples, n);
  };
  r.sound.timeline.longest_gap = av_rescale_q(r.mending.damage_us, kMicroseconds, kSampleTime);
  r.sound_done = in.sound == nullptr;
  if (in.still) {
    start_still_movie(r);
    r.pictures_done = true;  // its pictures come with its sound
  }
  while (!r.pictures_done || !r.sound_done) {
    const int read = av_read_frame(in.format.get(), r.packet.get());
    if (read < 0) {
      rethrow_failure(in.file);
      if (read == AVERROR(ENOMEM)) throw std::bad_alloc();
      if (read != AVERROR_EOF) ++r.damaged;  // the rest of the file cannot be read
      r.cut_short = read == AVERROR(EIO);
      break;
    }
    const int stream = r.packet->stream_index;
    // An encrypted track may begin in the clear.
    if (encrypted(*r.packet)) throw encrypted_input(in.name);
    note_packet_end(r);
    if (stream == in.video->index && !r.pictures_done) {
      mend_timestamps(r.mending, *r.packet, *in.video);
      if (r.packet->pts != AV_NOPTS_VALUE || r.packet->dts != AV_NOPTS_VALUE) {
        r.packets_timed = true;
      }
      // A picture left out need not be decoded, unless other pictures refer to it.
      in.video_decoder->skip_frame = left_out(r, *r.packet) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      decode(r, *in.video_decoder, r.packet.get(), true);
    } else if (in.sound && stream == in.sound->index && !r.sound_done) {
      mend_timestamps(r.mending, *r.packet, *in.sound);
      decode(r, *in.sound_decoder, r.packet.get(), false);
    }
    av_packet_unref(r.packet.get());
    if (r.packet_read) r.packet_read();
  }
  // What the decoders still hold.
  if (!r.pictures_done) decode(r, *in.video_decoder, nullptr, true);
  if (!r.sound_done) decode(r, *in.sound_decoder, nullptr, false);

  if (r.t0 == AV_NOPTS_VALUE) {
    if (ended_early(r)) {
      take_ffmpeg_detail();
      throw Failure(FailureKind::kRefused, "reading", in.name,
                    "the file ends early, before its first picture; it is damaged or incomplete");
    }
    std::string reason = "no picture could be decoded";
    if (r.options.start_us > 0) reason += " at or after the start given";
    // Why, in the video decoder's words: the sound's decoder may have spoken last.
    std::string detail = take_video_decoder_detail();
    if (detail.empty() && r.video_error < 0) detail = av_error_text(r.video_error);
    if (!detail.empty()) reason += " (" + detail + ")";
    throw Failure(FailureKind::kRefused, "reading", in.name, reason);
  }
  r.shrank = platform::file_length(in.file.handle) < in.size;
  finish_sound(r.sound);
  AVRational time_base = in.video->time_base;
  if (in.still) {
    keep_cover_up(r);
    // The cover lasts as long as the sound placed, which the limit cuts.
    r.end_pts = r.sound.timeline.written;
    r.cut = r.end_pts >= r.limit_pts;
    time_base = kSampleTime;
  }
  // The last picture lasts until the end of its time, at least one camera frame long.
  const std::int64_t one_frame = av_rescale_q(1, kPictureTime, time_base);
  const std::int64_t end = r.cut ? r.limit_pts : std::min(r.end_pts, r.limit_pts);
  finish_handoff(r.to_filtering, std::max(end, one_frame));
}

}  // namespace reelfix::prep
