#!/usr/bin/env bash
# The benchmark of zr90-upgrade against zr90-sim (see docs/benchmark.md).
#   bench/run.sh            full benchmark on the carried release (about 40 minutes; the pauses are real)
#   bench/run.sh --quick    the same code paths on the small test release in about a minute
#   bench/run.sh --only station|page   one figure alone
# Installs what is missing, builds in its own folder, prints one table; exits 1
# when a target is missed (never with --quick), 2 when it could not measure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
exec python3 "$root/bench/zr90_bench.py" "$@"
