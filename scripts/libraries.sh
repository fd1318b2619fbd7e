#!/usr/bin/env bash
# FFmpeg 5.1, dav1d (AV1) and zimg (the zscale filter, for tone-mapping HDR) from Debian's
# source packages, compiled into static libraries for reelprep where the system has none of its
# own: for the web module with Debian's emscripten, or for Windows with Debian's mingw-w64.
# Prints the folder they are installed in (include/, lib/, lib/pkgconfig/, CLI11's headers, and
# the libraries' licences in share/licenses/).
#
#   scripts/libraries.sh web|windows
#
# Both targets get the same FFmpeg: nothing but what reelprep reads, decodes, filters and
# encodes. They are built once and kept outside the clone, in
# ${XDG_CACHE_HOME:-~/.cache}/reelfix/<target>-<hash of this script>: a change to this script
# builds them afresh, and a cache that is there is used as it is. Root adds a deb-src entry for
# Debian bookworm (/etc/apt/sources.list.d/reelfix-web-src.sources) when there is none.
set -euo pipefail

target=${1:-}
case $target in
  web | windows) ;;
  *) echo "usage: scripts/libraries.sh web|windows" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
key=$(sha256sum "$here/libraries.sh" | cut -c1-16)
cache=${REELFIX_LIBRARIES_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/reelfix/$target-$key}
jobs=${REELFIX_LIBRARIES_JOBS:-2}
# Debian's emscripten finds acorn and its other Node modules here (NodeSource's node does not
# look there by itself).
export NODE_PATH=/usr/share/nodejs
# The Windows compilers: the POSIX-threads variant of mingw-w64, as the engine is built with.
mingw=x86_64-w64-mingw32

# The source packages: bookworm's, from the mirror the system already uses.
fetch_sources() {
  local sources=/etc/apt/sources.list.d/reelfix-web-src.sources
  if [[ ! -f $sources ]]; then
    if ((EUID != 0)); then
      echo "scripts/libraries.sh: add a deb-src entry for Debian bookworm, or run as root" >&2
      exit 1
    fi
    cat >"$sources" <<'EOF'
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
EOF
    apt-get update >&2
  fi
  (cd "$1" && apt-get source --only-source ffmpeg dav1d zimg) >&2
}

# dav1d (AV1) with meson. For emscripten: no assembly and no threads. Meson's threads
# dependency would compile it with -pthread, which the module (one thread, no shared memory)
# cannot link; the decoder is given one thread and starts none. For Windows: its assembly
# (nasm) and its own Win32 threads.
build_dav1d() {
  local src=$1 prefix=$2
  local options=(--prefix "$prefix" --libdir lib --buildtype release --default-library static
                 -Denable_tools=false -Denable_tests=false -Denable_examples=false)
  if [[ $target == web ]]; then
    sed -i "s/thread_dependency = dependency('threads')/thread_dependency = declare_dependency()/" \
      "$src/meson.build"
    cat >"$src/target.cross" <<'EOF'
[binaries]
c = 'emcc'
cpp = 'em++'
ar = 'emar'
ranlib = 'emranlib'
pkgconfig = 'pkg-config'

[host_machine]
system = 'emscripten'
cpu_family = 'wasm32'
cpu = 'wasm32'
endian = 'little'
EOF
    options+=(-Denable_asm=false -Dc_args=-msimd128)
  else
    cat >"$src/target.cross" <<EOF
[binaries]
c = '$mingw-gcc-posix'
cpp = '$mingw-g++-posix'
ar = '$mingw-ar'
ranlib = '$mingw-ranlib'
strip = '$mingw-strip'
windres = '$mingw-windres'
pkgconfig = 'pkg-config'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
  fi
  meson setup "$src/build-$target" "$src" --cross-file "$src/target.cross" "${options[@]}"
  nice ninja -C "$src/build-$target" -j "$jobs" install
}

# zimg with autotools. For emscripten without its x86 SIMD paths (WebAssembly has none of
# those intrinsics); for Windows with them, chosen at run time.
build_zimg() {
  local src=$1 prefix=$2
  (cd "$src" && ./autogen.sh)
  if [[ $target == web ]]; then
    (cd "$src" &&
     emconfigure ./configure --prefix="$prefix" --host=wasm32-unknown-emscripten \
       --disable-shared --enable-static --disable-simd &&
     nice emmake make -j "$jobs" && emmake make install)
  else
    (cd "$src" &&
     ./configure --prefix="$prefix" --host=$mingw CC=$mingw-gcc-posix CXX=$mingw-g++-posix \
       --disable-shared --enable-static &&
     nice make -j "$jobs" && make install)
  fi
}

# FFmpeg: nothing but what reelprep reads, decodes, filters and encodes, the same for both
# targets. For the web both libraries are compiled for WebAssembly's 128-bit SIMD, so that the
# compiler may vectorise their C loops (they have no assembly for WebAssembly); every current
# browser runs it. (emconfigure sets pkg-config's own search path to emscripten's;
# EM_PKG_CONFIG_PATH adds to it.) For Windows with FFmpeg's x86 assembly, chosen at run time,
# and Win32 threads.
build_ffmpeg() {
  local src=$1 prefix=$2 extra=$3
  local filters=buffer,buffersink,abuffer,abuffersink,ebur128,bwdif,fps,scale,transpose,hflip
  filters+=,vflip,rotate,pad,crop,setsar,format,null,anull,aformat,aresample
  local components=(
    --disable-autodetect --disable-network --disable-programs --disable-doc --disable-debug
    --disable-shared --enable-static --disable-avdevice --disable-postproc --disable-everything
    --enable-avformat --enable-avcodec --enable-avfilter --enable-swscale --enable-swresample
    --enable-protocol=file
    --enable-demuxer=mov,matroska,avi,mpegts,mpegps
    --enable-parser=h264,hevc,vp8,vp9,mpeg4video,mpegvideo,mjpeg,aac,aac_latm,mpegaudio,opus
    --enable-parser=vorbis,ac3,av1
    --enable-decoder=h264,hevc,vp8,vp9,mpeg4,mpeg1video,mpeg2video,mjpeg,aac,aac_latm,mp1
    --enable-decoder=mp2,mp3,mp1float,mp2float,mp3float,opus,vorbis,ac3,eac3,'pcm_*'
    --enable-encoder=mjpeg
    --enable-filter="$filters")
  # $extra holds the optional libraries' options, split on purpose.
  # shellcheck disable=SC2206
  components+=($extra)
  if [[ $target == web ]]; then
    (cd "$src" &&
     EM_PKG_CONFIG_PATH="$prefix/lib/pkgconfig" emconfigure ./configure --prefix="$prefix" \
       --target-os=none --arch=x86_32 --enable-cross-compile \
       --cc=emcc --cxx=em++ --ar=emar --ranlib=emranlib --nm=emnm --dep-cc=emcc \
       --pkg-config=pkg-config --pkg-config-flags=--static \
       --disable-asm --disable-inline-asm --disable-x86asm --disable-pthreads \
       --disable-w32threads --disable-os2threads --disable-runtime-cpudetect \
       --extra-cflags=-msimd128 --disable-stripping "${components[@]}" &&
     nice emmake make -j "$jobs" && emmake make install)
  else
    (cd "$src" &&
     PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" ./configure --prefix="$prefix" \
       --target-os=mingw32 --arch=x86_64 --enable-cross-compile --cross-prefix=$mingw- \
       --cc=$mingw-gcc-posix --cxx=$mingw-g++-posix \
       --pkg-config=pkg-config --pkg-config-flags=--static \
       --enable-w32threads --disable-pthreads "${components[@]}" &&
     PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" nice make -j "$jobs" && make install)
  fi
}

if [[ ! -f $cache/complete ]]; then
  started=$SECONDS
  # Built in place (the .pc files hold the path); a build that was stopped goes on from the
  # last library it completed.
  work=$cache
  mkdir -p "$work/src" "$work/prefix"
  [[ -f $work/sources.fetched ]] || { fetch_sources "$work/src" && touch "$work/sources.fetched"; }
  prefix=$work/prefix
  ffmpeg_extra=""
  cannot=()
  # An optional library that will not build leaves its formats out; the page lists them.
  # Usage: built_once NAME (build_NAME on its source folder, once; its output in NAME.log).
  built_once() {
    [[ -f $work/$1.built ]] ||
      { "build_$1" "$(echo "$work/src/$1"-*/)" "$prefix" >"$work/$1.log" 2>&1 &&
        touch "$work/$1.built"; }
  }
  if built_once dav1d; then
    ffmpeg_extra+=" --enable-libdav1d --enable-decoder=libdav1d"
  else
    echo "scripts/libraries.sh: dav1d did not build (see $work/dav1d.log); AV1 is left out" >&2
    cannot+=("AV1 video")
  fi
  if built_once zimg; then
    ffmpeg_extra+=" --enable-libzimg --enable-filter=zscale,tonemap"
  else
    echo "scripts/libraries.sh: zimg did not build (see $work/zimg.log); HDR is left out" >&2
    cannot+=("HDR video (HLG or PQ)")
  fi
  if ! build_ffmpeg "$(echo "$work"/src/ffmpeg-*/)" "$prefix" "$ffmpeg_extra" \
       >"$work/ffmpeg.log" 2>&1; then
    tail -n 30 "$work/ffmpeg.log" >&2
    echo "scripts/libraries.sh: FFmpeg did not build (see $work/ffmpeg.log)" >&2
    exit 1
  fi
  test -f "$prefix/lib/libavformat.a"
  # The libraries' licences, and the sources they were built from, for the programs and the
  # page that carry them: FFmpeg as configured here is under the LGPL 2.1 or later, dav1d under
  # the BSD licence, zimg under the WTFPL.
  licences=$prefix/share/licenses
  mkdir -p "$licences"
  {
    echo "reelprep here contains these libraries, built from Debian bookworm's source packages"
    echo "(apt-get source ffmpeg dav1d zimg; the web build's dav1d without its threads):"
    echo
  } >"$licences/SOURCES.txt"
  for src in "$work"/src/*/; do
    [[ -f $src/debian/changelog ]] || continue
    name=$(basename "$src")
    mkdir -p "$licences/$name"
    find "$src" -maxdepth 1 -type f \( -name 'COPYING*' -o -name 'LICENSE*' \) \
      -exec cp {} "$licences/$name/" \;
    cp "$src/debian/copyright" "$licences/$name/debian-copyright"
    echo "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Source)" \
      "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)" >>"$licences/SOURCES.txt"
  done
  # CLI11 is headers only: a copy of them, so that the target's build sees no other system
  # header.
  mkdir -p "$prefix/include"
  cp -r /usr/include/CLI "$prefix/include/"
  printf '%s\n' "${cannot[@]}" >"$prefix/cannot-open.txt"
  echo "$((SECONDS - started))" >"$prefix/build-seconds"
  rm -rf "$cache/src"
  touch "$cache/complete"
  echo "scripts/libraries.sh: $target libraries built in $((SECONDS - started)) s into $cache" >&2
fi

echo "$cache/prefix"
