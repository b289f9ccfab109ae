#!/usr/bin/env bash
# The main job: builds the tool and the simulated ZR90, starts the simulated
# device on a pseudo-terminal and runs a full upgrade on it. In a terminal you
# answer Y or N yourself; otherwise the answer is Y.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
scripts/build.sh build >/dev/null

work=$(mktemp -d)
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
# The device reports software 3.3 and BootLoader 1.3, older than the carried
# 3.4 and 1.4, so all three phases run (protocol generation 2).
build/sim/zr90-sim --software 3.3 --bootloader 1.3 --serial 0012ABCD \
  --dump "$work/received" --transcript "$work/wire.txt" >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
port=$(head -n 1 "$work/sim.out")
echo "Simulated ZR90 on $port (wire transcript: $work/wire.txt)"
cd "$work"
if [ -t 0 ]; then
  "$root/build/zr90-upgrade" --port "$port"
else
  printf 'Y' | "$root/build/zr90-upgrade" --port "$port"
fi
echo
echo "Run log: $work/Log.txt; what the device received: $work/received"
