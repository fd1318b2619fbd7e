#!/usr/bin/env bash
# FFmpeg 5.1, dav1d (AV1), zimg (the zscale filter, for tone-mapping HDR) and zlib (compressed
# Matroska tracks and MP4 headers) from Debian bookworm's source packages, compiled into static
# libraries for reelprep where the system has none of its own: for the web module with Debian's
# emscripten, or for Windows with Debian's mingw-w64. Prints the folder they are installed in
# (include/, lib/, lib/pkgconfig/, CLI11's headers, the libraries' licences in share/licenses/
# and cannot-open.txt, what the build cannot open).
#
#   scripts/libraries.sh web|windows
#
# Each library has its script in scripts/libraries/ (the source version it pins, its flags and
# how it builds), and each target its toolchain there (toolchain-web.sh, toolchain-windows.sh).
# Each library is built once into a folder of its own outside the clone,
#   ${XDG_CACHE_HOME:-~/.cache}/reelfix/<target>-<library>-<key>,
# keyed by its script, the toolchain's script and packages, scripts/libraries/build.sh and the
# keys of the libraries it depends on (FFmpeg on dav1d, zimg and zlib): a change to zimg.sh
# rebuilds zimg and FFmpeg, one to ffmpeg.sh FFmpeg alone. The folder printed,
# <target>-<key of them all>, is put together from them and from CLI11's headers.
#
# The tools the libraries need are installed with apt-get when run as root, and named when
# not. Root also adds a deb-src entry for Debian bookworm
# (/etc/apt/sources.list.d/reelfix-web-src.sources) when there is none.
#
# REELFIX_LIBRARIES_CACHE names another folder for the libraries' folders, and
# REELFIX_LIBRARIES_JOBS how many jobs each build runs at once (2).
set -euo pipefail

target=${1:-}
case $target in
  web | windows) ;;
  *) echo "usage: scripts/libraries.sh web|windows" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/libraries
cache=${REELFIX_LIBRARIES_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/reelfix}
# In the order they are built: each after those it depends on.
libraries=(zlib dav1d zimg ffmpeg)

say() { echo "scripts/libraries.sh: $*" >&2; }
sha() { sha256sum | cut -c1-16; }

# What the toolchain's script or a library's declares, read in a shell of its own.
# Usage: declared toolchain|LIBRARY VARIABLE (an array's items one a line)
declared() {
  (
    # shellcheck source=scripts/libraries/toolchain-web.sh
    source "$scripts/toolchain-$target.sh"
    # shellcheck source=scripts/libraries/ffmpeg.sh
    [[ $1 == toolchain ]] || source "$scripts/$1.sh"
    declare -n value=$2
    [[ ! -v value ]] || printf '%s\n' "${value[@]}"
  )
}

# The packages the toolchain, the libraries and this script need: installed as root, named
# otherwise.
packages=(dpkg-dev pkg-config libcli11-dev)
mapfile -t -O "${#packages[@]}" packages < <(declared toolchain toolchain_packages)
for library in "${libraries[@]}"; do
  mapfile -t -O "${#packages[@]}" packages < <(declared "$library" tools)
done
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  if ((EUID != 0)); then
    say "the $target libraries need ${missing[*]}: apt-get install ${missing[*]}"
    exit 1
  fi
  say "installing ${missing[*]}"
  apt-get update >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi

# The source packages: bookworm's, from the mirror the system already uses.
sources=/etc/apt/sources.list.d/reelfix-web-src.sources
if [[ ! -f $sources ]] && ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list \
     /etc/apt/sources.list.d/; then
  if ((EUID != 0)); then
    say "add a deb-src entry for Debian bookworm, or run as root"
    exit 1
  fi
  cat >"$sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt-get update >&2
fi

# Whether the mirror still offers a library's pinned version (Debian's mirror keeps only the
# newest of each suite: a security update replaces the version before it). Usage: pinned NAME
updated=false
offered() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | grep -Fx "Version: $2" >/dev/null
}
check_pin() {
  local package version
  package=$(declared "$1" package)
  version=$(declared "$1" version)
  if ! offered "$package" "$version" && ((EUID == 0)) && ! $updated; then
    apt-get update >&2
    updated=true
  fi
  offered "$package" "$version" && return
  say "scripts/libraries/$1.sh pins $package $version, which the mirror no longer offers"
  say "(it offers: $(apt-cache showsrc --only-source "$package" 2>/dev/null |
                      sed -n 's/^Version: //p' | sort -u | paste -sd ' ' -))."
  say "Move the pin: set version= in scripts/libraries/$1.sh to one of those (bookworm's newest"
  say "that the mirror serves), as 'apt-cache showsrc $package' lists them after apt-get update."
  exit 1
}

# The toolchain's part of every key: its script, the versions of its packages, and build.sh.
mapfile -t toolchain_packages < <(declared toolchain toolchain_packages)
toolchain_key=$({
  cat "$scripts/toolchain-$target.sh" "$scripts/build.sh"
  dpkg-query -W "${toolchain_packages[@]}"
} | sha)

declare -A key=() prefix_of=()
cannot=()
everything=$toolchain_key
for library in "${libraries[@]}"; do
  mapfile -t library_tools < <(declared "$library" tools)
  mapfile -t depends < <(declared "$library" depends)
  arguments=()
  for dependency in "${depends[@]}"; do
    arguments+=("$dependency=${prefix_of[$dependency]:-}")
  done
  # A dependency that did not build is keyed as such: once it builds, this one is built again.
  key[$library]=$({
    cat "$scripts/$library.sh"
    echo "$toolchain_key"
    ((${#library_tools[@]} == 0)) || dpkg-query -W "${library_tools[@]}"
    for dependency in "${depends[@]}"; do
      echo "$dependency ${key[$dependency]} ${prefix_of[$dependency]:+built}"
    done
  } | sha)
  folder=$cache/$target-$library-${key[$library]}
  everything+=" $library ${key[$library]}"
  started=-1
  if [[ ! -f $folder/built && ! -f $folder/failed ]]; then
    check_pin "$library"
    started=$SECONDS
    mkdir -p "$folder"
    rm -f "$folder/build.log"
    status=0
    "$scripts/build.sh" "$target" "$library" "$folder" "${arguments[@]}" \
      >"$folder/build.log" 2>&1 || status=$?
    if ((status == 0)); then
      echo "$((SECONDS - started))" >"$folder/seconds"
      touch "$folder/built"
      say "$target $library built in $((SECONDS - started)) s into $folder"
    elif ((status == 3)); then
      tail -n 5 "$folder/build.log" >&2
      say "the source package of $library ($(declared "$library" package)" \
        "$(declared "$library" version)) could not be fetched (see $folder/build.log)"
      exit 1
    elif [[ -n $(declared "$library" left_out) ]]; then
      # An optional library that will not build leaves its formats out; the page lists them.
      # Kept as failed, so that it is not tried on every run: remove the folder to try again.
      touch "$folder/failed"
    else
      tail -n 30 "$folder/build.log" >&2
      say "$target $library did not build (see $folder/build.log)"
      exit 1
    fi
  fi
  if [[ -f $folder/built ]]; then
    ((started >= 0)) || say "$target $library: built before, in $folder"
    prefix_of[$library]=$folder/prefix
    everything+=" built"
  else
    left_out=$(declared "$library" left_out)
    say "$target $library did not build (see $folder/build.log): $left_out is left out"
    cannot+=("$left_out")
  fi
done

# The folder the caller gets: the libraries' folders in one, with their .pc files pointing at
# it, CLI11's headers, the licences and what the build cannot open. Put together in a scratch
# folder beside it and moved into place when complete.
everything+=" $(sha <"$here/libraries.sh") $(dpkg-query -W libcli11-dev)"
assembled=$cache/$target-$(echo "$everything" | sha)
if [[ ! -f $assembled/complete ]]; then
  scratch=$(mktemp -d "$assembled.XXXXXX")
  for library in "${libraries[@]}"; do
    [[ -n ${prefix_of[$library]:-} ]] || continue
    cp -a "${prefix_of[$library]}/." "$scratch/"
  done
  # The .pc files name the folders the libraries were built in (FFmpeg's also its
  # dependencies'); libtool's .la files are of no use to a static link.
  rm -f "$scratch"/lib/*.la
  for library in "${libraries[@]}"; do
    [[ -n ${prefix_of[$library]:-} ]] || continue
    sed -i "s|${prefix_of[$library]}|$assembled|g" "$scratch"/lib/pkgconfig/*.pc
  done
  # CLI11 is headers only: a copy of them, so that the target's build sees no other system
  # header.
  mkdir -p "$scratch/include"
  cp -r /usr/include/CLI "$scratch/include/"
  licences=$scratch/share/licenses
  {
    echo "reelprep here contains these libraries, built from Debian bookworm's source packages"
    echo "(apt-get source ffmpeg dav1d zimg zlib at these versions; the web build's dav1d"
    echo "without its threads):"
    echo
    cat "$licences"/*/SOURCE
  } >"$licences/SOURCES.txt"
  rm -f "$licences"/*/SOURCE
  ((${#cannot[@]} == 0)) || printf '%s\n' "${cannot[@]}" >"$scratch/cannot-open.txt"
  touch "$scratch/cannot-open.txt"
  for library in "${libraries[@]}"; do
    folder=$cache/$target-$library-${key[$library]}
    echo "$library $(cat "$folder/seconds" 2>/dev/null || echo failed)"
  done >"$scratch/build-seconds"
  touch "$scratch/complete"
  rm -rf "$assembled"
  mv "$scratch" "$assembled"
fi

echo "$assembled"
