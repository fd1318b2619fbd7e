// Where movies go on a camera's card, and what they are called there, so that the camera lists
// them.
//
// A camera keeps pictures and movies in DCIM's numbered folders only: three digits from 100 to
// 999, then five of A-Z, 0-9 and '_' (100CANON, 101_PANA). In them, a file's name is four such
// characters, four digits from 0001 to 9999, a dot and three more (IMG_0042.JPG,
// MVI_0043.AVI); files that share a number in one folder are one object to the camera, whatever
// their first four characters. Names compare without case. A camera writes into its folder
// with the highest number, one above the highest number there, and past 9999 opens the next
// folder number.
//
// So movies for a card go into the given numbered folder, else the card's one with the highest
// number, else a new one (kOwnFolderCharacters); they take the first four characters of the
// camera's newest movie on the card, else CLIP; and they count on from one above the highest
// number of any name in their folder. Names this program makes are 8.3 in capitals, as FAT
// cards and cameras read them. A folder that is no card gets CLIP names counting on past its
// highest CLIP number.
//
// The rules work on listings (card_listing makes one from the folders on the disk), so that
// the page's picked folders can be held to them as well.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace reelfix {

inline constexpr int kFirstCardFolderNumber = 100;
inline constexpr int kLastCardFolderNumber = 999;

// The five characters of a numbered folder made where a card has none (100REELF): the program's
// name, so that whoever looks at the card knows where the folder came from, and no camera
// maker's, so that no camera takes it for one it made itself. Capitals and letters only, which
// every camera reads.
inline constexpr char kOwnFolderCharacters[] = "REELF";

// The first four characters of a movie's name where the card has no movie of the camera's.
inline constexpr char kOwnPrefix[] = "CLIP";

// The number of a card's numbered folder (101 for 101CANON, in any case); none for any other
// name.
std::optional<int> card_folder_number(const std::string& name);

// The number of a file's name on a card (42 for IMG_0042.JPG and mvi_0042.avi, any extension
// of three characters); none for any other name, and for 0000.
std::optional<int> card_file_number(const std::string& name);

// What a destination folder is to the card's rules.
enum class DestinationKind {
  kPlainFolder,  // no card: CLIP names in the folder itself
  kCard,         // a card's top: a folder holding DCIM, or a drive
  kDcim,         // a card's DCIM folder
  kCardFolder,   // one of DCIM's numbered folders
};

// One of DCIM's numbered folders and what it holds.
struct CardFolder {
  std::string name;  // as the card spells it
  std::vector<platform::FolderEntry> entries;
};

// What the rules need of a destination.
struct DestinationListing {
  DestinationKind kind = DestinationKind::kPlainFolder;
  std::string destination;                     // the folder as given
  std::vector<platform::FolderEntry> entries;  // a plain folder's own names
  std::string dcim;                 // a card's DCIM folder, as a path; made when !dcim_exists
  bool dcim_exists = false;         // DCIM is there already
  std::vector<CardFolder> folders;  // DCIM's numbered folders (not its other names)
  std::string given;                // kCardFolder: the given folder's name
};

// Where the next movie goes: a folder and a name in it.
struct MovieSlot {
  std::string folder;       // a card's numbered folder's name; empty for a plain folder
  bool new_folder = false;  // the numbered folder is not on the card yet (and DCIM, when missing)
  std::string prefix;       // four capitals: CLIP, MVI_
  int number = 1;           // 1 to 9999
};

// Lists what the rules need of `destination`, an existing folder: its own names when it is no
// card; else DCIM's numbered folders and their names. `drive` says that the destination is a
// drive's top, which is a card even before it holds DCIM. False, with the system's reason,
// when a folder cannot be listed.
bool card_listing(const std::string& destination, bool drive, DestinationListing& listing,
                  std::string& reason);

// The slot of the first movie a run writes to the destination; none when no name is left
// (a plain folder at CLIP9999, a card at 9999 in folder 999).
std::optional<MovieSlot> first_slot(const DestinationListing& listing);

// The slot after `slot`: the next number, and past 9999 the next folder number with the same
// five characters; none when there is no such folder number.
std::optional<MovieSlot> next_slot(const DestinationListing& listing, const MovieSlot& slot);

// The movie's file name in its slot: CLIP0043.AVI.
std::string slot_file_name(const MovieSlot& slot);

// The folder of the slot as a path: the destination itself, or a numbered folder in DCIM.
std::string slot_folder_path(const DestinationListing& listing, const MovieSlot& slot);

// The movie's whole path: slot_folder_path and slot_file_name.
std::string slot_path(const DestinationListing& listing, const MovieSlot& slot);

}  // namespace reelfix
