# Shared pieces of the end-to-end tests: the real zr90-upgrade against
# zr90-sim over a real pseudo-terminal, in a scratch working folder.
set -euo pipefail

BUILD=${ZR90_BUILD_DIR:?set ZR90_BUILD_DIR to the build folder}
SRC=${ZR90_SOURCE_DIR:?set ZR90_SOURCE_DIR to the source folder}
WORK=$(mktemp -d)
SIM_PID=""
TOOL_PID=""
MORE_SIM_PIDS=()

cleanup() {
  [ -n "$TOOL_PID" ] && kill -KILL "$TOOL_PID" 2>/dev/null || true
  [ -n "$SIM_PID" ] && kill -TERM "$SIM_PID" 2>/dev/null || true
  for pid in "${MORE_SIM_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in console.txt Log.txt; do
    [ -f "$WORK/run/$f" ] && { echo "--- $f (last lines)" >&2; tail -n 15 "$WORK/run/$f" >&2; }
  done
  exit 1
}

# start_sim_as [command prefix...] -- [zr90-sim options...]: serves the
# device, run through the prefix (e.g. as another user); sets PORT and
# SIM_PID. Each simulator names its port in a file of its own: the redirection
# happens in the background job, so a reused file could still show the port
# of the simulator before, which is gone.
SIM_COUNT=0
start_sim_as() {
  local prefix=()
  while [ "$1" != -- ]; do prefix+=("$1"); shift; done
  shift
  SIM_COUNT=$((SIM_COUNT + 1))
  local out="$WORK/sim$SIM_COUNT.out"
  "${prefix[@]}" "$BUILD/sim/zr90-sim" "$@" >"$out" 2>"$WORK/sim$SIM_COUNT.err" &
  SIM_PID=$!
  for _ in $(seq 200); do [ -s "$out" ] && break; sleep 0.05; done
  PORT=$(head -n 1 "$out" 2>/dev/null || true)
  [ -n "$PORT" ] && [ -e "$PORT" ] || fail "zr90-sim did not report a port"
}

# start_sim [zr90-sim options...]: serves the device, with the wire transcript
# in wire.txt and what it received in received/ (emptied first, so that no
# check reads an earlier device's dump).
start_sim() {
  rm -rf "$WORK/received"
  start_sim_as -- --transcript "$WORK/wire.txt" --dump "$WORK/received" "$@"
}

# start_sim_in DIR [zr90-sim options...]: one of several devices, with its
# own files in DIR (transcript, dump in DIR/received, its own sim.out); sets
# PORT and SIM_PID.
start_sim_in() {
  local dir=$1
  shift
  mkdir -p "$dir"
  "$BUILD/sim/zr90-sim" --transcript "$dir/wire.txt" --dump "$dir/received" "$@" \
    >"$dir/sim.out" 2>"$dir/sim.err" &
  SIM_PID=$!
  MORE_SIM_PIDS+=("$SIM_PID")
  for _ in $(seq 200); do [ -s "$dir/sim.out" ] && break; sleep 0.05; done
  PORT=$(head -n 1 "$dir/sim.out")
  [ -e "$PORT" ] || fail "zr90-sim in $dir did not report a port"
}

# stop_sim: ends the device and waits for its dump.
stop_sim() {
  kill -TERM "$SIM_PID" 2>/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=""
}

# run_tool BINARY KEYS [tool options...]: runs the tool to its end in
# $WORK/run with KEYS on standard input (no terminal: the end of input
# answers the final key press). Sets TOOL_RC.
run_tool() {
  local binary=$1 keys=$2
  shift 2
  mkdir -p "$WORK/run"
  set +e
  (cd "$WORK/run" && printf '%s' "$keys" | LC_ALL=C timeout 900 "$binary" --port "$PORT" "$@" \
    >console.txt 2>stderr.txt)
  TOOL_RC=$?
  set -e
}

# timed_batch_run BINARY SECONDS [tool options...]: a batch run that answers
# Y, in $WORK/run with nothing on standard input; SECONDS only bounds a run
# that hangs. Sets TOOL_RC and TAKEN (the seconds the run took).
timed_batch_run() {
  local binary=$1 limit=$2 started=$SECONDS
  shift 2
  set +e
  (cd "$WORK/run" && LC_ALL=C timeout "$limit" "$binary" --batch --yes --port "$PORT" "$@" \
    </dev/null >console.txt 2>stderr.txt)
  TOOL_RC=$?
  set -e
  TAKEN=$((SECONDS - started))
}

# start_tool_background BINARY KEYS: for runs that end in the endless wait.
start_tool_background() {
  local binary=$1 keys=$2
  mkdir -p "$WORK/run"
  printf '%s' "$keys" >"$WORK/keys.txt"
  # exec, with no pipeline in between, so that TOOL_PID is the tool itself.
  (cd "$WORK/run" && LC_ALL=C exec "$binary" --port "$PORT" <"$WORK/keys.txt" >console.txt 2>stderr.txt) &
  TOOL_PID=$!
}

# wait_for_log TEXT SECONDS: waits until Log.txt holds TEXT.
wait_for_log() {
  local text=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    grep -qF -- "$text" "$WORK/run/Log.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "Log.txt never showed: $text"
}

expect_same_file() {
  cmp -s "$1" "$2" || fail "$3: $1 differs from $2"
}

expect_summary() {
  grep -qxF -- "$1" "$WORK/received/summary.txt" || fail "device summary lacks '$1'"
}

# The tool sent these bytes (hex, spaced) in this order somewhere on the wire.
tool_bytes() {
  awk '$2 == ">" { printf "%s ", $3 }' "$WORK/wire.txt"
}

expect_tool_bytes_contain() {
  tool_bytes | grep -qF -- "$1" || fail "the tool never sent $1"
}

# Everything the tool printed on the console, minus the texts that are
# console-only by design, equals its run log.
expect_console_matches_log() {
  python3 - "$WORK/run/console.txt" "$WORK/run/Log.txt" "$@" <<'PY' || fail "console and Log.txt differ"
import sys
console = open(sys.argv[1], 'rb').read()
log = open(sys.argv[2], 'rb').read()
for extra in sys.argv[3:]:
    console = console.replace(extra.encode('latin-1').decode('unicode_escape').encode('latin-1'), b'', 1)
if console != log:
    print("console:", console[-300:], "\nlog:", log[-300:], file=sys.stderr)
    sys.exit(1)
PY
}

expect_release_delivered() {
  local release=$1
  expect_same_file "$WORK/received/section1.bin" "$release/config_block.bin" "ConfigBlock"
  expect_same_file "$WORK/received/section3.bin" "$release/image_section.bin" "image section"
  expect_same_file "$WORK/received/app.bin" "$release/app.bin" "App"
  expect_same_file "$WORK/received/bootloader.bin" "$release/bootloader.bin" "BootLoader"
  [ ! -s "$WORK/received/section2.bin" ] || fail "section 2 carried data"
}

# start_batch_scenarios [OPTION...]: for each NAME of SIM_ARGS, a simulator
# in DIR=$WORK/NAME with SIM_ARGS[NAME] and a batch run in DIR/run that reads
# KEYS[NAME] and adds EXTRA[NAME]; and a batch run on a port that does not
# exist in $WORK/nodevice/run. Every run also gets the OPTIONs; its process
# id goes into PIDS by name. SIM_ARGS, KEYS, EXTRA and PIDS are the caller's.
start_batch_scenarios() {
  local name
  for name in "${!SIM_ARGS[@]}"; do
    # shellcheck disable=SC2086
    start_sim_in "$WORK/$name" ${SIM_ARGS[$name]}
    mkdir -p "$WORK/$name/run"
    printf '%s' "${KEYS[$name]}" >"$WORK/$name/keys.txt"
    # shellcheck disable=SC2086
    (cd "$WORK/$name/run" && LC_ALL=C exec timeout 300 "$TOOL" --batch ${EXTRA[$name]:-} --port "$PORT" "$@" \
      <"$WORK/$name/keys.txt" >console.txt 2>stderr.txt) &
    PIDS[$name]=$!
  done
  mkdir -p "$WORK/nodevice/run"
  (cd "$WORK/nodevice/run" && LC_ALL=C exec timeout 300 "$TOOL" --batch --port "$WORK/no-such-port" "$@" \
    </dev/null >console.txt 2>stderr.txt) &
  PIDS[nodevice]=$!
}

# sigterm_at_question DIR [OPTION...]: a batch run in DIR/run against the
# simulator started in DIR waits at its question for standard input (a FIFO
# held open), gets SIGTERM there and must exit with 143.
sigterm_at_question() {
  local dir=$1; shift
  mkdir -p "$dir/run"
  mkfifo "$dir/keys"
  (cd "$dir/run" && LC_ALL=C exec "$TOOL" --batch --port "$PORT" "$@" <"$dir/keys" >console.txt 2>&1) &
  TOOL_PID=$!
  exec 3>"$dir/keys"
  # The question of the test release's Chinese texts reads "... Y , ... N".
  for _ in $(seq 150); do grep -qF " Y , " "$dir/run/Log.txt" 2>/dev/null && break; sleep 0.1; done
  grep -qF " Y , " "$dir/run/Log.txt" || fail "the interrupted run never asked"
  kill -TERM "$TOOL_PID"
  local rc=0
  wait "$TOOL_PID" || rc=$?
  TOOL_PID=""
  exec 3>&-
  [ "$rc" = 143 ] || fail "SIGTERM at the question: exit status $rc"
}
