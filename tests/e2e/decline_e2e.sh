#!/usr/bin/env bash
# The decline path with the real binary: the user answers N, the device
# hears the decision byte and nothing after it, the run ends at its key press
# with exit status 0, and the run log holds the lines shown on the console.
source "$(dirname "$0")/lib.sh"

start_sim --software 3.3 --bootloader 1.3
run_tool "$BUILD/zr90-upgrade" "N"
stop_sim

[ "$TOOL_RC" = 0 ] || fail "exit status $TOOL_RC"
expect_console_matches_log
grep -qF "Press any key" "$WORK/run/Log.txt" && fail "pressAnyKey printed although the BootLoader is needed"
grep -qxF "N" "$WORK/run/Log.txt" || fail "the key was not echoed"
expect_summary "decision EE"
[ "$(tool_bytes | awk '{print $NF}')" = "EE" ] || fail "bytes after the decision: $(tool_bytes | tail -c 40)"
echo "decline path ok"
