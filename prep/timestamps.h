// Timestamps that jump. Formats made for broadcast (MPEG-TS, MPEG-PS) carry a clock that may
// start again anywhere: two recordings joined end to end, a camcorder's new shot. Read as they
// are, the pictures and sound after a jump backwards would seem to lie before what came already,
// and be dropped. As FFmpeg's command line does for such formats, a packet whose time lies more
// than ten seconds away from where its stream was expected to go on, or more than a tenth of a
// second before where it was, moves the clock of its stream by the jump, so that it follows on.
//
// Any other format's clock is trusted further: a stream may pause for a while (a slide show, a
// screen recording of a still screen) and come back where the other streams have gone on to, as
// files interleave their streams by time. But a damaged timestamp makes a jump of hours in a clip
// of seconds, which filled would give hours of one picture, and then often a jump back. So there
// a jump further than ten seconds is closed up when it also lands more than ten seconds away
// from where the other streams are; in a file of one stream, when it goes further than the
// input's length. A stream's first packet may begin anywhere within the input's length of where
// the others are (sound that starts late); further, it is closed up too. A jump forward further
// than the input's length (at least ten seconds) is damage in any format, and is counted for a
// warning. A packet's duration longer than that is no duration: trusted, it would excuse the next
// packet's jump, or stretch the last picture over it. A time further than 35 years from zero is
// no time at all: the packet goes without it.
//
// A packet's presentation time further than ten seconds from its decoding time (reordering
// moves pictures by a fraction of a second) is damaged alone, and is dropped: the picture is
// placed right behind the one before.
#pragma once

#include <cstdint>
#include <vector>

#include "prep/av_support.h"

namespace reelfix::prep {

// A jump forward closed up: where the stream was (microseconds on the input's clock, after the
// jumps closed before) and how far its clock jumped.
struct ClosedJump {
  std::int64_t at_us = 0;
  std::int64_t by_us = 0;
};

struct TimestampMending {
  bool restarts_possible = false;  // the format's clock may start again (AVFMT_TS_DISCONT)
  std::int64_t lone_jump_us = 0;   // in a file of one stream, a jump further than this, either
                                   //   way, is closed up
  std::int64_t damage_us = 0;      // a jump forward further than this is damage
  std::int64_t last_us = AV_NOPTS_VALUE;  // the latest time met, any stream
  // Per stream: what is added to its timestamps, where its next packet is expected to start,
  // and the latest time it reached.
  std::vector<std::int64_t> offset_us;
  std::vector<std::int64_t> next_us;
  std::vector<std::int64_t> reached_us;
  std::vector<ClosedJump> damage;  // the jumps forward that were damage, the first few
  int damage_count = 0;            // all of them
};

// Ready for the streams of `format`, whose length (if it says, and as far as it is believed) is
// `length_us`.
TimestampMending make_timestamp_mending(const AVFormatContext& format, std::int64_t length_us);

// Moves the packet's timestamps (of `stream`, its own) by its stream's offset, after taking a
// jump into it as described above.
void mend_timestamps(TimestampMending& mending, AVPacket& packet, const AVStream& stream);

}  // namespace reelfix::prep
