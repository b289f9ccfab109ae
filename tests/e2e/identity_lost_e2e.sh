#!/usr/bin/env bash
# A device that falls silent in the middle of its identity reply, and one whose
# cable is pulled right after the echo check, with the real binary: each run
# ends as a refused identity (the read's time-out message, then ErrorCode_2),
# with no version report, no question and no decision byte, and the tool stays
# in its endless wait, holding the port, with the log complete. Each simulator
# keeps its files in a folder of its own.
source "$(dirname "$0")/lib.sh"

TOP=$WORK
finish() { WORK=$TOP; }  # the clean-up removes the top folder
trap 'finish; cleanup' EXIT

# check_refused_identity CASE SECONDS SIM-OPTIONS...
check_refused_identity() {
  local name=$1 seconds=$2
  shift 2
  WORK=$TOP/$name
  mkdir -p "$WORK"
  start_sim --bootloader 1.3 "$@"
  start_tool_background "$BUILD/zr90-upgrade" "Y"
  wait_for_log "ErrorCode_2" "$seconds"
  sleep 0.5
  kill -0 "$TOOL_PID" 2>/dev/null || fail "$name: the tool did not stay in its endless wait"
  if [ -e "$PORT" ]; then
    readlink "/proc/$TOOL_PID"/fd/* | grep -qxF -- "$PORT" || fail "$name: the port was not held in the wait"
  fi
  kill -TERM "$TOOL_PID"; wait "$TOOL_PID" 2>/dev/null || true; TOOL_PID=""
  stop_sim

  tail -c 40 "$WORK/run/Log.txt" | grep -qzF -- $'..ErrorCode_13\nErrorCode_2\n' ||
    fail "$name: the log does not end with the time-out and ErrorCode_2"
  expect_console_matches_log
  [ "$(tool_bytes | wc -w)" = 6 ] || fail "$name: tool bytes $(tool_bytes) (a decision byte was sent)"
  echo "$name ok"
}

# Hello, four echo-check bytes, the status and five identity bytes, then
# nothing: the sixth identity byte runs out the read's 60 s limit.
check_refused_identity silent 90 --fault silent-after-tx=13
# The cable is pulled once the four echoes came in, before the status.
check_refused_identity gone 20 --gone-after 6
