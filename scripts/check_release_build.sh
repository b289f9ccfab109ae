#!/usr/bin/env bash
# The build anyone would make: `cmake -DCMAKE_BUILD_TYPE=Release`, everything
# built, then `cpack`; natively, and cross-built for Windows where MinGW-w64 is
# installed. Release means -O3, where compilers warn of things the project's
# RelWithDebInfo builds never show them, so these builds run with warnings as
# errors (ZR90_WERROR=ON): what passes here passes a plain Release build,
# which differs only in not stopping on a warning.
# Usage: scripts/check_release_build.sh [DIR]   (default build-release; DIR-win
# for the Windows build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m -- "${1:-$root/build-release}")  # cpack runs inside it
jobs=$(nproc)

# release_build DIR [cmake args...]: configures, builds everything, packages.
release_build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  if ! { cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZR90_WERROR=ON "$@" &&
         cmake --build "$dir" -j"$jobs" &&
         (cd "$dir" && cpack -B "$dir/packages"); } >"$dir/check.log" 2>&1; then
    tail -n 40 "$dir/check.log" >&2
    echo "FAIL: the Release build or its packages in $dir (see $dir/check.log)" >&2
    exit 1
  fi
  echo "Release build packaged: $(cd "$dir/packages" && ls -- *.deb *.tar.gz *.zip 2>/dev/null | tr '\n' ' ')"
}

release_build "$dir"
if command -v x86_64-w64-mingw32-g++ >/dev/null; then
  release_build "$dir-win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
else
  echo "note: no MinGW-w64, the Windows Release build left out"
fi
