/*
 * Encodes each fixed-size record and checks chosen bytes at their offsets, then decodes the image
 * and expects the same record. A second test checks that the header-area size constants add up
 * from their parts, counting the eight-byte identifier and size of each chunk and list.
 */
#include "convert/camera_layout.h"

#include <gtest/gtest.h>

namespace reelfix {
namespace {

// Each record's image, field by field at its offset: a field written to the wrong place or in
// the wrong byte order shows here.
TEST(CameraLayout, RecordsAreLittleEndianImagesWithFieldsInPlace) {
  AviStreamHeader strh;
  strh.fccType = fourcc("vids");
  // Distinct high and low bytes show the order: offset 12 must hold 0x02 first.
  strh.wPriority = 0x0102;
  strh.dwLength = 0x0A0B0C0D;
  // The left edge -1 as a 16-bit field shows as FF FF at 48.
  strh.rcFrame = {-1, 2, 160, 120};
  auto image = encode(strh);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "vids");
  EXPECT_EQ(image[12], 0x02);
  EXPECT_EQ(image[13], 0x01);
  EXPECT_EQ(load_u32(image.data() + 32), 0x0A0B0C0Du);
  EXPECT_EQ(image[48], 0xFF);
  EXPECT_EQ(image[49], 0xFF);
  EXPECT_EQ(load_u16(image.data() + 52), 160);
  EXPECT_EQ(decode_avi_stream_header(image.data()), strh);

  AviFileHeader avih;
  avih.dwMicroSecPerFrame = 66666;
  avih.dwHeight = 120;
  avih.dwReserved[3] = 7;
  auto main_image = encode(avih);
  EXPECT_EQ(load_u32(main_image.data() + 0), 66666u);
  EXPECT_EQ(load_u32(main_image.data() + 36), 120u);
  EXPECT_EQ(load_u32(main_image.data() + 52), 7u);
  EXPECT_EQ(decode_avi_file_header(main_image.data()), avih);

  bminfo format;
  // A negative width must keep its sign: -160 is stored as 0xFFFFFF60.
  format.biWidth = -160;
  format.biBitCount = 24;
  format.biCompression = fourcc("MJPG");
  auto format_image = encode(format);
  EXPECT_EQ(load_u32(format_image.data() + 4), 0xFFFFFF60u);
  EXPECT_EQ(load_u16(format_image.data() + 14), 24);
  EXPECT_EQ(std::string(format_image.begin() + 16, format_image.begin() + 20), "MJPG");
  EXPECT_EQ(decode_bminfo(format_image.data()), format);

  // 11024 is 0x2B10, stored as 10 2B in both the sample rate and the byte rate.
  WAVEFORMATEX wave{1, 1, 11024, 11024, 1, 8};
  auto wave_image = encode(wave);
  EXPECT_EQ(wave_image, (std::array<std::uint8_t, 16>{1, 0, 1, 0, 0x10, 0x2B, 0, 0, 0x10, 0x2B, 0,
                                                      0, 1, 0, 8, 0}));

  IndexEntry entry{fourcc("00dc"), AVIIF_KEYFRAME, 11036, 5420};
  std::uint8_t entry_image[16];
  encode(entry, entry_image);
  EXPECT_EQ(std::string(entry_image, entry_image + 4), "00dc");
  EXPECT_EQ(load_u32(entry_image + 4), 0x10u);
  EXPECT_EQ(load_u32(entry_image + 8), 11036u);
  EXPECT_EQ(decode_index_entry(entry_image), entry);
}

TEST(CameraLayout, TheHeaderAreaSizesAddUp) {
  // 4 for "hdrl", 64 for avih's 8-byte header and 56 bytes, and each list with its own 8-byte
  // header.
  EXPECT_EQ(HDRL_LIST_SIZE,
            4 + 64 + (VIDEO_STRL_SIZE + 8) + (AUDIO_STRL_SIZE + 8) + (IDIT_SIZE + 8));
  // 4 for "strl", 64 for strh with its header, 48 for the 40-byte strf with its header.
  EXPECT_EQ(VIDEO_STRL_SIZE, 4 + 64 + 48u);
  EXPECT_EQ(AUDIO_STRL_SIZE, 4 + 64 + 24u);
  // 12 for "RIFF", its size and "AVI ", then three chunks each with an 8-byte header.
  EXPECT_EQ(12 + (8 + HDRL_LIST_SIZE) + (8 + INFO_LIST_SIZE) + (8 + JUNK_SIZE), HEADER_AREA_SIZE);
  EXPECT_EQ(FILLER_OFFSET + JUNK_SIZE, HEADER_AREA_SIZE);
}

}  // namespace
}  // namespace reelfix
