// The mending of a file's timestamps (prep/timestamps.h) on packets as demuxers hand them out:
// what is closed up as damage and what is kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "prep/timestamps.h"

namespace reelfix::prep {
namespace {

// A Matroska input of `streams` streams (a picture stream, then sound), counting milliseconds.
struct Input {
  explicit Input(int streams) {
    format->iformat = av_find_input_format("matroska");
    for (int i = 0; i < streams; ++i) {
      avformat_new_stream(format.get(), nullptr)->time_base = {1, 1000};
    }
  }
  struct Freer {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
  };
  std::unique_ptr<AVFormatContext, Freer> format{avformat_alloc_context()};
};

struct Packet {
  int stream;
  std::int64_t pts;  // milliseconds; AV_NOPTS_VALUE for none
  std::int64_t duration = 0;
};

// The packets' presentation times after mending, in an input `length_ms` long.
std::vector<std::int64_t> mended(const std::vector<Packet>& packets, std::int64_t length_ms,
                                 int streams = 2) {
  Input input(streams);
  TimestampMending mending = make_timestamp_mending(*input.format, length_ms * 1000);
  std::vector<std::int64_t> times;
  for (const Packet& p : packets) {
    PacketPtr packet = make_packet();
    packet->stream_index = p.stream;
    packet->pts = packet->dts = p.pts;
    packet->duration = p.duration;
    mend_timestamps(mending, *packet, *input.format->streams[p.stream]);
    times.push_back(packet->pts);
  }
  return times;
}

TEST(PrepTimestamps, DamageIsClosedUpAndWhatTheInputCanHoldIsKept) {
  constexpr std::int64_t kNone = AV_NOPTS_VALUE;
  constexpr std::int64_t kYears = std::int64_t{40} * 365 * 24 * 3600 * 1000;
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::int64_t length_ms;
    std::vector<std::int64_t> expected;
    int streams = 2;
  };
  const Case cases[] = {
      {"sound that starts late, within the input's length",
       {{0, 0, 40}, {0, 40, 40}, {1, 30000}},
       60000,
       {0, 40, 30000}},
      {"sound whose first stamp lies further than the input is long lands where the others are",
       {{0, 0, 40}, {0, 40, 40}, {1, 3600000}, {1, 3600040}},
       60000,
       {0, 40, 40, 80}},
      {"a duration longer than the input excuses no jump",
       {{0, 0, 36000000}, {0, 36000000}, {0, 36000040}},
       6000,
       {0, 0, 40},
       1},
      {"a time further than any clock is none",
       {{0, 0, 40}, {0, kYears}, {0, 80}},
       6000,
       {0, kNone, 80},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mended(c.packets, c.length_ms, c.streams), c.expected);
  }
}

}  // namespace
}  // namespace reelfix::prep
