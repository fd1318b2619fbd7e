/*
 * Checks that dolby_vision_without_base_layer judges a stream only by its Dolby Vision
 * configuration side data. Each case allocates a fresh format context with one stream and expects
 * false before any record is attached. It then copies in a record built from the case and compares
 * the answer.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/dovi_meta.h>
}

#include <cstring>

#include "prep/input.h"

namespace reelfix::prep {
namespace {

// Lets unique_ptr free each case's context, and with it the stream and its side data.
struct FormatFreer {
  void operator()(AVFormatContext* format) const { avformat_free_context(format); }
};

TEST(PrepInput, DolbyVisionWithoutABaseLayerThatShowsIsKnown) {
  struct Case {
    int profile;
    int base_layer_present;
    int compatibility;  // of the base layer: 0 none, 1 HDR10, 2 SDR, 4 HLG
    bool without;
  };
  // A base layer is reported missing for profiles 5 and 10 with compatibility 0, and for profile 7
  // whose base-layer flag is 0.
  const Case cases[] = {
      {5, 1, 0, true},  {8, 1, 1, false}, {8, 1, 4, false}, {8, 1, 2, false},
      {7, 1, 6, false}, {10, 1, 0, true}, {7, 0, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    std::unique_ptr<AVFormatContext, FormatFreer> format(avformat_alloc_context());
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(dolby_vision_without_base_layer(*stream));
    AVDOVIDecoderConfigurationRecord record{};
    record.dv_profile = static_cast<std::uint8_t>(c.profile);
    record.bl_present_flag = static_cast<std::uint8_t>(c.base_layer_present);
    record.dv_bl_signal_compatibility_id = static_cast<std::uint8_t>(c.compatibility);
    std::uint8_t* data = av_stream_new_side_data(stream, AV_PKT_DATA_DOVI_CONF, sizeof record);
    ASSERT_NE(data, nullptr);
    std::memcpy(data, &record, sizeof record);
    EXPECT_EQ(dolby_vision_without_base_layer(*stream), c.without);
  }
}

}  // namespace
}  // namespace reelfix::prep
