#!/usr/bin/env bash
# The upgrade page with no device: builds the page (Emscripten) and the
# simulated ZR90, starts the simulator on a pseudo-terminal and serves the
# page on localhost through web/bridge/bridge.py, whose stand-in navigator.serial
# reaches the simulator. Open the address it prints in Chrome or Edge, press
# Connect, then Start (or add ?autostart to the address). Ctrl-C ends it.
#
# Usage: scripts/web-demo.sh [--listen HOST:PORT] [-- zr90-sim options]
#   default listen address 127.0.0.1:8090; default device: software 3.3,
#   BootLoader 1.3 (all three phases run, protocol generation 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

listen=127.0.0.1:8090
sim_options=(--software 3.3 --bootloader 1.3 --serial 0012ABCD)
while [ $# -gt 0 ]; do
  case "$1" in
    --listen) listen=$2; shift 2 ;;
    --) shift; sim_options=("$@"); break ;;
    *) echo "usage: scripts/web-demo.sh [--listen HOST:PORT] [-- zr90-sim options]" >&2; exit 2 ;;
  esac
done

scripts/setup.sh --web
echo "== building the simulated ZR90"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR90_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)" --target zr90-sim >/dev/null
echo "== building the page"
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DZR90_BUILD_TESTS=OFF -DZR90_WERROR=ON >/dev/null 2>&1
cmake --build build-web -j"$(nproc)" >/dev/null

work=$(mktemp -d)
pids=()
# The simulator's dump and transcript go with the demo: a full run leaves
# tens of megabytes there.
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT
build/sim/zr90-sim "${sim_options[@]}" --dump "$work/received" --transcript "$work/wire.txt" >"$work/sim.out" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
port=$(head -n 1 "$work/sim.out")
echo "Simulated ZR90 on $port (wire transcript: $work/wire.txt; what it received: $work/received)"
python3 web/bridge/bridge.py --root build-web/page --listen "$listen" --port "zr90=$port" &
pids+=($!)
echo "Serving the page (the folder build-web/page) with the bridge; Ctrl-C ends."
echo "The ZR90 simulated inside the page itself needs no bridge: http://127.0.0.1:${listen##*:}/?simulated"
wait "${pids[@]}"
