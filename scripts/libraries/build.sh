#!/usr/bin/env bash
# Builds one library of scripts/libraries.sh into FOLDER/prefix: fetches the source package its
# script pins, builds it with the target's toolchain, and keeps its licences and the version of
# its source in FOLDER/prefix/share/licenses/. The caller (scripts/libraries.sh) keeps the
# output and marks the folder built; this script's content is part of every library's cache
# key, as it decides what each one is built from.
#
#   scripts/libraries/build.sh web|windows NAME FOLDER [DEPENDENCY=PREFIX|DEPENDENCY=]...
#
# A dependency given with an empty prefix did not build; NAME is built without it. Exits with
# status 3 when the source could not be fetched, which says nothing of whether it builds.
set -euo pipefail

target=$1 name=$2 folder=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
# For the library scripts, as are target and the two functions below.
# shellcheck disable=SC2034
jobs=${REELFIX_LIBRARIES_JOBS:-2}
declare -A dependency_prefix=()
for given in "$@"; do
  dependency_prefix[${given%%=*}]=${given#*=}
done
# For the library scripts: whether a dependency built, and where it is.
built() { [[ -n ${dependency_prefix[$1]:-} ]]; }
prefix_of() { echo "${dependency_prefix[$1]}"; }

# shellcheck source=scripts/libraries/toolchain-web.sh
source "$here/toolchain-$target.sh"
# shellcheck source=scripts/libraries/ffmpeg.sh
source "$here/$name.sh"

rm -rf "$folder/src" "$folder/prefix"
mkdir -p "$folder/src" "$folder/prefix"
(cd "$folder/src" && apt-get source --only-source "$package=$version") || exit 3
src=$(echo "$folder/src/$package"-*/)
prefix=$folder/prefix
(build "$src" "$prefix")

# The licences, and the source package they came with, for the programs and the page that
# carry the library.
licences=$prefix/share/licenses/$(basename "$src")
mkdir -p "$licences"
find "$src" -maxdepth 1 -type f \( -name 'COPYING*' -o -name 'LICENSE*' \) \
  -exec cp {} "$licences/" \;
cp "$src/debian/copyright" "$licences/debian-copyright"
echo "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Source)" \
  "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)" >"$licences/SOURCE"
rm -rf "$folder/src"
