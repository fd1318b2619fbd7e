// Where movies go on a card and what they are called, on trees of ordinary folders made as
// cards and cameras leave them.
#include "convert/card_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace reelfix {
namespace {

using testing::file_path;
using testing::TempDir;

// Makes the tree in `dir`: a name ending in '/' is a folder, any other a file, with its
// folders. A file's "@seconds" is when it was written, counted from a day ago; without one,
// that day-old moment itself, so that only the times a case gives tell files apart.
void make_tree(const TempDir& dir, const std::vector<std::string>& tree) {
  const fs::file_time_type day_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const std::string& line : tree) {
    const std::size_t at = line.find('@');
    const std::string name = line.substr(0, at);
    const fs::path path = file_path(dir.path(name));
    if (name.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    testing::write_file(dir.path(name), testing::Bytes(1));
    const int seconds = at == std::string::npos ? 0 : std::stoi(line.substr(at + 1));
    fs::last_write_time(path, day_ago + std::chrono::seconds(seconds));
  }
}

// A path as one spelling, to compare those that reach one place by different ways.
std::string resolved(const std::string& path) {
  return fs::weakly_canonical(file_path(path)).generic_string();
}

// The words of a text, split at spaces.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) result.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return result;
}

TEST(CardNames, EachCardTreeGetsTheFolderAndNamesACameraListsNext) {
  struct Case {
    const char* what;
    const char* tree;         // names for make_tree, split at spaces
    const char* destination;  // in the tree; "" for its top, "drive" for its top as a drive
    // The first movies' paths in the tree, in order, each with "+" before it when its folder
    // is not on the card yet; "end" when no name follows them.
    const char* expected;
  };
  const Case cases[] = {
      {"an empty card", "", "drive", "+DCIM/100REELF/CLIP0001.AVI +DCIM/100REELF/CLIP0002.AVI"},
      {"a card without DCIM: its other names do not count",
       "MISC/ PRIVATE/AVCHD/ CLIP0005.AVI notes.txt", "drive", "+DCIM/100REELF/CLIP0001.AVI"},
      {"DCIM without a numbered folder", "DCIM/MISC/ DCIM/CLIP0004.AVI", "",
       "+DCIM/100REELF/CLIP0001.AVI"},
      {"a folder that is no card counts on past its highest CLIP name, any case or extension",
       "clip0007.avi CLIP0003.AVI Clip0009.Jpg MVI_0100.AVI holiday.mp4 sub/", "",
       "CLIP0010.AVI CLIP0011.AVI"},
      {"an empty folder that is no card", "", "", "CLIP0001.AVI"},
      {"a folder that is no card, full", "CLIP9998.AVI CLIP9999.JPG", "", "end"},
      {"several numbered folders: the highest is the camera's",
       "DCIM/100CANON/MVI_0050.AVI DCIM/102CANON/MVI_0003.AVI DCIM/101CANON/MVI_0400.AVI", "",
       "DCIM/102CANON/MVI_0004.AVI DCIM/102CANON/MVI_0005.AVI"},
      {"names in any case; the new names in capitals",
       "dcim/100canon/mvi_0012.avi dcim/100canon/img_0013.jpg", "", "dcim/100canon/MVI_0014.AVI"},
      {"photos with higher numbers than the movies",
       "DCIM/100CANON/MVI_0005.AVI DCIM/100CANON/IMG_0200.JPG DCIM/100CANON/IMG_0201.CR2", "",
       "DCIM/100CANON/MVI_0202.AVI"},
      {"the newest movie names them, wherever it is",
       "DCIM/100CANON/MVI_0005.AVI@300 DCIM/101_PANA/P1000010.AVI@100 "
       "DCIM/101_PANA/P1000011.JPG@400",
       "", "DCIM/101_PANA/MVI_0012.AVI"},
      {"of movies written at one time, the camera's last one names them",
       "DCIM/100CANON/MVI_0900.AVI DCIM/101CANON/P1000010.AVI DCIM/101CANON/MVI_0009.AVI", "",
       "DCIM/101CANON/P1000011.AVI"},
      {"no movie on the card: CLIP", "DCIM/100CANON/IMG_0001.JPG", "",
       "DCIM/100CANON/CLIP0002.AVI"},
      {"a numbered folder given, though a higher one is there",
       "DCIM/100CANON/MVI_0007.AVI DCIM/101CANON/MVI_0100.AVI", "DCIM/100CANON",
       "DCIM/100CANON/MVI_0008.AVI"},
      {"DCIM given", "DCIM/100CANON/MVI_0007.AVI DCIM/101CANON/", "DCIM",
       "DCIM/101CANON/MVI_0001.AVI"},
      {"9999 reached in the camera's folder: the next folder number, made",
       "DCIM/100CANON/MVI_9998.AVI", "",
       "DCIM/100CANON/MVI_9999.AVI +DCIM/101CANON/MVI_0001.AVI +DCIM/101CANON/MVI_0002.AVI"},
      {"9999 reached in a lower folder: the camera's folder is another",
       "DCIM/100CANON/IMG_9999.JPG DCIM/101CANON/IMG_0001.JPG", "", "DCIM/101CANON/CLIP0002.AVI"},
      {"9999 reached in a given folder: on in the next number with its characters",
       "DCIM/100CANON/IMG_9999.JPG DCIM/101NIKON/DSC_0001.JPG DCIM/102CANON/MVI_0004.AVI",
       "DCIM/100CANON", "DCIM/102CANON/MVI_0005.AVI"},
      {"9999 reached in folder 999", "DCIM/999CANON/IMG_9999.JPG", "", "end"},
      {"one name left in folder 999", "DCIM/999CANON/IMG_9998.JPG", "",
       "DCIM/999CANON/CLIP9999.AVI end"},
      {"names no camera lists are passed over",
       "DCIM/100CANON/MVI_0001.AVI DCIM/099CANON/MVI_0500.AVI DCIM/1000CANO/ DCIM/10XCANON/ "
       "DCIM/100CAN-N/MVI_0900.AVI DCIM/200CANON DCIM/100CANON/MVI_0300.AVI.reelfix-abcdefgh.tmp "
       "DCIM/100CANON/MVI_00400.AVI DCIM/100CANON/MVI-0500.AVI DCIM/100CANON/MVI_0600.MPEG "
       "DCIM/100CANON/MVI_0700 DCIM/100CANON/MVI_0000.AVI DCIM/100CANON/.MVI_0800.AVI "
       "DCIM/MVI_0900.AVI DCIM/100CANON/\xC3\x84\xC3\x84"  // twelve bytes, but no name characters
       "0900.AVI",
       "", "DCIM/100CANON/MVI_0002.AVI"},
      // The folder, made now, is newer than any file.
      {"a folder under a file's name takes its number but names no movie",
       "DCIM/100CANON/MVI_0001.AVI DCIM/100CANON/ZZZZ0004.AVI/", "", "DCIM/100CANON/MVI_0005.AVI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_tree(dir, words(c.tree));
    const std::string where = c.destination;
    const bool drive = where == "drive";
    const std::string destination = where.empty() || drive ? dir.root() : dir.path(where);
    DestinationListing listing;
    std::string reason;
    ASSERT_TRUE(card_listing(destination, drive, listing, reason)) << reason;
    std::optional<MovieSlot> slot = first_slot(listing);
    std::vector<std::string> expected = words(c.expected);
    const bool runs_out = expected.back() == "end";
    if (runs_out) expected.pop_back();
    for (std::string path : expected) {
      ASSERT_TRUE(slot) << path;
      const bool new_folder = path[0] == '+';
      if (new_folder) path.erase(0, 1);
      EXPECT_EQ(slot->new_folder, new_folder) << path;
      EXPECT_EQ(resolved(slot_path(listing, *slot)), resolved(dir.path(path)));
      slot = next_slot(listing, *slot);
    }
    EXPECT_EQ(!slot, runs_out);
  }
}

}  // namespace
}  // namespace reelfix
