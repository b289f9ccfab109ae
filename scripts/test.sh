#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test (unit,
# in-process, end-to-end over pseudo-terminals, releases refused at configure
# time, the Linux packages, the Debian package installed on a fresh Debian
# root), then the whole unit suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzzer's corpus, the Windows build under
# Wine (with its .zip), the reproducibility check and the benchmark, each in
# a quick form.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

# What every stage needs, then what the optional stages need (the Windows build
# under Wine, the fresh Debian root, the page in Chromium): a machine that
# cannot install those still runs the rest, and says which stages it skips.
scripts/setup.sh --fuzz --packages
scripts/setup.sh --windows --debian-root || echo "== setup: the Windows build under Wine or the fresh Debian root could not be installed; those stages are skipped" >&2
scripts/setup.sh --web || echo "== setup: the page's build and tests could not be installed; that stage is skipped" >&2

echo "== build (RelWithDebInfo)"
scripts/build.sh build
echo "== tests"
(cd build && ctest --output-on-failure -j"$((jobs > 4 ? jobs : 4))")

if [ "$(id -u)" = 0 ] && command -v debootstrap >/dev/null; then
  echo "== the Debian package on a fresh Debian root (debootstrap the first time, then kept)"
  tests/packaging/check_fresh_debian.sh build
fi

echo "== build (ASan+UBSan)"
scripts/build.sh build-asan -DZR90_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
echo "== tests under ASan+UBSan"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" -LE "e2e|packages")
echo "== fuzzer over its seed corpus (clang, libFuzzer, ASan+UBSan; docs/reliability.md)"
tests/fuzz/fuzz.sh --corpus-only
if command -v x86_64-w64-mingw32-g++ >/dev/null && [ -x "$(command -v wine64 || echo /usr/lib/wine/wine64)" ]; then echo "== Windows build, unit tests and runs under Wine"; tests/windows/run_wine_tests.sh; fi
echo "== reproducible builds, quick form (the full one: scripts/check_reproducible.sh)"; scripts/check_reproducible.sh --quick
if command -v em++ >/dev/null && command -v chromium >/dev/null && command -v node >/dev/null; then echo "== the upgrade page in headless Chromium (scripts/setup.sh --web installs what it needs)"; tests/web/run_page_tests.sh build; fi
echo "== benchmark, quick form (checks the benchmark itself; the full one is bench/run.sh)"; bench/run.sh --quick
