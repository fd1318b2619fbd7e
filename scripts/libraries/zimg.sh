# shellcheck shell=bash disable=SC2034,SC2154
# zimg, for FFmpeg's zscale filter, with which reelprep tone-maps HDR video. Autotools. Sourced
# by scripts/libraries/build.sh.

package=zimg
version=3.0.4+ds1-1
tools=(autoconf automake libtool)
# Without it FFmpeg is built all the same, and the page lists what it then cannot open.
left_out="HDR video (HLG or PQ)"

options=(
  --disable-shared
  --enable-static
)
# WebAssembly has none of its x86 SIMD intrinsics.
options_web=(
  --disable-simd
)
# Its x86 SIMD paths, chosen at run time.
options_windows=()

build() {
  local src=$1 prefix=$2
  local -n target_options=options_$target
  cd "$src" || return
  ./autogen.sh
  with_toolchain ./configure --prefix="$prefix" --host="$host" "${options[@]}" \
    "${target_options[@]}"
  with_toolchain nice make -j "$jobs"
  with_toolchain make install
}
