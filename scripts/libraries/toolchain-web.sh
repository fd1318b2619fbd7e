# shellcheck shell=bash disable=SC2034,SC2154
# The web toolchain: Debian's emscripten (3.1.6 in bookworm), static libraries for a WebAssembly
# module on one thread without shared memory. Sourced by scripts/libraries/build.sh.
#
# Defines for the library scripts: host (the GNU triplet for autoconf), the compilers, the
# meson cross file, with_toolchain (runs a command with the compilers set, as configure and
# make expect them) and use_libraries (where pkg-config looks).

# The Debian packages that make up the toolchain; their versions are part of every library's
# cache key.
toolchain_packages=(emscripten)

# Debian's emscripten finds acorn and its other Node modules here (NodeSource's node does not
# look there by itself).
export NODE_PATH=/usr/share/nodejs

host=wasm32-unknown-emscripten
cc=emcc
cxx=em++
ar=emar
ranlib=emranlib
nm=emnm

meson_cross_file() {
  cat <<CROSS
[binaries]
c = '$cc'
cpp = '$cxx'
ar = '$ar'
ranlib = '$ranlib'
pkgconfig = 'pkg-config'

[host_machine]
system = 'emscripten'
cpu_family = 'wasm32'
cpu = 'wasm32'
endian = 'little'
CROSS
}

# emconfigure and emmake set CC, CXX, AR and the rest to emscripten's, and point pkg-config at
# emscripten's own folder plus EM_PKG_CONFIG_PATH.
with_toolchain() {
  emconfigure "$@"
}

# Usage: use_libraries PKGCONFIG_FOLDER... (for the commands run after it)
use_libraries() {
  local IFS=:
  export EM_PKG_CONFIG_PATH="$*"
}
