# What the --station end-to-end tests share: simulated devices plugged into
# ports that come and go, and a station started in the background whose
# console is read as it runs. Sourced after lib.sh.

TOOL="$BUILD/tests/zr90-upgrade-testrelease"
PORTS="$WORK/ports"
mkdir -p "$PORTS" "$WORK/run"
console="$WORK/run/console.txt"
STATION_PID=""

# plug NAME PORT [zr90-sim options...]: a device on PORT; sets SIM_PID.
plug() {
  local name=$1 port=$2
  shift 2
  mkdir -p "$WORK/$name"
  "$BUILD/sim/zr90-sim" --dump "$WORK/$name/received" --link "$PORTS/$port" "$@" \
    >"$WORK/$name/sim.out" 2>"$WORK/$name/sim.err" &
  SIM_PID=$!
  MORE_SIM_PIDS+=("$SIM_PID")
  for _ in $(seq 100); do [ -L "$PORTS/$port" ] && return 0; sleep 0.05; done
  fail "$name: no port $port"
}

# unplugged PORT SECONDS: waits until the simulator on PORT has ended, then
# leaves the port away for a second, as a cable being changed does (the
# station looks at its ports four times a second).
unplugged() {
  for _ in $(seq $(($2 * 10))); do
    [ -e "$PORTS/$1" ] || { sleep 1; return 0; }
    sleep 0.1
  done
  fail "$1 never went away"
}

# wait_for_line REGEX SECONDS: waits until the station printed a matching line.
wait_for_line() {
  for _ in $(seq $(($2 * 10))); do grep -qE -- "$1" "$console" && return 0; sleep 0.1; done
  fail "the station never printed: $1"
}

# wait_for_count REGEX COUNT SECONDS: waits until COUNT lines match.
wait_for_count() {
  for _ in $(seq $(($3 * 10))); do [ "$(grep -cE -- "$1" "$console")" = "$2" ] && return 0; sleep 0.1; done
  fail "the station never printed $2 lines: $1"
}

# station_ended SECONDS: waits for the station to exit; sets STATION_RC.
station_ended() {
  for _ in $(seq $(($1 * 10))); do kill -0 "$STATION_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$STATION_PID" 2>/dev/null && fail "the station did not stop"
  set +e
  wait "$STATION_PID"
  STATION_RC=$?
  set -e
  TOOL_PID=""
}

start_station() {
  (cd "$WORK/run" && LC_ALL=C exec "$TOOL" --station "$@" </dev/null >"$console" 2>"$WORK/run/stderr.txt") &
  STATION_PID=$!
  TOOL_PID=$STATION_PID
  wait_for_line "^Station: watching the given port" 5
}
