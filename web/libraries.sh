#!/usr/bin/env bash
# FFmpeg 5.1, dav1d (AV1) and zimg (the zscale filter, for tone-mapping HDR) from Debian's
# source packages, compiled with Debian's emscripten into static libraries for reelprep's web
# module. Prints the folder they are installed in (include/, lib/, lib/pkgconfig/).
#
# They are built once and kept outside the clone, in
# ${XDG_CACHE_HOME:-~/.cache}/reelfix/web-<hash of this script>: a change to this script builds
# them afresh, and a cache that is there is used as it is. Root adds a deb-src entry for Debian
# bookworm (/etc/apt/sources.list.d/reelfix-web-src.sources) when there is none.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
key=$(sha256sum "$here/libraries.sh" | cut -c1-16)
cache=${REELFIX_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/reelfix/web-$key}
jobs=${REELFIX_WEB_JOBS:-2}
export NODE_PATH=/usr/share/nodejs

# The source packages: bookworm's, from the mirror the system already uses.
fetch_sources() {
  local sources=/etc/apt/sources.list.d/reelfix-web-src.sources
  if [[ ! -f $sources ]]; then
    if ((EUID != 0)); then
      echo "web/libraries.sh: add a deb-src entry for Debian bookworm, or run as root" >&2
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

# dav1d (AV1) with meson, for emscripten: no assembly and no threads. Meson's threads
# dependency would compile it with -pthread, which the module (one thread, no shared memory)
# cannot link; the decoder is given one thread and starts none.
build_dav1d() {
  local src=$1 prefix=$2
  sed -i "s/thread_dependency = dependency('threads')/thread_dependency = declare_dependency()/" \
    "$src/meson.build"
  cat >"$src/emscripten.cross" <<'EOF'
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
  meson setup "$src/build-wasm" "$src" --cross-file "$src/emscripten.cross" --prefix "$prefix" \
    --libdir lib --buildtype release --default-library static -Denable_asm=false \
    -Dc_args=-msimd128 -Denable_tools=false -Denable_tests=false -Denable_examples=false
  nice ninja -C "$src/build-wasm" -j "$jobs" install
}

# zimg with autotools, without its x86 SIMD paths (WebAssembly has none of those intrinsics).
build_zimg() {
  local src=$1 prefix=$2
  (cd "$src" && ./autogen.sh &&
   emconfigure ./configure --prefix="$prefix" --host=wasm32-unknown-emscripten \
     --disable-shared --enable-static --disable-simd &&
   nice emmake make -j "$jobs" && emmake make install)
}

# FFmpeg: nothing but what reelprep reads, decodes, filters and encodes. Both libraries are
# compiled for WebAssembly's 128-bit SIMD, so that the compiler may vectorise their C loops (they
# have no assembly for WebAssembly); every current browser runs it. (emconfigure sets
# pkg-config's own search path to emscripten's; EM_PKG_CONFIG_PATH adds to it.)
build_ffmpeg() {
  local src=$1 prefix=$2 extra=$3
  local filters=buffer,buffersink,abuffer,abuffersink,ebur128,bwdif,fps,scale,transpose,hflip
  filters+=,vflip,rotate,pad,crop,setsar,format,null,anull,aformat,aresample
  (cd "$src" &&
   EM_PKG_CONFIG_PATH="$prefix/lib/pkgconfig" emconfigure ./configure --prefix="$prefix" \
     --target-os=none --arch=x86_32 --enable-cross-compile \
     --cc=emcc --cxx=em++ --ar=emar --ranlib=emranlib --nm=emnm --dep-cc=emcc \
     --pkg-config=pkg-config --pkg-config-flags=--static \
     --disable-asm --disable-inline-asm --disable-x86asm --disable-pthreads --disable-w32threads \
     --disable-os2threads --disable-runtime-cpudetect --disable-autodetect --disable-network \
     --extra-cflags=-msimd128 --disable-programs --disable-doc --disable-debug --disable-stripping \
     --disable-shared \
     --enable-static --disable-avdevice --disable-postproc --disable-everything \
     --enable-avformat --enable-avcodec --enable-avfilter --enable-swscale --enable-swresample \
     --enable-protocol=file \
     --enable-demuxer=mov,matroska,avi,mpegts,mpegps \
     --enable-parser=h264,hevc,vp8,vp9,mpeg4video,mpegvideo,mjpeg,aac,aac_latm,mpegaudio,opus \
     --enable-parser=vorbis,ac3,av1 \
     --enable-decoder=h264,hevc,vp8,vp9,mpeg4,mpeg1video,mpeg2video,mjpeg,aac,aac_latm,mp1 \
     --enable-decoder=mp2,mp3,mp1float,mp2float,mp3float,opus,vorbis,ac3,eac3,'pcm_*' \
     --enable-encoder=mjpeg \
     --enable-filter="$filters" $extra &&
   nice emmake make -j "$jobs" && emmake make install)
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
  # A library that will not build leaves its formats out; the page lists them.
  if [[ -f $work/dav1d.built ]] ||
     { build_dav1d "$(echo "$work"/src/dav1d-*/)" "$prefix" >"$work/dav1d.log" 2>&1 &&
       touch "$work/dav1d.built"; }; then
    ffmpeg_extra+=" --enable-libdav1d --enable-decoder=libdav1d"
  else
    echo "web/libraries.sh: dav1d did not build (see $work/dav1d.log); AV1 is left out" >&2
    cannot+=("AV1 video")
  fi
  if [[ -f $work/zimg.built ]] ||
     { build_zimg "$(echo "$work"/src/zimg-*/)" "$prefix" >"$work/zimg.log" 2>&1 &&
       touch "$work/zimg.built"; }; then
    ffmpeg_extra+=" --enable-libzimg --enable-filter=zscale,tonemap"
  else
    echo "web/libraries.sh: zimg did not build (see $work/zimg.log); HDR is left out" >&2
    cannot+=("HDR video (HLG or PQ)")
  fi
  if ! build_ffmpeg "$(echo "$work"/src/ffmpeg-*/)" "$prefix" "$ffmpeg_extra" \
       >"$work/ffmpeg.log" 2>&1; then
    tail -n 30 "$work/ffmpeg.log" >&2
    echo "web/libraries.sh: FFmpeg did not build (see $work/ffmpeg.log)" >&2
    exit 1
  fi
  test -f "$prefix/lib/libavformat.a"
  # CLI11 is headers only: a copy of them, so that the wasm build sees no other system header.
  mkdir -p "$prefix/include"
  cp -r /usr/include/CLI "$prefix/include/"
  printf '%s\n' "${cannot[@]}" >"$prefix/cannot-open.txt"
  echo "$((SECONDS - started))" >"$prefix/build-seconds"
  rm -rf "$cache/src"
  touch "$cache/complete"
  echo "web/libraries.sh: libraries built in $((SECONDS - started)) s into $cache" >&2
fi

echo "$cache/prefix"
