#!/usr/bin/env bash
# Configures and builds one build folder, warnings stopping the build (the
# project's own builds keep the code free of them; ZR90_WERROR is off for
# anyone else's). Usage: scripts/build.sh DIR [cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR90_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
