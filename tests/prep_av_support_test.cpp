/*
 * Checks that an error logged by the video decoder is kept apart from a later sound decoder error,
 * each read once, with warnings ignored.
 */
#include <gtest/gtest.h>

#include "prep/av_support.h"

namespace reelfix::prep {
namespace {

// Lets unique_ptr free a codec context, since avcodec_free_context takes the pointer's address.
struct ContextFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

TEST(PrepAvSupport, TheVideoDecodersReasonOutlivesTheSoundDecodersLaterOne) {
  silence_ffmpeg_log();
  std::unique_ptr<AVCodecContext, ContextFreer> video(
      avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MJPEG)));
  std::unique_ptr<AVCodecContext, ContextFreer> sound(
      avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MP3)));
  ASSERT_TRUE(video && sound);
  av_log(video.get(), AV_LOG_ERROR, "no picture here\n");
  av_log(sound.get(), AV_LOG_ERROR, "no sound here\n");
  av_log(video.get(), AV_LOG_WARNING, "a warning is no reason\n");
  // The newline is dropped, and taking the detail empties it, so a second take gives "".
  EXPECT_EQ(take_video_decoder_detail(), "no picture here");
  EXPECT_EQ(take_video_decoder_detail(), "");
  EXPECT_EQ(take_ffmpeg_detail(), "no sound here");
}

}  // namespace
}  // namespace reelfix::prep
