#!/usr/bin/env bash
# Checks that builds are reproducible: two builds of one commit give
# byte-identical zr90-upgrade (Linux) and zr90-upgrade.exe (MinGW cross-build),
# with no time stamp and no build path in them (cmake/reproducible.cmake).
#
#   scripts/check_reproducible.sh          the full check: the committed tree
#       (HEAD) exported twice, into source folders of different names and
#       lengths, each built in a fresh build folder, at different times.
#   scripts/check_reproducible.sh --quick  one more build of this checkout in
#       build folders of other names, compared with build/zr90-upgrade and
#       build-win/zr90-upgrade.exe as the test command left them.
# The Windows half is skipped, with a note, where MinGW is not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
windows=1
command -v x86_64-w64-mingw32-g++ >/dev/null || { windows=0; echo "note: no MinGW, Linux only"; }

# build SOURCE BUILD_DIR linux|windows: configures and builds the tool alone.
build() {
  local args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR90_BUILD_TESTS=OFF -DZR90_WERROR=ON)
  [ "$3" = windows ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  mkdir -p "$2"
  cmake -S "$1" -B "$2" "${args[@]}" >"$2/check.log" 2>&1 &&
    cmake --build "$2" -j"$jobs" --target zr90-upgrade >>"$2/check.log" 2>&1 ||
    { echo "FAIL: build in $2 (see $2/check.log)" >&2; exit 1; }
}

failed=0
same() {
  if cmp -s "$1" "$2"; then
    echo "identical: $(sha256sum "$1" | cut -c1-16)…  $1 and $2"
  else
    echo "FAIL: $1 and $2 differ ($(stat -c %s "$1") and $(stat -c %s "$2") bytes); first differences:" >&2
    cmp -l "$1" "$2" | head -n 5 >&2 || true
    failed=1
  fi
}

if [ "$quick" = 1 ]; then
  [ -x "$root/build/zr90-upgrade" ] || { echo "FAIL: no build/zr90-upgrade (run scripts/build.sh build)" >&2; exit 1; }
  build "$root" "$root/build-reproducible" linux
  same "$root/build/zr90-upgrade" "$root/build-reproducible/zr90-upgrade"
  if [ "$windows" = 1 ] && [ -f "$root/build-win/zr90-upgrade.exe" ]; then
    build "$root" "$root/build-reproducible-win" windows
    same "$root/build-win/zr90-upgrade.exe" "$root/build-reproducible-win/zr90-upgrade.exe"
  elif [ "$windows" = 1 ]; then
    echo "note: no build-win/zr90-upgrade.exe to compare with (tests/windows/run_wine_tests.sh makes it)"
  fi
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/zr90-reproducible.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  commit=$(git -C "$root" rev-parse HEAD)
  [ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
    echo "note: uncommitted changes are not part of the check; it builds $commit"
  for source in "$work/a/src" "$work/second-checkout/zr90-upgrade-source"; do
    mkdir -p "$source"
    git -C "$root" archive "$commit" | tar -x -C "$source"
  done
  build "$work/a/src" "$work/a/src/build" linux
  build "$work/second-checkout/zr90-upgrade-source" "$work/second-checkout/out-of-tree" linux
  same "$work/a/src/build/zr90-upgrade" "$work/second-checkout/out-of-tree/zr90-upgrade"
  if [ "$windows" = 1 ]; then
    build "$work/a/src" "$work/a/src/build-win" windows
    build "$work/second-checkout/zr90-upgrade-source" "$work/second-checkout/windows-build" windows
    same "$work/a/src/build-win/zr90-upgrade.exe" "$work/second-checkout/windows-build/zr90-upgrade.exe"
  fi
fi
[ "$failed" = 0 ] || exit 1
echo "ok: reproducible builds"
