#!/usr/bin/env bash
# Builds the fuzz harnesses with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# replays the saved regression inputs, then fuzzes each harness for a bounded time on top of
# the saved corpus. The reference CBLAS ends the process on a bad parameter, so any parameter
# the library should never have passed shows up as a crash. Usage: fuzz/run.sh BUILD_DIR [SECONDS_PER_HARNESS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 seconds=${2:-60}
CC=clang CXX=clang++ cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARY_BUILD_FUZZERS=ON -DTESSARY_BUILD_TESTS=OFF -DTESSARY_BUILD_EXAMPLES=OFF \
  -DTESSARY_SANITIZE=address,undefined -DTESSARY_CBLAS=reference >/dev/null
# Only the harnesses: the shared library is not needed, and clang does not link the
# sanitizer runtime into shared objects built with -Wl,--no-undefined.
targets=()
for source in "$here"/*_fuzz.cpp; do targets+=(--target "$(basename "$source" .cpp)"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
for harness in "$build"/fuzz/*_fuzz; do
  name=$(basename "$harness")
  corpus="$here/corpus/$name" regressions="$here/regressions/$name"
  mkdir -p "$corpus"
  if [[ -d "$regressions" ]] && compgen -G "$regressions/*" >/dev/null; then
    "$harness" -runs=0 "$regressions"/*
  fi
  work=$(mktemp -d)
  "$harness" -max_total_time="$seconds" -print_final_stats=1 "$work" "$corpus" 2>&1 | tail -n 20
  rm -rf "$work"
done
