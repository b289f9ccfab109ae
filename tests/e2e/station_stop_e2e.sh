#!/usr/bin/env bash
# A service manager's stop and a hang-up end the station as a first Ctrl-C
# does: no new runs, the runs going finish their devices, then the tally and
# the exit status; no run is left behind when the station has gone.
#   SIGTERM (a service manager's stop of the station's main process) with
#   two runs going: both devices complete.
#   SIGHUP (the terminal closed) with one run going: it completes.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/station_lib.sh"

# stop_with SIGNAL STATION-OPTIONS... -- PORTS...: plugs a device needing
# only its software into each port, sends SIGNAL once every run has started,
# and checks the station's end.
stop_with() {
  local signal=$1
  shift
  : >"$console"
  start_station "$@"
  local ports=() port
  for port in "$@"; do case $port in "$PORTS"/*) ports+=("${port##*/}") ;; esac; done
  for port in "${ports[@]}"; do
    plug "$signal-$port" "$port" --serial "000000${#port}F" --software 3.3 --bootloader 1.4 --exit-when-done
  done
  wait_for_count ": new port, run started" "${#ports[@]}" 10
  local runs
  runs=$(pgrep -P "$STATION_PID" | tr '\n' ' ')
  [ "$(wc -w <<<"$runs")" = "${#ports[@]}" ] || fail "$signal: runs going: '$runs'"
  kill "-$signal" "$STATION_PID"
  wait_for_line "^Stopping: no new runs; waiting for ${#ports[@]} run\(s\) in progress: " 5
  for port in "${ports[@]}"; do grep -qE "^Stopping: .*[:,] $port[ ,]" "$console" || fail "$signal: $port not named"; done
  station_ended 120
  [ "$STATION_RC" = 0 ] || { cat "$console" >&2; fail "$signal: exit status $STATION_RC, expected 0"; }
  for pid in $runs; do kill -0 "$pid" 2>/dev/null && fail "$signal: run $pid outlived the station"; done
  for port in "${ports[@]}"; do
    grep -qE "^$port: ZR-[0-9A-F]{8}, software 3.3 -> 3.4, BootLoader 1.4 -> 1.4: complete \(status 0," "$console" ||
      fail "$signal: $port's line"
    grep -qxF "outcome completed" "$WORK/$signal-$port/received/summary.txt" || fail "$signal: $port's device"
  done
  [ "$(tail -n 1 "$console")" = \
    "Station stopped. Tally: ${#ports[@]} complete, 0 up to date, 0 failed, 0 refused; ${#ports[@]} unit(s): ${#ports[@]} complete, 0 up to date, 0 failed, 0 refused" ] ||
    fail "$signal: final tally: $(tail -n 1 "$console")"
}

stop_with TERM --port "$PORTS/zr1" --port "$PORTS/zr22"
stop_with HUP --port "$PORTS/zr3"
echo "station stop ok"
