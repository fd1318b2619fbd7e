# shellcheck shell=bash disable=SC2034,SC2154
# The Windows toolchain: Debian's mingw-w64 for 64-bit Windows, the POSIX-threads variant (as
# the programs are built with: its libstdc++ has std::thread), and nasm for the x86 assembly of
# dav1d and FFmpeg. Static libraries. Sourced by scripts/libraries/build.sh.
#
# Defines for the library scripts: host (the GNU triplet for autoconf), the compilers, the
# meson cross file, with_toolchain (runs a command with the compilers set, as configure and
# make expect them) and use_libraries (where pkg-config looks).

# The Debian packages that make up the toolchain; their versions are part of every library's
# cache key.
toolchain_packages=(g++-mingw-w64-x86-64-posix nasm)

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
ar=$host-ar
ranlib=$host-ranlib
nm=$host-nm
strip=$host-strip
windres=$host-windres

meson_cross_file() {
  cat <<CROSS
[binaries]
c = '$cc'
cpp = '$cxx'
ar = '$ar'
ranlib = '$ranlib'
strip = '$strip'
windres = '$windres'
pkgconfig = 'pkg-config'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
}

with_toolchain() {
  CC=$cc CXX=$cxx AR=$ar RANLIB=$ranlib NM=$nm STRIP=$strip "$@"
}

# pkg-config looks in the given folders alone: the build machine's own libraries are no use.
# Usage: use_libraries PKGCONFIG_FOLDER... (for the commands run after it)
use_libraries() {
  local IFS=:
  export PKG_CONFIG_LIBDIR="$*"
  export PKG_CONFIG_PATH=""
}
