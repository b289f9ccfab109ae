#!/usr/bin/env bash
# A failed phase with the real binary: the device refuses the App's third
# status, the tool echoes it, prints ErrorCode_16 and the phase error line,
# sends BYTE_FAIL and then waits without end holding the port; the test ends
# the process. The log is complete at that point.
source "$(dirname "$0")/lib.sh"

start_sim --software 3.3 --bootloader 1.3 --spi-erase-ms 300 --fault app-status=3:EE
start_tool_background "$BUILD/tests/zr90-upgrade-testrelease" "Y"
wait_for_log ",Updata2 Error" 120
sleep 1
kill -0 "$TOOL_PID" 2>/dev/null || fail "the tool did not stay in its endless wait"
kill -TERM "$TOOL_PID"; wait "$TOOL_PID" 2>/dev/null || true; TOOL_PID=""
stop_sim

python3 - "$WORK/run/Log.txt" <<'PY' || fail "the log does not end with ErrorCode_16 and the phase error line"
import sys
log = open(sys.argv[1], 'rb').read()
tail = "ErrorCode_16\n 升級失敗! 請重開ZR90與升級軟體, 重新執行升級流程,Updata2 Error\n".encode('cp950')
assert log.endswith(tail), log[-120:]
PY
expect_summary "outcome phase-failed"
expect_summary "failed-phase 2"
[ "$(tool_bytes | awk '{print $(NF-1), $NF}')" = "EE EE" ] || fail "last bytes: $(tool_bytes | tail -c 30)"
grep -q "^framing.*marker3" "$WORK/received/summary.txt" && fail "Phase-3 marker sent"
echo "failed phase ok"
