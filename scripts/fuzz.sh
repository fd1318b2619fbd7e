#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs them for SECONDS
# seconds in all: convert_fuzzer (whole conversions) for two thirds of them on a copy of its seed
# corpus (fuzz/corpus and tests/data/regressions) with fuzz/avi.dict, and timing_fuzzer
# (reelprep's clock mending, sound placement and parts; built where FFmpeg's libraries are, as
# reelprep is) for the rest on a copy of fuzz/timing_corpus. Prints the number of executions of
# each. Exits non-zero on any finding (a crash, a sanitizer report, a broken movie, a leak, a
# timeout, an allocation beyond the limit); the input that caused it is left in
# build-fuzz/findings/.
#
#   scripts/fuzz.sh 120
set -euo pipefail
seconds=${1:?usage: scripts/fuzz.sh SECONDS}
cd "$(dirname "$0")/.."

build=build-fuzz
CXX=${FUZZ_CXX:-clang++} cmake -S . -B "$build" -G Ninja -DREELFIX_FUZZ=ON \
  -DREELFIX_BUILD_TESTS=OFF -DREELFIX_WERROR=ON >/dev/null
cmake --build "$build" --target convert_fuzzer -j2
timing=
if cmake --build "$build" --target help | grep -q '^timing_fuzzer:'; then
  timing=yes
  cmake --build "$build" --target timing_fuzzer -j2
else
  echo "fuzz: no timing_fuzzer: reelprep is not built (FFmpeg's libraries are missing)"
fi

# The fuzzers write movies for every execution: memory-backed files run them several times
# faster.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
  export TMPDIR=/dev/shm
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/findings"
mkdir -p "$findings"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Runs one target for some seconds on a scratch corpus with its options; fails on a finding.
# Its scratch directory lies inside the work directory, so it goes even after a finding.
fuzz() {
  local target=$1 time=$2 corpus=$3
  shift 3
  local status=0
  mkdir -p "$work/$target/scratch"
  TMPDIR="$work/$target/scratch" "$build/fuzz/$target" -max_total_time="$time" -timeout=10 \
    -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$corpus" \
    >"$work/$target/log" 2>&1 || status=$?
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log" | tail -n 1)
  if [[ $status -ne 0 || -z $executions ]]; then
    tail -n 80 "$work/$target/log"
    echo "fuzz: $target FINDING (exit status $status); inputs in $findings/:" >&2
    ls -l "$findings" >&2
    exit 1
  fi
  grep -E '^(Dictionary|INFO: +[0-9]+ files found|#[0-9]+[[:space:]]+DONE)' "$work/$target/log" || true
  echo "fuzz: $target: ${executions} executions in ${time} s, no finding"
}

convert_seconds=$seconds
[[ -n $timing ]] && convert_seconds=$((seconds * 2 / 3))

mkdir -p "$work/convert-corpus"
cp fuzz/corpus/*.avi "$work/convert-corpus/"
find tests/data/regressions -type f ! -name README -exec cp {} "$work/convert-corpus/" \;
# Sources of up to 64 KiB. An input that small backs no allocation of 256 MiB, and no input may
# take 10 seconds.
fuzz convert_fuzzer "$convert_seconds" "$work/convert-corpus" -dict=fuzz/avi.dict -max_len=65536

if [[ -n $timing ]]; then
  mkdir -p "$work/timing-corpus"
  cp fuzz/timing_corpus/*.bin "$work/timing-corpus/"
  # A few hundred packet records at most.
  fuzz timing_fuzzer "$((seconds - convert_seconds))" "$work/timing-corpus" -max_len=4096
fi
