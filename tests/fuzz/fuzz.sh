#!/usr/bin/env bash
# Builds the device-stream fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz and runs it.
#   tests/fuzz/fuzz.sh --corpus-only   every committed seed once (the test command)
#   tests/fuzz/fuzz.sh --seconds N     fuzz for N seconds (default 300); new
#                                      inputs go to build-fuzz/corpus, crashes
#                                      to build-fuzz/artifacts
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"
seeds="$root/tests/fuzz/corpus"
mode=time
seconds=300
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus-only) mode=corpus ;;
    --seconds) seconds=$2; shift ;;
    *) echo "usage: $0 [--corpus-only | --seconds N]" >&2; exit 2 ;;
  esac
  shift
done

command -v clang++ >/dev/null || { echo "clang++ is missing: scripts/setup.sh --fuzz" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DZR90_FUZZ=ON -DZR90_SANITIZE=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j"$(nproc)" --target zr90-fuzz-device-stream >/dev/null
fuzzer="$build/tests/zr90-fuzz-device-stream"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "$mode" = corpus ]; then
  "$fuzzer" "$seeds"/* 2>&1 | tail -n 3
  exit "${PIPESTATUS[0]}"
fi

mkdir -p "$build/corpus" "$build/artifacts"
# Every run writes its Log.txt under TMPDIR; memory is faster.
[ -d /dev/shm ] && export TMPDIR=/dev/shm
"$fuzzer" -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "$build/corpus" "$seeds"
