// The names of the movies a run writes, for both programs: the camera's card rule, the names a
// long input's further movies take, the name derived from an input's, and the checks every
// name passes before a movie is written under it.
//
// A camera lists a movie whose name is four letters, digits or '_', four digits and ".AVI"
// (CLIP0001.AVI, MVI_0099.AVI), and counts such names on, four digits wide, up to 9999. Where
// a name's file part begins is the platform's rule (platform::file_name_start): '/' on POSIX
// systems, and '\' and a drive's ':' as well on Windows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reelfix {

// Camera names count up to 9999.
inline constexpr int kLastCameraNumber = 9999;

// The number of a camera's name (1 for CLIP0001.AVI, in any case); none for any other name.
std::optional<int> camera_number(const std::string& name);

// Whether the name ends in ".avi", in any case: cameras list only such files.
bool has_avi_extension(const std::string& name);

// The name of movie `number` (1 is the first) when the first is `first`. A camera's name counts
// on, four digits wide (CLIP0002.AVI, MVI_0100.avi); any other name gets "-number" before its
// extension (holiday2019.avi, holiday2019-2.avi; x, x-2). The extension (from the last dot of
// the file's own name) and the folder stay as they are.
std::string part_name(const std::string& first, int number);

// The most movies that can be named from `first`: up to CLIP9999.AVI for a camera's name.
int last_part_number(const std::string& first);

// The first movie's name when none is given: the input's name with ".AVI" in place of its
// extension, in the input's folder (clip.mp4: clip.AVI). Where that would be the input itself
// (a camera's MVI_0041.AVI, or Urlaub.avi where the file system compares names without case),
// "-camera" before the extension says which is which (MVI_0041-camera.AVI).
std::string movie_name_beside(const std::string& input);

// The names in quotes, the last two joined by "and": 'a', 'b' and 'c'.
std::string quoted_names(const std::vector<std::string>& names);

// Checks the names of movies `from` to `to` (from 1) of a run from `input` whose first movie is
// `first`, before they are made, and throws the Failure that refuses them: a camera's name
// counts no further than 9999; no name may be a folder, whether or not `overwrite`; none may be
// the input (kSameFile); and none may exist unless `overwrite` (naming every one that does).
// `before_work` adds "Nothing was converted." to the line.
void check_part_names(const std::string& input, const std::string& first, int from, int to,
                      bool overwrite, bool before_work);

// Names movie `number` (from 1) of a run whose names do not count on from its first one (a
// card's, which go on into the next numbered folder past 9999); none where no name is left.
using MovieNamer = std::function<std::optional<std::string>(int number)>;

// The checks of check_part_names on the names `namer` gives; a movie it has no name for is
// refused.
void check_named_parts(const std::string& input, const MovieNamer& namer, int from, int to,
                       bool overwrite, bool before_work);

}  // namespace reelfix
