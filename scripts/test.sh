#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test (unit,
# in-process, end-to-end over pseudo-terminals, releases refused at configure
# time, the Linux packages, the Debian package installed on a fresh Debian
# root), then the whole unit suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzzer's corpus, the Windows build under
# Wine (with its .zip), the reproducibility check, the page in headless
# Chromium and the benchmark, each in a quick form.
# A stage that cannot run here (not root, a package that cannot be had) is
# skipped with its reason; the last lines count the stages and name those
# that ran and those skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

ran=() skipped=() current=""
began=$SECONDS
# The closing lines, also when a stage fails: the count, then one line naming
# the stages that ran (with their seconds) and those skipped (with why).
summary() {
  local status=$? failed=0 line
  [ "$status" != 0 ] && [ -n "$current" ] && failed=1
  echo "stages: ${#ran[@]} passed, $failed failed, ${#skipped[@]} skipped"
  line="== test command: ran $(IFS=,; echo "${ran[*]:-nothing}" | sed 's/,/, /g')"
  [ "$failed" = 0 ] || line+="; FAILED $current"
  line+="; skipped $(IFS=';'; echo "${skipped[*]:-none}" | sed 's/;/, /g')"
  echo "$line; $(((SECONDS - began) / 60)) min $(((SECONDS - began) % 60)) s in all"
}
trap summary EXIT

# stage NAME TITLE COMMAND...: runs one stage; a failure ends the command.
stage() {
  local name=$1 title=$2 started=$SECONDS
  shift 2
  current=$name
  echo "== $title"
  "$@"
  ran+=("$name $((SECONDS - started)) s")
  current=""
}
# skip NAME REASON
skip() {
  echo "== $1 skipped: $2"
  skipped+=("$1 ($2)")
}

# What every stage needs, in one go; where that fails (not root, a package
# that cannot be had), what the required stages need, then each optional
# stage's own set, so that a machine that cannot install one still runs the
# rest.
windows_ready=1 web_ready=1
if ! scripts/setup.sh --fuzz --packages --windows --debian-root --web; then
  echo "== setup: not everything could be installed; trying each stage's packages alone" >&2
  scripts/setup.sh --fuzz --packages
  scripts/setup.sh --windows || windows_ready=0
  scripts/setup.sh --debian-root || true
  scripts/setup.sh --web || web_ready=0
fi

stage build "build (RelWithDebInfo)" scripts/build.sh build
all_tests() { (cd build && ctest --output-on-failure -j"$((jobs > 4 ? jobs : 4))"); }
stage tests "tests" all_tests

if [ "$(id -u)" != 0 ]; then
  skip debian-root "needs root for debootstrap and chroot"
elif ! command -v debootstrap >/dev/null; then
  skip debian-root "debootstrap could not be installed (scripts/setup.sh --debian-root)"
else
  stage debian-root "the Debian package on a fresh Debian root (debootstrap the first time, then kept)" \
    tests/packaging/check_fresh_debian.sh build
fi

asan_tests() {
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$jobs" -LE "e2e|packages")
}
stage asan-build "build (ASan+UBSan)" scripts/build.sh build-asan -DZR90_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
stage asan-tests "tests under ASan+UBSan" asan_tests
stage fuzz "fuzzer over its seed corpus (clang, libFuzzer, ASan+UBSan; docs/reliability.md)" \
  tests/fuzz/fuzz.sh --corpus-only

if [ "$windows_ready" = 1 ] && command -v x86_64-w64-mingw32-g++ >/dev/null &&
  [ -x "$(command -v wine64 || echo /usr/lib/wine/wine64)" ]; then
  stage windows "Windows build, unit tests and runs under Wine" tests/windows/run_wine_tests.sh
else
  skip windows "MinGW-w64 or Wine could not be installed (scripts/setup.sh --windows)"
fi
stage reproducible "reproducible builds, quick form (the full one: scripts/check_reproducible.sh)" \
  scripts/check_reproducible.sh --quick
if [ "$web_ready" = 1 ]; then
  stage page "the upgrade page in headless Chromium (scripts/setup.sh --web installs what it needs)" \
    tests/web/run_page_tests.sh build
else
  skip page "Emscripten, Chromium, Node.js or the page's npm packages could not be installed (scripts/setup.sh --web)"
fi
stage bench "benchmark, quick form (checks the benchmark itself; the full one is bench/run.sh)" bench/run.sh --quick
