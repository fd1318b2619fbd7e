#include "prep/timestamps.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace reelfix::prep {
namespace {

// A jump further than this, either way, is a new start of a restarting clock. FFmpeg's command
// line's -dts_delta_threshold.
constexpr std::int64_t kJumpUs = 10 * std::int64_t{AV_TIME_BASE};
// A packet this far before where its stream already was goes backwards.
constexpr std::int64_t kBackwardsUs = AV_TIME_BASE / 10;
// The damaged jumps kept for the warning.
constexpr std::size_t kKeptJumps = 3;

// A time beyond this either way (35 years) is damage, whatever the format: no clock of a
// recording reaches it. Held to it, times and their differences stay far from the ends of
// 64 bits in any time base a file can have (its unit at least 1/2^31 s).
constexpr std::int64_t kFarthestUs = std::int64_t{1} << 50;

bool within_reach(std::int64_t time, const AVStream& stream) {
  if (time == AV_NOPTS_VALUE) return true;
  const std::int64_t time_us = av_rescale_q(time, stream.time_base, kMicroseconds);
  return time_us >= -kFarthestUs && time_us <= kFarthestUs;
}

// Times and a duration beyond reach say nothing: the packet goes without them.
void forget_times_beyond_reach(AVPacket& packet, const AVStream& stream) {
  if (!within_reach(packet.pts, stream)) packet.pts = AV_NOPTS_VALUE;
  if (!within_reach(packet.dts, stream)) packet.dts = AV_NOPTS_VALUE;
  if (packet.duration < 0 || !within_reach(packet.duration, stream)) packet.duration = 0;
}

void shift(AVPacket& packet, std::int64_t by_us, const AVStream& stream) {
  const std::int64_t by = av_rescale_q(by_us, kMicroseconds, stream.time_base);
  if (packet.dts != AV_NOPTS_VALUE) packet.dts += by;
  if (packet.pts != AV_NOPTS_VALUE) packet.pts += by;
  forget_times_beyond_reach(packet, stream);
}

// The packet's time: its decoding time, else its presentation time.
std::int64_t packet_time(const AVPacket& packet) {
  return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
}

// The latest time that the streams other than `i` reached; none before they have any.
std::optional<std::int64_t> others_reached(const TimestampMending& m, std::size_t i) {
  std::optional<std::int64_t> latest;
  for (std::size_t j = 0; j < m.reached_us.size(); ++j) {
    if (j != i && m.reached_us[j] != AV_NOPTS_VALUE) {
      latest = latest ? std::max(*latest, m.reached_us[j]) : m.reached_us[j];
    }
  }
  return latest;
}

// A jump of the whole clock shows in every stream at about the same place: one jump.
void note_damage(TimestampMending& m, const ClosedJump& jump) {
  for (const ClosedJump& noted : m.damage) {
    if (std::abs(noted.at_us - jump.at_us) <= kJumpUs &&
        std::abs(noted.by_us - jump.by_us) <= kJumpUs) {
      return;
    }
  }
  if (m.damage.size() < kKeptJumps) m.damage.push_back(jump);
  ++m.damage_count;
}

}  // namespace

TimestampMending make_timestamp_mending(const AVFormatContext& format, std::int64_t length_us) {
  TimestampMending mending;
  mending.restarts_possible = (format.iformat->flags & AVFMT_TS_DISCONT) != 0;
  mending.damage_us = std::max(kJumpUs, length_us);
  mending.lone_jump_us = mending.damage_us;
  mending.offset_us.assign(format.nb_streams, 0);
  mending.next_us.assign(format.nb_streams, AV_NOPTS_VALUE);
  mending.reached_us.assign(format.nb_streams, AV_NOPTS_VALUE);
  return mending;
}

void mend_timestamps(TimestampMending& m, AVPacket& packet, const AVStream& stream) {
  const auto i = static_cast<std::size_t>(stream.index);
  forget_times_beyond_reach(packet, stream);
  // A duration longer than the input is damage too: trusted, it would excuse the next packet's
  // jump, or stretch the last picture over it.
  if (packet.duration > 0 &&
      av_rescale_q(packet.duration, stream.time_base, kMicroseconds) > m.damage_us) {
    packet.duration = 0;
  }
  if (packet_time(packet) == AV_NOPTS_VALUE || i >= m.next_us.size()) return;
  shift(packet, m.offset_us[i], stream);
  if (packet_time(packet) == AV_NOPTS_VALUE) return;
  const std::int64_t time_us = av_rescale_q(packet_time(packet), stream.time_base, kMicroseconds);
  // Against where this stream was to go on, or for its first packet where the input was.
  const std::int64_t expected = m.next_us[i] != AV_NOPTS_VALUE ? m.next_us[i] : m.last_us;
  if (expected != AV_NOPTS_VALUE) {
    const std::int64_t delta = time_us - expected;
    bool jump = false;
    if (m.restarts_possible) {
      const bool backwards =
          m.reached_us[i] != AV_NOPTS_VALUE && time_us + kBackwardsUs < m.reached_us[i];
      jump = delta < -kJumpUs || delta > kJumpUs || backwards;
    } else if (m.next_us[i] == AV_NOPTS_VALUE) {
      // A stream may begin anywhere the input reaches: sound that starts late is no jump. One
      // that begins further from the others than the input is long is damaged: filled, the
      // gap would be years of silence.
      if (const std::optional<std::int64_t> others = others_reached(m, i)) {
        const std::int64_t apart = time_us - *others;
        jump = apart < -m.damage_us || apart > m.damage_us;
      }
    } else if (const std::optional<std::int64_t> others = others_reached(m, i)) {
      // The streams are interleaved by time: a stream that pauses comes back where the others
      // have gone on to; a damaged clock lands far from them.
      const std::int64_t apart = time_us - *others;
      jump = (delta < -kJumpUs || delta > kJumpUs) && (apart < -kJumpUs || apart > kJumpUs);
    } else {
      jump = delta < -m.lone_jump_us || delta > m.lone_jump_us;
    }
    if (jump) {
      if (delta > m.damage_us) note_damage(m, {expected, delta});
      m.offset_us[i] -= delta;
      shift(packet, -delta, stream);
      if (packet_time(packet) == AV_NOPTS_VALUE) return;
    }
  }
  if (packet.pts != AV_NOPTS_VALUE && packet.dts != AV_NOPTS_VALUE) {
    const std::int64_t apart =
        av_rescale_q(packet.pts - packet.dts, stream.time_base, kMicroseconds);
    if (apart > kJumpUs || apart < -kJumpUs) {
      if (apart > m.damage_us) {
        note_damage(m, {av_rescale_q(packet.dts, stream.time_base, kMicroseconds), apart});
      }
      packet.pts = AV_NOPTS_VALUE;
    }
  }
  const std::int64_t start_us = av_rescale_q(packet_time(packet), stream.time_base, kMicroseconds);
  const std::int64_t duration_us =
      packet.duration > 0 ? av_rescale_q(packet.duration, stream.time_base, kMicroseconds) : 0;
  m.next_us[i] = start_us + duration_us;
  m.reached_us[i] =
      m.reached_us[i] == AV_NOPTS_VALUE ? start_us : std::max(m.reached_us[i], start_us);
  m.last_us = start_us;
}

}  // namespace reelfix::prep
