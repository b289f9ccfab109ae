#!/usr/bin/env bash
# Builds the device-stream fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz and runs it.
#   tests/fuzz/fuzz.sh --corpus-only   every committed seed once (the test command)
#   tests/fuzz/fuzz.sh --seconds N     fuzz for N seconds (default 300); new
#                                      inputs go to build-fuzz/corpus, crashes
#                                      to build-fuzz/artifacts
#   tests/fuzz/fuzz.sh --seconds N -- -fork=8   more libFuzzer flags after --
#   tests/fuzz/fuzz.sh --coverage      line coverage of the tool's own code by
#                                      the seeds and build-fuzz/corpus
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"
seeds="$root/tests/fuzz/corpus"
mode=time
seconds=300
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; extra=("$@"); break ;;
    --corpus-only) mode=corpus ;;
    --coverage) mode=coverage ;;
    --seconds) seconds=$2; shift ;;
    *) echo "usage: $0 [--corpus-only | --seconds N | --coverage]" >&2; exit 2 ;;
  esac
  shift
done

command -v clang++ >/dev/null || { echo "clang++ is missing: scripts/setup.sh --fuzz" >&2; exit 1; }

if [ "$mode" = coverage ]; then
  # The same target with clang's source-based coverage instead of the
  # sanitizers, run once over every input kept so far.
  cov="$build/coverage"
  cmake -S "$root" -B "$cov" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DZR90_FUZZ=ON -DZR90_WERROR=ON \
    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping" >/dev/null
  cmake --build "$cov" -j"$(nproc)" --target zr90-fuzz-device-stream >/dev/null
  mkdir -p "$build/corpus"
  [ -d /dev/shm ] && export TMPDIR=/dev/shm
  LLVM_PROFILE_FILE="$cov/fuzz.profraw" "$cov/tests/zr90-fuzz-device-stream" -runs=0 "$build/corpus" "$seeds" \
    >/dev/null 2>&1
  llvm-profdata merge -sparse "$cov/fuzz.profraw" -o "$cov/fuzz.profdata"
  llvm-cov report "$cov/tests/zr90-fuzz-device-stream" -instr-profile="$cov/fuzz.profdata" \
    "$root/app" "$root/link" "$root/handshake" "$root/transfer" "$root/ui" "$root/images" \
    -ignore-filename-regex='_(win32|posix|linux)\.cpp$|/main\.cpp$|system_platform'
  exit 0
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DZR90_FUZZ=ON -DZR90_SANITIZE=ON -DZR90_WERROR=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j"$(nproc)" --target zr90-fuzz-device-stream >/dev/null
fuzzer="$build/tests/zr90-fuzz-device-stream"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "$mode" = corpus ]; then
  if ! out=$("$fuzzer" "$seeds"/* 2>&1); then
    echo "$out"
    exit 1
  fi
  echo "$(ls "$seeds" | wc -l) inputs replayed without a finding"
  exit 0
fi

mkdir -p "$build/corpus" "$build/artifacts"
# Every run writes its Log.txt under TMPDIR; memory is faster.
[ -d /dev/shm ] && export TMPDIR=/dev/shm
"$fuzzer" -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "${extra[@]}" "$build/corpus" "$seeds"
