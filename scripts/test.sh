#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test (unit,
# in-process, end-to-end over pseudo-terminals, releases refused at configure
# time, the Linux packages, the Debian package installed on a fresh Debian
# root), then the whole unit suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzzer's corpus, the Windows build under
# Wine (with its .zip), the reproducibility check, the Release builds with
# their packages, the page in headless Chromium and the benchmark, each in a
# quick form. Every build here treats warnings as errors (ZR90_WERROR).
#
# Most of the time goes to compiling (seven builds besides the first) and to
# tests that mostly wait (end-to-end runs with real pauses, Wine, the fresh
# Debian root's download). So the builds run one after another in the
# background at the lowest priority while the waiting tests run, and each
# stage that needs a build waits for it; a build's output is shown when it
# fails. Logs: build-logs/.
#
# A stage that cannot run here (not root, a package that cannot be had) is
# skipped with its reason. The last two lines count the stages, then name
# those that ran, with their seconds, and those skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
logs=$root/build-logs
rm -rf "$logs"
mkdir -p "$logs"

ran=() skipped=() current="" lane_pid="" e2e_pid=""
began=$SECONDS
finish() {
  local status=$? failed=0 line pid
  for pid in $lane_pid $e2e_pid; do kill -- -"$pid" 2>/dev/null || true; done
  [ "$status" != 0 ] && [ -n "$current" ] && failed=1
  echo "stages: ${#ran[@]} passed, $failed failed, ${#skipped[@]} skipped"
  line="== test command: ran $(IFS=,; echo "${ran[*]:-nothing}" | sed 's/,/, /g')"
  [ "$failed" = 0 ] || line+="; FAILED $current"
  line+="; skipped $(IFS=';'; echo "${skipped[*]:-none}" | sed 's/;/, /g')"
  echo "$line; $(((SECONDS - began) / 60)) min $(((SECONDS - began) % 60)) s in all"
}
trap finish EXIT

# stage NAME TITLE COMMAND...: runs one stage here; a failure ends the command.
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

# A step in the background: its output goes to build-logs/NAME.log, its exit
# status and seconds to build-logs/NAME.status.
step() {
  local name=$1 started=$SECONDS status=0
  shift
  "$@" >"$logs/$name.log" 2>&1 </dev/null || status=$?
  echo "$status $((SECONDS - started))" >"$logs/$name.status"
  return "$status"
}
# step_status NAME: waits for a background step (an hour at most) and prints
# its exit status and seconds.
step_status() {
  local i
  for ((i = 0; i < 7200; i++)); do
    [ -f "$logs/$1.status" ] && break
    sleep 0.5
  done
  cat "$logs/$1.status" 2>/dev/null || echo "124 3600"
}
# await NAME TITLE: the stage of a background step; waits for it, shows its
# output when it failed (or SHOW=1), counts it.
await() {
  local name=$1 title=$2 status seconds
  current=$name
  echo "== $title"
  read -r status seconds < <(step_status "$name")
  if [ "$status" != 0 ]; then
    tail -n 60 "$logs/$name.log" >&2
    echo "FAIL: $name (exit status $status; build-logs/$name.log)" >&2
    exit 1
  fi
  [ "${SHOW:-0}" = 0 ] || cat "$logs/$name.log"
  ran+=("$name $seconds s")
  current=""
}

# What the first build needs, then the rest in the background while it runs
# (mostly downloading and unpacking). Where the rest fails (not root, a
# package that cannot be had), each optional stage's set is tried alone, so
# that a machine that cannot install one still runs the others.
stage setup "install what is missing: the build's packages" scripts/setup.sh --packages
(step packages scripts/setup.sh --fuzz --windows --debian-root --web || true) &
stage build "build (RelWithDebInfo)" scripts/build.sh build
echo "== install what is missing: the other stages' packages"
read -r status seconds < <(step_status packages)
windows_ready=1 debian_root_ready=1 web_ready=1
if [ "$status" = 0 ]; then
  ran+=("packages $seconds s")
else
  cat "$logs/packages.log" >&2
  echo "== setup: not everything could be installed; trying each stage's packages alone" >&2
  stage packages "install what is missing: the fuzzer's packages" scripts/setup.sh --fuzz
  scripts/setup.sh --windows || windows_ready=0
  scripts/setup.sh --debian-root || debian_root_ready=0
  scripts/setup.sh --web || web_ready=0
fi
[ -x "$(command -v wine64 || echo /usr/lib/wine/wine64)" ] || windows_ready=0

# The builds, in the order the stages below need them, at the lowest priority
# so that the tests' real pauses stay on time; the first to fail stops them.
builds() {
  step asan-build scripts/build.sh build-asan -DZR90_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  step fuzz tests/fuzz/fuzz.sh --corpus-only
  if [ "$windows_ready" = 1 ]; then step windows-build tests/windows/run_wine_tests.sh --build-only; fi
  if [ "$web_ready" = 1 ]; then step page-build tests/web/run_page_tests.sh --build-only build; fi
  step reproducible scripts/check_reproducible.sh --quick
  step release-build scripts/check_release_build.sh
}
# Each in a process group of its own, which the end of the command ends.
set -m
nice -n 19 bash -c "$(declare -f step builds); logs='$logs' windows_ready=$windows_ready web_ready=$web_ready; set -e; builds" &
lane_pid=$!
# The end-to-end tests mostly wait: they run all at once, beside the others.
step e2e bash -c 'cd build && ctest --output-on-failure -j16 -L e2e' &
e2e_pid=$!
set +m

all_tests() { (cd build && ctest --output-on-failure -j"$((jobs > 4 ? jobs : 4))" -LE e2e); }
stage tests "tests (unit, in-process, configure, packages)" all_tests
if [ "$(id -u)" != 0 ]; then
  skip debian-root "needs root for debootstrap and chroot"
elif [ "$debian_root_ready" = 0 ]; then
  skip debian-root "debootstrap could not be installed (scripts/setup.sh --debian-root)"
else
  stage debian-root "the Debian package on a fresh Debian root (debootstrap the first time, then kept)" \
    tests/packaging/check_fresh_debian.sh build
fi
SHOW=1 await e2e "end-to-end tests over pseudo-terminals"

await asan-build "build (ASan+UBSan)"
asan_tests() {
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$jobs" -LE "e2e|packages")
}
stage asan-tests "tests under ASan+UBSan" asan_tests
SHOW=1 await fuzz "fuzzer over its seed corpus (clang, libFuzzer, ASan+UBSan; docs/reliability.md)"

if [ "$windows_ready" = 1 ]; then
  await windows-build "Windows cross-builds (MinGW-w64)"
  stage windows "Windows build, unit tests and runs under Wine" tests/windows/run_wine_tests.sh
else
  skip windows "MinGW-w64 or Wine could not be installed (scripts/setup.sh --windows)"
fi
if [ "$web_ready" = 1 ]; then
  await page-build "the upgrade page's build (Emscripten)"
  stage page "the upgrade page in headless Chromium (scripts/setup.sh --web installs what it needs)" \
    tests/web/run_page_tests.sh build
else
  skip page "Emscripten, Chromium, Node.js or the page's npm packages could not be installed (scripts/setup.sh --web)"
fi
SHOW=1 await reproducible "reproducible builds, quick form (the full one: scripts/check_reproducible.sh)"
SHOW=1 await release-build "Release builds and their packages, native and MinGW-w64, as anyone's cmake -DCMAKE_BUILD_TYPE=Release"
stage bench "benchmark, quick form (checks the benchmark itself; the full one is bench/run.sh)" \
  bench/run.sh --quick --build build
