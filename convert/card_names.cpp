#include "convert/card_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <tuple>

#include "convert/movie_names.h"

namespace reelfix {
namespace {

constexpr int kLastFileNumber = 9999;

// ASCII alone, whatever the locale: a byte of a name in another script is no card character.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_card_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_';
}

std::string capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool same_without_case(const std::string& a, const std::string& b) {
  return capitals(a) == capitals(b);
}

bool is_dcim_name(const std::string& name) { return same_without_case(name, "DCIM"); }

// The last part of a full path, and that of the folder it is in: ("DCIM", "100CANON") for
// /media/CARD/DCIM/100CANON.
std::string own_name(const std::string& path) {
  return path.substr(platform::file_name_start(path));
}

std::string parent_name(const std::string& path) {
  std::string parent = platform::directory_part(path);
  if (parent.empty()) return "";
  parent.pop_back();  // its separator
  return own_name(parent);
}

// The highest number of the names, those beginning with `prefix` (without regard to case)
// alone when one is given; 0 for none. Folders count as well as files: a name that is taken is
// taken, whatever stands there.
int highest_number(const std::vector<platform::FolderEntry>& entries, const std::string& prefix) {
  int highest = 0;
  for (const platform::FolderEntry& entry : entries) {
    const std::optional<int> number = card_file_number(entry.name);
    if (!number) continue;
    if (!prefix.empty() && !same_without_case(entry.name.substr(0, 4), prefix)) continue;
    highest = std::max(highest, *number);
  }
  return highest;
}

// The first four characters of the camera's newest movie in the card's numbered folders, in
// capitals; CLIP where there is none. Newest is the latest time written; where times are
// equal or unknown (a listing without them gives 0), the movie in the folder with the higher
// number, then the one with the higher number: the order in which a camera makes them.
std::string newest_movie_prefix(const std::vector<CardFolder>& folders) {
  using Key = std::tuple<std::int64_t, int, int>;
  std::optional<Key> newest;
  std::string prefix = kOwnPrefix;
  for (const CardFolder& folder : folders) {
    const int folder_number = card_folder_number(folder.name).value_or(0);
    for (const platform::FolderEntry& entry : folder.entries) {
      const std::optional<int> number = card_file_number(entry.name);
      if (entry.folder || !number || !has_avi_extension(entry.name)) continue;
      const Key key{entry.modified, folder_number, *number};
      if (newest && key <= *newest) continue;
      newest = key;
      prefix = capitals(entry.name.substr(0, 4));
    }
  }
  return prefix;
}

// The first slot in a folder numbered above `number` with the folder's five `characters`:
// one on the card, past its highest number, or a new one. A folder number the card uses with
// other characters is passed over, as two folders of one number would be one to some cameras.
std::optional<MovieSlot> slot_in_folder_after(const DestinationListing& listing, int number,
                                              const std::string& characters,
                                              const std::string& prefix) {
  for (int next = number + 1; next <= kLastCardFolderNumber; ++next) {
    bool used = false;
    const CardFolder* same = nullptr;
    for (const CardFolder& folder : listing.folders) {
      if (card_folder_number(folder.name) != next) continue;
      used = true;
      if (same_without_case(folder.name.substr(3), characters)) same = &folder;
    }
    if (same != nullptr) {
      const int highest = highest_number(same->entries, "");
      if (highest < kLastFileNumber) return MovieSlot{same->name, false, prefix, highest + 1};
    } else if (!used) {
      return MovieSlot{std::to_string(next) + capitals(characters), true, prefix, 1};
    }
  }
  return std::nullopt;
}

// The first slot in a folder that is on the card: past its highest number, or past 9999 in
// the next folder number.
std::optional<MovieSlot> slot_in_folder(const DestinationListing& listing, const CardFolder& folder,
                                        const std::string& prefix) {
  const int highest = highest_number(folder.entries, "");
  if (highest < kLastFileNumber) return MovieSlot{folder.name, false, prefix, highest + 1};
  return slot_in_folder_after(listing, *card_folder_number(folder.name), folder.name.substr(3),
                              prefix);
}

}  // namespace

std::optional<int> card_folder_number(const std::string& name) {
  if (name.size() != 8 || !std::all_of(name.begin(), name.begin() + 3, is_digit) ||
      !std::all_of(name.begin() + 3, name.end(), is_card_character)) {
    return std::nullopt;
  }
  const int number = std::stoi(name.substr(0, 3));
  if (number < kFirstCardFolderNumber) return std::nullopt;
  return number;
}

std::optional<int> card_file_number(const std::string& name) {
  if (name.size() != 12 || name[8] != '.' ||
      !std::all_of(name.begin(), name.begin() + 4, is_card_character) ||
      !std::all_of(name.begin() + 4, name.begin() + 8, is_digit) ||
      !std::all_of(name.begin() + 9, name.end(), is_card_character)) {
    return std::nullopt;
  }
  const int number = std::stoi(name.substr(4, 4));
  if (number == 0) return std::nullopt;
  return number;
}

bool card_listing(const std::string& destination, bool drive, DestinationListing& listing,
                  std::string& reason) {
  listing = DestinationListing{};
  listing.destination = destination;
  std::string full;
  if (!platform::full_path(destination, full, reason)) return false;
  const std::string own = own_name(full);
  if (is_dcim_name(own)) {
    listing.kind = DestinationKind::kDcim;
    listing.dcim = destination;
    listing.dcim_exists = true;
  } else if (card_folder_number(own) && is_dcim_name(parent_name(full))) {
    listing.kind = DestinationKind::kCardFolder;
    listing.given = own;
    listing.dcim = platform::directory_part(full);
    listing.dcim_exists = true;
  } else {
    std::vector<platform::FolderEntry> entries;
    if (!platform::list_folder_entries(destination, entries, reason)) return false;
    const auto dcim =
        std::find_if(entries.begin(), entries.end(), [](const platform::FolderEntry& entry) {
          return entry.folder && is_dcim_name(entry.name);
        });
    if (dcim != entries.end()) {
      listing.kind = DestinationKind::kCard;
      listing.dcim = platform::path_inside(destination, dcim->name);
      listing.dcim_exists = true;
    } else if (drive) {
      listing.kind = DestinationKind::kCard;
      listing.dcim = platform::path_inside(destination, "DCIM");
    } else {
      listing.entries = std::move(entries);
      return true;
    }
  }
  if (!listing.dcim_exists) return true;
  std::vector<platform::FolderEntry> in_dcim;
  if (!platform::list_folder_entries(listing.dcim, in_dcim, reason)) return false;
  for (const platform::FolderEntry& entry : in_dcim) {
    if (!entry.folder || !card_folder_number(entry.name)) continue;
    CardFolder folder{entry.name, {}};
    if (!platform::list_folder_entries(platform::path_inside(listing.dcim, entry.name),
                                       folder.entries, reason)) {
      return false;
    }
    listing.folders.push_back(std::move(folder));
  }
  return true;
}

std::optional<MovieSlot> first_slot(const DestinationListing& listing) {
  if (listing.kind == DestinationKind::kPlainFolder) {
    const int highest = highest_number(listing.entries, kOwnPrefix);
    if (highest >= kLastFileNumber) return std::nullopt;
    return MovieSlot{"", false, kOwnPrefix, highest + 1};
  }
  const std::string prefix = newest_movie_prefix(listing.folders);
  const CardFolder* current = nullptr;
  for (const CardFolder& folder : listing.folders) {
    if (listing.kind == DestinationKind::kCardFolder) {
      // The system may give the name as it was typed, in another case than the card's.
      if (same_without_case(folder.name, listing.given)) current = &folder;
    } else if (current == nullptr ||
               std::make_pair(card_folder_number(folder.name), capitals(folder.name)) >
                   std::make_pair(card_folder_number(current->name), capitals(current->name))) {
      // The highest number; of two with one number, the later name, to choose the same one
      // whatever order the listing gives.
      current = &folder;
    }
  }
  if (current != nullptr) return slot_in_folder(listing, *current, prefix);
  // A given folder that its DCIM did not list has gone since: its own name, counting from 1.
  if (listing.kind == DestinationKind::kCardFolder) {
    return MovieSlot{listing.given, false, prefix, 1};
  }
  return MovieSlot{std::to_string(kFirstCardFolderNumber) + kOwnFolderCharacters, true, prefix, 1};
}

std::optional<MovieSlot> next_slot(const DestinationListing& listing, const MovieSlot& slot) {
  if (slot.number < kLastFileNumber) {
    MovieSlot next = slot;
    ++next.number;
    return next;
  }
  if (listing.kind == DestinationKind::kPlainFolder) return std::nullopt;
  return slot_in_folder_after(listing, *card_folder_number(slot.folder), slot.folder.substr(3),
                              slot.prefix);
}

std::string slot_file_name(const MovieSlot& slot) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", slot.number);
  return slot.prefix + digits + ".AVI";
}

std::string slot_folder_path(const DestinationListing& listing, const MovieSlot& slot) {
  if (listing.kind == DestinationKind::kPlainFolder) return listing.destination;
  if (listing.kind == DestinationKind::kCardFolder &&
      same_without_case(slot.folder, listing.given)) {
    return listing.destination;
  }
  return platform::path_inside(listing.dcim, slot.folder);
}

std::string slot_path(const DestinationListing& listing, const MovieSlot& slot) {
  return platform::path_inside(slot_folder_path(listing, slot), slot_file_name(slot));
}

}  // namespace reelfix
