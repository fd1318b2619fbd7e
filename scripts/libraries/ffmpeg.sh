# shellcheck shell=bash disable=SC2034,SC2154,SC2054
# FFmpeg 5.1 with nothing but what reelprep reads, decodes, filters and encodes, the same for
# both targets, with dav1d, zimg and zlib where they built. Sourced by
# scripts/libraries/build.sh.

package=ffmpeg
version=7:5.1.9-0+deb12u1
tools=()
depends=(dav1d zimg zlib)

options=(
  --disable-autodetect
  --disable-network
  --disable-programs
  --disable-doc
  --disable-debug
  --disable-shared
  --enable-static
  --disable-avdevice
  --disable-postproc
  --disable-everything
  --enable-avformat
  --enable-avcodec
  --enable-avfilter
  --enable-swscale
  --enable-swresample
  --enable-protocol=file
  --enable-demuxer=mov,matroska,avi,mpegts,mpegps
  --enable-parser=h264,hevc,vp8,vp9,mpeg4video,mpegvideo,mjpeg,aac,aac_latm,mpegaudio,opus
  --enable-parser=vorbis,ac3,av1
  --enable-decoder=h264,hevc,vp8,vp9,mpeg4,mpeg1video,mpeg2video,mjpeg,aac,aac_latm,mp1
  --enable-decoder=mp2,mp3,mp1float,mp2float,mp3float,opus,vorbis,ac3,eac3,'pcm_*'
  --enable-encoder=mjpeg
  --enable-filter=buffer,buffersink,abuffer,abuffersink,ebur128,bwdif,fps,scale,transpose
  --enable-filter=hflip,vflip,rotate,pad,crop,setsar,format,null,anull,aformat,aresample
  --enable-cross-compile
  --pkg-config=pkg-config
  # Static libraries: what each one needs in turn goes into the .pc files.
  --pkg-config-flags=--static
)
# No assembly for WebAssembly, no threads, no CPU detection. Its C loops compiled for
# WebAssembly's 128-bit SIMD so that the compiler may vectorise them; every current browser
# runs it.
options_web=(
  --target-os=none
  --arch=x86_32
  --cc="$cc"
  --cxx="$cxx"
  --ar="$ar"
  --ranlib="$ranlib"
  --nm="$nm"
  --dep-cc="$cc"
  --disable-asm
  --disable-inline-asm
  --disable-x86asm
  --disable-pthreads
  --disable-w32threads
  --disable-os2threads
  --disable-runtime-cpudetect
  --extra-cflags=-msimd128
  # emscripten's strip does not take the object files FFmpeg would hand it.
  --disable-stripping
)
# Its x86 assembly, chosen at run time, and Win32 threads.
options_windows=(
  --target-os=mingw32
  --arch=x86_64
  --cross-prefix="$host-"
  --cc="$cc"
  --cxx="$cxx"
  --enable-w32threads
  --disable-pthreads
)

build() {
  local src=$1 prefix=$2
  local -n target_options=options_$target
  local with=() found=()
  if built dav1d; then
    with+=(--enable-libdav1d --enable-decoder=libdav1d)
    found+=("$(prefix_of dav1d)/lib/pkgconfig")
  fi
  if built zimg; then
    with+=(--enable-libzimg --enable-filter=zscale,tonemap)
    found+=("$(prefix_of zimg)/lib/pkgconfig")
  fi
  if built zlib; then
    with+=(--enable-zlib)
    found+=("$(prefix_of zlib)/lib/pkgconfig")
  fi
  use_libraries "${found[@]}"
  cd "$src" || return
  with_toolchain ./configure --prefix="$prefix" "${options[@]}" "${target_options[@]}" \
    "${with[@]}"
  with_toolchain nice make -j "$jobs"
  with_toolchain make install
}
