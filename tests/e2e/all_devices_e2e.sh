#!/usr/bin/env bash
# --all-devices over four simulated devices at once: one fails a phase, one
# vanishes in the middle of the SPI phase, two complete. The survey shows
# all four, one question is asked for all, each device gets its own log, the
# two good devices receive the release whatever the others do, and the
# summary and the exit status (the highest, 1) say how each ended. A port
# named twice is run once.
source "$(dirname "$0")/lib.sh"

TOOL="$BUILD/tests/zr90-upgrade-testrelease"
RELEASE="$SRC/images/test_release"
declare -A SIM_ARGS=(
  [good1]="--serial 000000A1"
  [good2]="--serial 000000A2"
  [fails]="--serial 000000F1 --fault app-status=2:EE"
  [vanishes]="--serial 000000D1 --gone-after 300"
)
declare -A PORT_OF
ports=()
for name in good1 good2 fails vanishes; do
  # shellcheck disable=SC2086
  start_sim_in "$WORK/$name" --software 3.3 --bootloader 1.4 --exit-when-done ${SIM_ARGS[$name]}
  PORT_OF[$name]=$PORT
  ports+=(--port "$PORT")
done

mkdir -p "$WORK/run"
set +e
(cd "$WORK/run" && printf 'y' | LC_ALL=C timeout 600 "$TOOL" --all-devices "${ports[@]}" >console.txt 2>stderr.txt)
rc=$?
set -e
wait "${MORE_SIM_PIDS[@]}" 2>/dev/null || true
MORE_SIM_PIDS=()
console="$WORK/run/console.txt"
[ "$rc" = 1 ] || { cat "$console" >&2; fail "exit status $rc, expected 1"; }

tag() { local p=${1#/dev/}; echo "${p//\//_}"; }
for name in good1 good2 fails vanishes; do
  port=${PORT_OF[$name]}
  serial=$(grep -o 'ZR-000000[A-F0-9]*' <<<"$(grep -F "$port: ZR-" "$console" | head -n 1)")
  grep -qxF "$port: $serial, software 3.3, BootLoader 1.4: needs software" "$console" ||
    fail "$name: no survey line"
  log="$WORK/run/Log-$(tag "$port").txt"
  [ -s "$log" ] || fail "$name: no log $log"
  case $name in
    good*) status=0; grep -qxF "outcome completed" "$WORK/$name/received/summary.txt" || fail "$name: not completed"
           expect_same_file "$WORK/$name/received/app.bin" "$RELEASE/app.bin" "$name App"
           expect_same_file "$WORK/$name/received/section3.bin" "$RELEASE/image_section.bin" "$name image" ;;
    fails) status=1; tail -c 20 "$log" | grep -qF ",Updata2 Error" || fail "fails: log ending" ;;
    vanishes) status=1; tail -c 20 "$log" | grep -qF ",Updata1 Error" || fail "vanishes: log ending" ;;
  esac
  grep -qF "$port: $serial: ended with $status," "$console" || fail "$name: no ending line with status $status"
  grep -qE "^$port +$serial +$status +" "$console" || fail "$name: no summary row with status $status"
done
[ "$(grep -cF " Y , " "$console")" = 1 ] || fail "the question was not asked exactly once"
[ ! -e "$WORK/run/Log.txt" ] || fail "a shared Log.txt was written"

# One port named twice: one run on it, one log, and no second run that
# finds the port in use.
start_sim_in "$WORK/twice" --software 3.3 --bootloader 1.4 --exit-when-done --serial 000000B1
mkdir -p "$WORK/twice-run"
set +e
(cd "$WORK/twice-run" && LC_ALL=C timeout 300 "$TOOL" --all-devices --yes --port "$PORT" --port "$PORT" \
  </dev/null >console.txt 2>stderr.txt)
rc=$?
set -e
wait "${MORE_SIM_PIDS[@]}" 2>/dev/null || true
MORE_SIM_PIDS=()
[ "$rc" = 0 ] || { cat "$WORK/twice-run/console.txt" >&2; fail "a port named twice: exit status $rc"; }
grep -qF "Searching 1 port(s)" "$WORK/twice-run/console.txt" || fail "a port named twice was searched twice"
[ "$(grep -cF "ended with" "$WORK/twice-run/console.txt")" = 1 ] || fail "a port named twice: not one ending line"
! grep -qF "in use" "$WORK/twice-run/console.txt" "$WORK/twice-run/"Log-*.txt || fail "a port named twice: a run found it in use"
grep -qxF "outcome completed" "$WORK/twice/received/summary.txt" || fail "a port named twice: not completed"

# Nothing to search: a usage error.
set +e
"$TOOL" --all-devices --port "" </dev/null >/dev/null 2>"$WORK/empty.err"
rc=$?
set -e
[ "$rc" = 2 ] || fail "--all-devices with an empty --port: exit status $rc"
echo "all devices ok"
