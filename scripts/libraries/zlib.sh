# shellcheck shell=bash disable=SC2034,SC2154
# zlib, with which FFmpeg reads Matroska tracks and MP4 headers stored compressed. Its own
# configure script (not autoconf): the compilers come from the environment, the rest from
# CHOST. Sourced by scripts/libraries/build.sh.

package=zlib
# bookworm's own release. bookworm-security also lists 1:1.2.13.dfsg-1+deb12u1, whose source
# the mirror this was set up with did not serve.
version=1:1.2.13.dfsg-1
tools=()
# Without it FFmpeg is built all the same, and the page lists what it then cannot open.
left_out="Matroska tracks or MP4 headers stored compressed"

options=(
  --static
)

build() {
  local src=$1 prefix=$2
  cd "$src" || return
  CHOST=$host with_toolchain ./configure --prefix="$prefix" "${options[@]}"
  # The library and its headers alone: its example programs are of no use here.
  with_toolchain nice make -j "$jobs" libz.a
  with_toolchain make install
}
