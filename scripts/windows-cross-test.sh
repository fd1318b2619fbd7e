#!/usr/bin/env bash
# Cross-builds reelfix.exe, reelprep.exe and their test programs for 64-bit Windows with
# mingw-w64, then runs both test suites under Wine in a throw-away Wine prefix, and reelprep.exe
# on clips that the FFmpeg command line makes on the Linux side: its movies against the Linux
# reelprep's (one of Matroska tracks stored compressed), a name in German, one name for the
# input alone, and an interrupted run. Exits non-zero on any failure.
#
#   scripts/windows-cross-test.sh [build-directory [native-build-directory]]
#                                  (defaults: build-win, and build for the Linux reelprep)
#
# Needs cmake, ninja, Debian's g++-mingw-w64-x86-64-posix, googletest (sources in
# /usr/src/googletest), wine/wine64, ffmpeg and mkvtoolnix; FFmpeg's libraries for Windows come
# from scripts/libraries.sh (built once into its cache; as root it installs nasm, meson and the
# autotools and adds a deb-src entry, otherwise it names what is missing).
# The native build directory is made when it holds no reelprep.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build_dir=${1:-build-win}
[[ $build_dir == /* ]] || build_dir=$source_dir/$build_dir
native_dir=${2:-build}
[[ $native_dir == /* ]] || native_dir=$source_dir/$native_dir

log() { printf '== %s\n' "$*"; }
fail() { printf 'windows-cross-test: %s\n' "$*" >&2; exit 1; }

for tool in cmake ninja x86_64-w64-mingw32-g++-posix ffmpeg ffprobe mkvmerge; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done
[[ -f /usr/src/googletest/CMakeLists.txt ]] || fail "the GoogleTest sources (/usr/src/googletest) are missing"
source scripts/wine-prefix.sh
wine_find || fail "wine is missing"

start=$SECONDS
log "FFmpeg's libraries for Windows"
prefix=$(scripts/libraries.sh windows) || fail "scripts/libraries.sh did not build FFmpeg for Windows"
log "libraries ready in $((SECONDS - start)) s: $prefix"

start=$SECONDS
log "cross-building in $build_dir"
cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREELFIX_WERROR=ON -DREELFIX_BUILD_TESTS=ON \
  -DREELFIX_BUILD_PREP=ON -DREELFIX_PREP_PREFIX="$prefix" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
program="$build_dir/reelfix.exe"
tests="$build_dir/tests/reelfix_tests.exe"
prep="$build_dir/prep/reelprep.exe"
prep_tests="$build_dir/tests/reelprep_tests.exe"
for made in "$program" "$tests" "$prep" "$prep_tests"; do
  [[ -f $made ]] || fail "the build made no $(basename "$made")"
done
log "built in $((SECONDS - start)) s"

native=$native_dir/prep/reelprep
if [[ ! -x $native ]]; then
  log "building the Linux reelprep in $native_dir"
  cmake -S "$source_dir" -B "$native_dir" -DREELFIX_BUILD_PREP=ON >/dev/null
  cmake --build "$native_dir" -j"$(nproc)" --target reelprep
fi

# FFmpeg is a Linux program, out of reach of the Windows test program.
unset REELFIX_REQUIRE_FFMPEG
trap wine_prefix_remove EXIT

log "preparing a Wine prefix"
start=$SECONDS
wine_prefix_start || fail "Wine did not create its prefix"
log "prefix ready in $((SECONDS - start)) s"

# The programs run in a folder of the prefix's drive C:, as they would on Windows; the build
# tree is on Z: (Wine's name for /).
run_dir="$WINEPREFIX/drive_c/reelfix-tests"
mkdir -p "$run_dir"

# A camera's card in a card reader: drive E:, removable (Wine's "floppy"), holding DCIM; the
# platform test finds it by REELFIX_TEST_CARD_DRIVE. The drive types are read when Wine starts.
card_dir="$WINEPREFIX/card"
mkdir -p "$card_dir/DCIM/100CANON"
ln -sfn "$card_dir" "$WINEPREFIX/dosdevices/e:"
timeout 120 "$wine" reg add 'HKLM\Software\Wine\Drives' /v e: /d floppy /f >/dev/null 2>&1 ||
  fail "Wine did not take drive E: as removable"
if [[ -n $wineserver ]]; then timeout 120 "$wineserver" -k >/dev/null 2>&1 || true; fi
export REELFIX_TEST_CARD_DRIVE='E:\'

log "smoke test: reelfix.exe without arguments"
status=0
(cd "$run_dir" && timeout 120 "$wine" "$program" >usage.txt 2>&1) || status=$?
[[ $status == 1 ]] || fail "reelfix.exe without arguments ended with status $status, not 1"
grep -q '^reelfix.exe <source.avi> <destination.avi>' "$run_dir/usage.txt" ||
  fail "reelfix.exe printed no usage text: $(cat "$run_dir/usage.txt")"

# Runs a test program under Wine and prints its counts. Usage: run_suite PROGRAM NAME
run_suite() {
  local suite=$1 name=$2 status=0
  log "running $name under Wine"
  local began=$SECONDS
  (cd "$run_dir" && timeout 900 "$wine" "$suite" --gtest_brief=1) 2>&1 | tee "$run_dir/$name.txt" ||
    status=${PIPESTATUS[0]}
  log "$name ran in $((SECONDS - began)) s"
  count() { sed -n "s/^\[  $1 *\] \([0-9]*\) tests\{0,1\}[.,].*/\1/p" "$run_dir/$name.txt" | head -n 1; }
  # The brief output names each failed test once, with its time, and gives no count of them.
  local failed passed skipped
  failed=$(grep -c '^\[  FAILED  \] [^ ]* (' "$run_dir/$name.txt" || true)
  passed=$(count PASSED) skipped=$(count SKIPPED)
  echo "Wine, $name: ${passed:-0} passed, ${failed:-0} failed, ${skipped:-0} skipped"
  [[ $status == 0 ]] || fail "$name failed under Wine (status $status)"
  [[ ${passed:-0} -gt 0 ]] || fail "no test of $name ran under Wine"
}

run_suite "$tests" reelfix_tests
# reelprep's tests that make their inputs with the FFmpeg command line skip here: a Windows
# program cannot start the Linux one. The checks below make their clips on this side.
run_suite "$prep_tests" reelprep_tests

# reelprep.exe on clips that the FFmpeg command line makes here, in a folder of drive C:. Wine
# hands the command line to the program in the locale's character set: UTF-8, for the German
# name. Standard input is no console, so the program never waits for Enter.
checks=$run_dir/reelprep
mkdir -p "$checks"
export LC_ALL=C.UTF-8
# Usage: windows_reelprep ARGUMENT...; the status lands in $status, the text in $checks/err.txt.
windows_reelprep() {
  status=0
  (cd "$checks" && timeout 300 "$wine" "$prep" "$@" </dev/null >out.txt 2>err.txt) || status=$?
}
# The movie's bytes but the date of the conversion (offsets 320 to 344).
without_date() { head -c 320 "$1"; tail -c +346 "$1"; }

log "reelprep.exe: a 10-second H.264/AAC clip against the Linux reelprep"
(cd "$checks" &&
 ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 \
   -f lavfi -i "sine=frequency=440:sample_rate=48000" -f lavfi -i "anoisesrc=amplitude=0.05:seed=7" \
   -filter_complex "[1:a][2:a]amix=inputs=2,pan=stereo|c0=c0|c1=c0[a]" -map 0:v -map "[a]" \
   -t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k clip.mp4) ||
  fail "ffmpeg did not make the clip"
# reelprep.exe's movie of INPUT against the Linux reelprep's: the same bytes but the date, or
# else pictures within 38 dB PSNR and the same sound. Usage: held_against_linux INPUT PICTURES
held_against_linux() {
  local input=$1 pictures=$2 frames psnr
  local linux=$checks/${input%.*}-linux.avi windows=$checks/${input%.*}-windows.avi
  (cd "$checks" && "$native" -q "$input" "$linux") || fail "the Linux reelprep failed on $input"
  # A name in the folder: reelprep.exe takes a Linux path for one on the current drive.
  windows_reelprep "$input" "$(basename "$windows")"
  [[ $status == 0 ]] || fail "reelprep.exe $input ended with status $status: $(cat "$checks/err.txt")"
  frames=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets \
             -of csv=p=0 "$windows")
  [[ $frames == "$pictures" ]] || fail "reelprep.exe's movie of $input holds $frames pictures, not $pictures"
  [[ -s $linux ]] || fail "the Linux reelprep wrote no movie of $input"
  if cmp -s <(without_date "$linux") <(without_date "$windows"); then
    echo "reelprep.exe: the movie of $input is the Linux reelprep's, byte for byte, the date aside"
    return
  fi
  # The two FFmpeg builds may pick different code for the same step (their assembly, their
  # DCT): the pictures then differ by rounding, the sound not at all.
  psnr=$(ffmpeg -nostdin -i "$windows" -i "$linux" \
           -lavfi "[0:v][1:v]psnr" -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p')
  echo "reelprep.exe: the movies of $input differ; the pictures' PSNR against the Linux movie: $psnr dB"
  [[ $psnr == inf ]] || awk -v p="$psnr" 'BEGIN { exit !(p >= 38) }' ||
    fail "the pictures of $input differ from the Linux reelprep's: PSNR $psnr dB, under 38"
  cmp -s <(ffmpeg -nostdin -v error -i "$windows" -map 0:a -f u8 -) \
         <(ffmpeg -nostdin -v error -i "$linux" -map 0:a -f u8 -) ||
    fail "the sound of $input differs from the Linux reelprep's"
}
held_against_linux clip.mp4 150

log "reelprep.exe: Matroska tracks stored compressed"
# Both tracks zlib-compressed by mkvmerge (FFmpeg's own muxer never compresses): an FFmpeg built
# without zlib refuses them.
(cd "$checks" &&
 ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25:duration=3 \
   -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3" -c:v libx264 -preset veryfast \
   -c:a aac -shortest plain.mkv &&
 mkvmerge -q -o packed.mkv --compression 0:zlib --compression 1:zlib plain.mkv) ||
  fail "ffmpeg and mkvmerge did not make the compressed Matroska clip"
held_against_linux packed.mkv 45

log "reelprep.exe: one name, in German"
cp "$checks/clip.mp4" "$checks/Ferien-Übersicht.mp4"
# As Explorer starts it for a file dropped on it: the whole path, from another folder.
status=0
(cd "$run_dir" && timeout 300 "$wine" "$prep" 'C:\reelfix-tests\reelprep\Ferien-Übersicht.mp4' \
   </dev/null >"$checks/out.txt" 2>"$checks/err.txt") || status=$?
[[ $status == 0 ]] || fail "reelprep.exe Ferien-Übersicht.mp4 ended with status $status: $(cat "$checks/err.txt")"
[[ -f $checks/Ferien-Übersicht.AVI ]] ||
  fail "reelprep.exe Ferien-Übersicht.mp4 wrote no Ferien-Übersicht.AVI: $(ls "$checks")"
cmp -s <(without_date "$checks/clip-windows.avi") <(without_date "$checks/Ferien-Übersicht.AVI") ||
  fail "the movie of Ferien-Übersicht.mp4 differs from that of clip.mp4"
# Again, without -y: refused, and the movie stays as it is.
cp "$checks/Ferien-Übersicht.AVI" "$checks/before.avi"
windows_reelprep Ferien-Übersicht.mp4
[[ $status != 0 ]] || fail "reelprep.exe replaced Ferien-Übersicht.AVI without -y"
grep -q "Ferien-Übersicht.AVI" "$checks/err.txt" ||
  fail "the refusal does not name Ferien-Übersicht.AVI: $(cat "$checks/err.txt")"
cmp -s "$checks/before.avi" "$checks/Ferien-Übersicht.AVI" || fail "the refused run changed the movie"

log "reelprep.exe: a run interrupted with Ctrl-C"
(cd "$checks" &&
 ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 120 \
   -c:v libx264 -preset ultrafast long.mp4) || fail "ffmpeg did not make the long clip"
# Wine turns SIGINT into the console's CTRL_C_EVENT for the program's handlers.
(cd "$checks" && exec "$wine" "$prep" long.mp4 long.avi </dev/null >out.txt 2>err.txt) &
runner=$!
temporaries() { find "$checks" -maxdepth 1 -name 'long.avi.reelfix-*.tmp' | wc -l; }
for ((i = 0; i < 600; ++i)); do
  (($(temporaries) > 0)) && break
  sleep 0.1
done
(($(temporaries) > 0)) || fail "reelprep.exe made no temporary file in 60 s: $(cat "$checks/err.txt")"
sleep 1
kill -INT "$runner"
status=0
wait "$runner" || status=$?
# STATUS_CONTROL_C_EXIT (0xC000013A), of which a Linux parent sees the low byte.
[[ $status == 58 ]] || fail "the interrupted reelprep.exe ended with status $status, not 58 (0xC000013A)"
(($(temporaries) == 0)) || fail "the interrupted reelprep.exe left its temporary file: $(ls "$checks")"
[[ ! -e $checks/long.avi ]] || fail "the interrupted reelprep.exe left long.avi"
echo "reelprep.exe: interrupted (status $status), no temporary file left"

# The console window of a file dropped on reelprep.exe, on a private X display: Explorer starts
# the program alone on a console of its own, as `start` does, and the window stays until Enter
# is typed. From a command prompt (cmd sharing the console) it ends at once. Ctrl+C typed in the
# window ends a run without leaving its temporary file. The window is kept as a picture in the
# build folder: drop-console.png. (Wine's console raises no Ctrl+Break from the keyboard, and
# has no way to close its window from a script; both take the same handler as Ctrl+C.)
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  log "reelprep.exe: the console window of a dropped file"
  display=:$((70 + RANDOM % 100))
  Xvfb "$display" -screen 0 800x480x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; wine_prefix_remove' EXIT
  sleep 2
  export DISPLAY=$display
  echo "a text, not a video" >"$checks/notes.txt"
  cp "$prep" "$checks/reelprep.exe"
  # The console window of the run started last.
  find_window() {
    window=
    for ((i = 0; i < 60; ++i)); do
      window=$(xdotool search --name 'reelprep' 2>/dev/null | tail -n 1 || true)
      [[ -n $window ]] && break
      sleep 0.5
    done
    [[ -n $window ]] || fail "no console window shows reelprep.exe"
  }
  # The display as a picture in the build folder.
  picture() {
    ffmpeg -nostdin -v error -y -f x11grab -video_size 800x480 -i "$display" -frames:v 1 \
      "$build_dir/$1" || true
  }
  # Enter typed in the window ends the dropped run within $1 seconds; its status in $status.
  enter_ends() {
    xdotool windowfocus "$window" key Return
    status=0
    timeout "$1" tail --pid="$dropped" -f /dev/null || fail "reelprep.exe $2 did not end on Enter"
    wait "$dropped" || status=$?
  }
  # A drop with the card in E: asks once whether the movies go onto it; 'n' keeps them beside
  # the videos.
  (cd "$checks" && exec "$wine" start /wait reelprep.exe notes.txt) &
  dropped=$!
  find_window
  # Time to ask about the card.
  sleep 3
  kill -0 "$dropped" 2>/dev/null || fail "reelprep.exe's own console window closed without Enter"
  picture drop-card-question.png
  xdotool windowfocus "$window" key n Return
  # Time to fail on the text file and print its error.
  sleep 3
  kill -0 "$dropped" 2>/dev/null || fail "reelprep.exe's own console window closed without Enter"
  picture drop-console.png
  enter_ends 30 "on a text file"
  [[ $status == 3 ]] || fail "reelprep.exe on a text file ended with status $status, not 3"
  [[ -z $(find "$card_dir/DCIM" -type f) ]] || fail "'n' put something on the card"
  status=0
  (cd "$checks" && timeout 60 "$wine" start /wait cmd /c reelprep.exe notes.txt) || status=$?
  [[ $status == 3 ]] || fail "reelprep.exe from a prompt waited or ended with status $status"
  # Enter takes the card: the movie goes into its current folder, named as the camera counts.
  cp "$checks/clip.mp4" "$checks/onto-card.mp4"
  (cd "$checks" && exec "$wine" start /wait reelprep.exe onto-card.mp4) &
  dropped=$!
  find_window
  sleep 3
  xdotool windowfocus "$window" key Return
  on_card="$card_dir/DCIM/100CANON/CLIP0001.AVI"
  for ((i = 0; i < 1200; ++i)); do
    [[ -e $on_card ]] && break
    sleep 0.1
  done
  # Time to finish the movie and print where it is.
  sleep 3
  picture drop-card-done.png
  enter_ends 60 "onto the card"
  [[ $status == 0 ]] || fail "reelprep.exe onto the card ended with status $status"
  [[ -f $on_card ]] || fail "Enter put no CLIP0001.AVI on the card: $(find "$card_dir")"
  cmp -s <(without_date "$checks/clip-windows.avi") <(without_date "$on_card") ||
    fail "the movie on the card differs from that of clip.mp4"
  rm -f "$on_card"
  # Ctrl+C typed in the window of a dropped file while it works: the window closes at once, and
  # the temporary file goes with it.
  rm -f "$checks"/long.avi* "$checks"/long.AVI*
  temporaries() { find "$checks" -maxdepth 1 -iname 'long.avi.reelfix-*.tmp' | wc -l; }
  (cd "$checks" && exec "$wine" start /wait reelprep.exe long.mp4) &
  dropped=$!
  find_window
  sleep 3
  xdotool windowfocus "$window" key n Return
  for ((i = 0; i < 600; ++i)); do
    (($(temporaries) > 0)) && break
    sleep 0.1
  done
  (($(temporaries) > 0)) || fail "reelprep.exe in its own window made no temporary file in 60 s"
  xdotool windowfocus "$window" key ctrl+c
  status=0
  timeout 30 tail --pid="$dropped" -f /dev/null || fail "reelprep.exe did not end on Ctrl+C"
  wait "$dropped" || status=$?
  [[ $status == 58 ]] || fail "Ctrl+C in the window ended reelprep.exe with status $status, not 58"
  (($(temporaries) == 0)) || fail "Ctrl+C in the window left the temporary file: $(ls "$checks")"
  kill "$xvfb" 2>/dev/null || true
  unset DISPLAY
  echo "reelprep.exe: its own window asks about the card in E: (n: beside the video, Enter:" \
    "onto the card) and waits for Enter, from a prompt it ends at once; Ctrl+C typed in the" \
    "window leaves no temporary file"
else
  log "reelprep.exe's console window is not checked: Xvfb or xdotool is missing"
fi
