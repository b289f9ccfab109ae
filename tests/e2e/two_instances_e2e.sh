#!/usr/bin/env bash
# Two tools, one device: while a first zr90-upgrade holds the device's port
# (it waits at its question), a second one started on the same port must not
# put a byte on the line. Its exclusive open fails, it skips the port and
# ends in the search-failure screen; the first one then finishes normally.
# Run as root (the advisory lock keeps root out too) and as an unprivileged
# user (the tty's exclusive mode refuses the second open as well).
source "$(dirname "$0")/lib.sh"

chmod 777 "$WORK"
unprivileged=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# run_pair LABEL [command prefix...]
run_pair() {
  local label=$1
  shift
  local dir="$WORK/$label"
  mkdir -p "$dir/first" "$dir/second"
  chmod -R 777 "$dir"
  start_sim_as "$@" -- --software 3.3 --bootloader 1.3 --transcript "$dir/wire.txt" --dump "$dir/received"
  local port=$PORT

  # The first tool reads its keys from a pipe that stays open, so it holds
  # the port at its question for as long as the test wants.
  mkfifo "$dir/keys"
  chmod 666 "$dir/keys"
  (cd "$dir/first" && LC_ALL=C exec "$@" "$BUILD/zr90-upgrade" --port "$port" <"$dir/keys" >console.txt 2>&1) &
  local first=$!
  exec 3>"$dir/keys"
  for _ in $(seq 100); do grep -qF "Please press 'Y'" "$dir/first/Log.txt" 2>/dev/null && break; sleep 0.1; done
  grep -qF "Please press 'Y'" "$dir/first/Log.txt" || fail "$label: the first tool never asked"
  local before
  before=$(awk '$2 == ">"' "$dir/wire.txt" | wc -l)

  (cd "$dir/second" && LC_ALL=C exec "$@" "$BUILD/zr90-upgrade" --port "$port" </dev/null >console.txt 2>&1) &
  TOOL_PID=$!
  for _ in $(seq 150); do grep -qF "No search to ZR90" "$dir/second/Log.txt" 2>/dev/null && break; sleep 0.1; done
  grep -qF "No search to ZR90" "$dir/second/Log.txt" || fail "$label: the second tool did not give up on the port"
  kill -KILL "$TOOL_PID" 2>/dev/null || true
  wait "$TOOL_PID" 2>/dev/null || true
  TOOL_PID=""
  local after
  after=$(awk '$2 == ">"' "$dir/wire.txt" | wc -l)
  [ "$before" = "$after" ] || fail "$label: the second tool wrote $((after - before)) bytes to the device"

  printf 'n' >&3
  exec 3>&-
  local rc=0
  wait "$first" || rc=$?
  [ "$rc" = 0 ] || fail "$label: the first tool ended with $rc"
  kill -TERM "$SIM_PID" 2>/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=""
  grep -qxF "decision EE" "$dir/received/summary.txt" || fail "$label: the device did not hear the first tool's N"
  grep -qxF "session 1" "$dir/received/summary.txt" || fail "$label: the device saw more than one session"
  # probe, echo-check start, four echoes, the decision: nothing else, from no one
  local bytes
  bytes=$(awk '$2 == ">" { printf "%s ", $3 }' "$dir/wire.txt")
  [ "$(echo "$bytes" | wc -w)" = 7 ] || fail "$label: the device heard $bytes"
  echo "$label: the second tool skipped the held port; the first one finished"
}

run_pair root
run_pair unprivileged "${unprivileged[@]}"
