#!/usr/bin/env bash
# The upgrade page end to end: builds the page with the small test release
# (Emscripten), then runs it in headless Chromium.
# - Against the ZR90 simulated inside the page (?simulated), with no bridge,
#   no pseudo-terminal and no Python (page_simulated_test.mjs): a complete
#   upgrade of each protocol generation, a refused authentication, a failed
#   SPI erase, a cable pulled inside Phase-2, a device already up to date,
#   and the page without the setting (no simulated port offered).
# - Against zr90-sim through web/bridge/bridge.py, where the bridge or the
#   real simulator adds something: a complete generation-2 upgrade (the
#   simulator's dump equals the release, its wire transcript, the BootLoader
#   countdown read twice), a decline started with the page's buttons and
#   the engineering setting, a granted port with no device; and, from
#   Python's plain static server, a page with no port granted (no Start) and
#   a page framed by another site (no run; the bridge's page is not even
#   shown). Each run's page texts, status line, screenshots, downloaded
#   Log.txt and device dump are checked (check_page_run.py).
# For the runs that end with a key press, the console program runs the same
# scenario against zr90-sim and the page's Log.txt must equal its log with
# CR LF line ends.
#
# Usage: tests/web/run_page_tests.sh [--build-only] [NATIVE_BUILD_DIR]   (default: build)
#   --build-only: the page's build alone (the test command makes it while
#   other stages run).
# Needs em++, chromium, node and web/node_modules (scripts/setup.sh --web).
# Leaves everything under build-web-test/page-runs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_only=0
[ "${1:-}" = --build-only ] && { build_only=1; shift; }
native=$(cd "${1:-$root/build}" && pwd)
build="$root/build-web-test"
release="$root/images/test_release"
work="$build/page-runs"

for tool in em++ emcmake chromium node; do
  command -v "$tool" >/dev/null || { echo "run_page_tests: $tool is missing (scripts/setup.sh --web)" >&2; exit 1; }
done
[ -d "$root/web/node_modules/playwright-core" ] || (cd "$root/web" && npm ci --no-audit --no-fund --silent)

echo "-- building the page with the test release"
mkdir -p "$build"
if ! { emcmake cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZR90_BUILD_TESTS=OFF -DZR90_WERROR=ON \
         -DZR90_RELEASE_DIR="$release" && cmake --build "$build" -j4; } >"$build/build.log" 2>&1; then
  tail -n 30 "$build/build.log" >&2
  exit 1
fi
[ "$build_only" = 0 ] || exit 0

rm -rf "$work"
mkdir -p "$work"
device=(--software 3.3 --bootloader 1.3 --serial 0012ABCD --spi-erase-ms 300 --boot-erase-ms 200)

# page SCENARIO KEYS END [run_page.mjs options...] [--fault ...|--gone-after N]
page() {
  local scenario=$1 keys=$2 end=$3 page_options=() sim_options=()
  shift 3
  while [ $# -gt 0 ]; do
    case "$1" in
      --missing-port | --buttons | --plain-server | --no-device | --framed | --countdown) page_options+=("$1"); shift ;;
      --access-code) page_options+=("$1" "$2"); shift 2 ;;
      *) sim_options+=("$1"); shift ;;
    esac
  done
  node "$root/tests/web/run_page.mjs" --page "$build/page" --sim "$native/sim/zr90-sim" \
    --work "$work/$scenario" --keys "$keys" --end "$end" --timeout 300 "${page_options[@]}" \
    -- "${device[@]}" "${sim_options[@]}" >"$work/$scenario.out" 2>&1
}

# console SCENARIO KEYS [--missing-port] [zr90-sim options...]: the console
# program on its own simulator; the end of its input answers the final key
# press. --missing-port: a port that does not exist is tried first, as on the
# page.
console() {
  local scenario=$1 keys=$2 dir="$work/$1/console" ports=()
  shift 2
  mkdir -p "$dir"
  if [ "${1:-}" = --missing-port ]; then
    ports=(--port "$dir/no-such-terminal")
    shift
  fi
  "$native/sim/zr90-sim" "${device[@]}" "$@" >"$dir/sim.out" 2>/dev/null &
  local sim=$!
  for _ in $(seq 200); do [ -s "$dir/sim.out" ] && break; sleep 0.05; done
  (cd "$dir" && printf '%s' "$keys" | LC_ALL=C timeout 300 "$native/tests/zr90-upgrade-testrelease" \
    "${ports[@]}" --port "$(head -n 1 sim.out)" >console.txt 2>&1) || true
  kill -TERM "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}

# Chromium and the simulators share the machine with other work: the page
# runs go in two waves, each run with its console twin.
echo "-- the page's runs (and the console program's for the runs that end with a key press)"
wave() {
  local pids=() pid
  for job in "$@"; do eval "$job" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
}
wave "page full kbd:Y,btn:13 complete --missing-port --countdown" \
     "console full Y --missing-port" \
     "page decline btn:78,kbd:Enter declined --access-code 0073 --buttons" \
     "console decline N" \
     "page noport '' no-port --plain-server" \
     "page nodevice '' no-device --no-device" \
     "page framed '' framed --framed" \
     "console refused y --fault final-status=EE" \
     "console up-to-date '' --software 99.0 --bootloader 99.0"
# The devices simulated inside the page, as its list names them.
node "$root/tests/web/page_simulated_test.mjs" --page "$build/page" --work "$work/simulated" \
  --console-logs "$work" | tee "$work/simulated.out"
grep -q '^FAIL' "$work/simulated.out" && failed_simulated=1 || failed_simulated=0

failed=$failed_simulated
for scenario in full decline nodevice noport framed; do
  native_log=()
  [ -f "$work/$scenario/console/Log.txt" ] && native_log=("$work/$scenario/console/Log.txt")
  case "$scenario" in nodevice | noport | framed) ;; *)
    [ ${#native_log[@]} -eq 1 ] || { echo "FAIL $scenario: the console program left no log"; failed=1; } ;;
  esac
  if python3 "$root/tests/web/check_page_run.py" "$scenario" "$work/$scenario" "$release" "${native_log[@]}"; then
    echo "page $scenario ok"
  else
    failed=1
    sed 's/^/  /' "$work/$scenario.out" >&2
  fi
done
exit $failed
