# shellcheck shell=bash disable=SC2034,SC2154
# dav1d, FFmpeg's AV1 decoder, with meson. Sourced by scripts/libraries/build.sh.

package=dav1d
version=1.0.0-2+deb12u1
tools=(meson ninja-build)
# Without it FFmpeg is built all the same, and the page lists what it then cannot open.
left_out="AV1 video"

options=(
  --buildtype release
  --default-library static
  -Denable_tools=false
  -Denable_tests=false
  -Denable_examples=false
)
# No assembly (none for WebAssembly) and no threads: meson's threads dependency would compile
# it with -pthread, which the module (one thread, no shared memory) cannot link; the decoder is
# given one thread and starts none. -msimd128 lets the compiler vectorise its C loops.
options_web=(
  -Denable_asm=false
  -Dc_args=-msimd128
)
# Its assembly (nasm), chosen at run time, and its own Win32 threads.
options_windows=()

build() {
  local src=$1 prefix=$2
  local -n target_options=options_$target
  if [[ $target == web ]]; then
    sed -i "s/thread_dependency = dependency('threads')/thread_dependency = declare_dependency()/" \
      "$src/meson.build"
  fi
  meson_cross_file >"$src/target.cross"
  meson setup "$src/build" "$src" --cross-file "$src/target.cross" --prefix "$prefix" \
    --libdir lib "${options[@]}" "${target_options[@]}"
  nice ninja -C "$src/build" -j "$jobs" install
}
