#include "convert/movie_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace reelfix {
namespace {

TEST(MovieNames, CameraNamesCountOnAndOtherNamesTakeANumber) {
  struct Case {
    const char* first;
    const char* second;
    const char* third;
  };
  const Case cases[] = {
      {"CLIP0001.AVI", "CLIP0002.AVI", "CLIP0003.AVI"},  // a card's name, its case kept
      {"MVI_0099.avi", "MVI_0100.avi", "MVI_0101.avi"},  // four digits across a carry
      {"cards/7/DSC_0041.Avi", "cards/7/DSC_0042.Avi", "cards/7/DSC_0043.Avi"},
      {"holiday2019.avi", "holiday2019-2.avi", "holiday2019-3.avi"},  // no camera name: a number
      {"long_4k_av1.AVI", "long_4k_av1-2.AVI", "long_4k_av1-3.AVI"},
      {"CLIP00001.AVI", "CLIP00001-2.AVI", "CLIP00001-3.AVI"},  // five digits
      {"CL-P0001.AVI", "CL-P0001-2.AVI", "CL-P0001-3.AVI"},     // '-' is no name character
      {"CLIP0001.MOV", "CLIP0001-2.MOV", "CLIP0001-3.MOV"},
      {"holiday.avi", "holiday-2.avi", "holiday-3.avi"},
      {"x", "x-2", "x-3"},                                   // no extension
      {"take.2.avi", "take.2-2.avi", "take.2-3.avi"},        // the stem is all before the last dot
      {"dir.v1/clip", "dir.v1/clip-2", "dir.v1/clip-3"},     // a dot in the folder is no extension
      {"cards/7/.avi", "cards/7/.avi-2", "cards/7/.avi-3"},  // nor a dot that starts the name
      {"2024/CLIP0007.AVI", "2024/CLIP0008.AVI", "2024/CLIP0009.AVI"},  // the folder's digits stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(part_name(c.first, 1), c.first);
    EXPECT_EQ(part_name(c.first, 2), c.second);
    EXPECT_EQ(part_name(c.first, 3), c.third);
  }
  EXPECT_EQ(part_name("CLIP0001.AVI", 12), "CLIP0012.AVI");
  // A camera counts to 9999.
  EXPECT_EQ(last_part_number("CLIP0001.AVI"), 9999);
  EXPECT_EQ(last_part_number("CLIP9998.AVI"), 2);
  EXPECT_EQ(part_name("CLIP9998.AVI", 2), "CLIP9999.AVI");
  EXPECT_GT(last_part_number("holiday.avi"), 1'000'000);
}

TEST(MovieNames, TheFileNameStartsWhereThePlatformEndsAFolder) {
  struct Case {
    const char* first;
    const char* second;
    const char* beside;  // the movie's name derived from `first` as an input's
  };
  const Case cases[] = {
      // A camera's clip as an input: its movie cannot take the clip's own name.
      {"E/DCIM/100CANON/MVI_0041.AVI", "E/DCIM/100CANON/MVI_0042.AVI",
       "E/DCIM/100CANON/MVI_0041-camera.AVI"},
#ifdef _WIN32
      {"E:\\DCIM\\100CANON\\MVI_0041.AVI", "E:\\DCIM\\100CANON\\MVI_0042.AVI",
       "E:\\DCIM\\100CANON\\MVI_0041-camera.AVI"},
      {"E:MVI_0041.AVI", "E:MVI_0042.AVI", "E:MVI_0041-camera.AVI"},  // a drive's own folder
      {"v1.2\\clip", "v1.2\\clip-2", "v1.2\\clip.AVI"},
#else
      // A backslash is a character of a name like any other.
      {"cards\\MVI_0041.AVI", "cards\\MVI_0041-2.AVI", "cards\\MVI_0041-camera.AVI"},
      {"v1.2\\clip", "v1-2.2\\clip", "v1.AVI"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(part_name(c.first, 2), c.second);
    EXPECT_EQ(movie_name_beside(c.first), c.beside);
  }
}

TEST(MovieNames, ACameraNameIsFourNameCharactersFourDigitsAndAviInAnyCase) {
  struct Case {
    const char* name;
    std::optional<int> number;
  };
  const Case cases[] = {
      {"CLIP0001.AVI", 1},  {"mvi_9999.avi", 9999}, {"DCIM/100CANON/IMG_0042.Avi", 42},
      {"IMG_0042.JPG", {}}, {"CLIP001.AVI", {}},    {"CL-P0001.AVI", {}},
      {"CLIP000A.AVI", {}}, {"CLIP0001.AVIX", {}},  {"CLIP0001AVI", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(camera_number(c.name), c.number);
  }
}

}  // namespace
}  // namespace reelfix
