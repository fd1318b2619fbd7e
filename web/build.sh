#!/usr/bin/env bash
# Builds reelprep's web page: FFmpeg 5.1, dav1d, zimg and zlib from Debian's source packages
# compiled with Debian's emscripten, then prep/ and convert/ against them as one single-threaded
# wasm module, and the page around it.
#
#   web/build.sh [output folder]        (default: build-web beside web/)
#
# The page ends up in <output>/page: serve it with `python3 -m http.server -d <output>/page`.
# <output>/module is the CMake build of the module (and of a reelfix that runs under Node on
# the same browser file layer); <output>/tests runs the page's tests (ctest --test-dir).
#
# The libraries come from scripts/libraries.sh, which builds them once into a cache outside
# the clone. Root installs the tools they and the module need with apt-get.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
out=$(mkdir -p "${1:-$repo/build-web}" && cd "${1:-$repo/build-web}" && pwd)
jobs=${REELFIX_LIBRARIES_JOBS:-2}
# Debian's emscripten finds acorn and its other Node modules here (NodeSource's node does not
# look there by itself).
export NODE_PATH=/usr/share/nodejs

# The module's; scripts/libraries.sh sees to the libraries' own.
tools=(emscripten ninja-build pkg-config cmake)
missing=()
for package in "${tools[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  if ((EUID != 0)); then
    echo "web/build.sh: install ${missing[*]} first (apt-get install ${missing[*]})" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The libraries, from the cache or built now.
prefix=$("$repo/scripts/libraries.sh" web)
# The module (and the Node reelfix on the same file layer), with the engine's own CMake. CMake
# keeps what pkg-config found: libraries built afresh elsewhere need a fresh configuration.
if [[ $(cat "$out/module/libraries" 2>/dev/null) != "$prefix" ]]; then
  rm -rf "$out/module"
  mkdir -p "$out/module"
  echo "$prefix" >"$out/module/libraries"
fi
emcmake cmake -S "$repo" -B "$out/module" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DREELFIX_WERROR=ON -DREELFIX_BUILD_TESTS=OFF \
  -DREELFIX_BUILD_PREP=ON -DREELFIX_PREP_PREFIX="$prefix" >/dev/null
nice cmake --build "$out/module" -j "$jobs"

# The page: its files, the module, and what it cannot open.
rm -rf "$out/page" && mkdir -p "$out/page"
cp "$here"/page/* "$out/page/"
# The page carries FFmpeg, dav1d, zimg and zlib: their licences and sources go with it.
cp -r "$prefix/share/licenses" "$out/page/licenses"
cp "$out/module/web/reelprep-web.js" "$out/module/web/reelprep-web.wasm" "$out/page/"
{
  printf 'export const cannotOpen = ['
  sep=""
  while IFS= read -r what; do
    [[ -n $what ]] && printf '%s"%s"' "$sep" "$what" && sep=", "
  done <"$prefix/cannot-open.txt"
  printf '];\n'
} >"$out/page/build-info.js"

# The page's tests, against this page and the native build beside it.
cmake -S "$here/tests" -B "$out/tests" -G Ninja -DREELFIX_PAGE_DIR="$out/page" \
  -DREELFIX_MODULE_DIR="$out/module" -DREELFIX_NATIVE_BUILD="${REELFIX_NATIVE_BUILD:-$repo/build}" \
  >/dev/null
echo "web/build.sh: the page is in $out/page"
