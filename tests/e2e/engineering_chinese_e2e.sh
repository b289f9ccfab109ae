#!/usr/bin/env bash
# The small Chinese test release in engineering mode: the settings file sits
# beside the binary (not in the working folder), section 0 is replaced by the
# single byte 0x01, the banner is on the console only, and the run log holds
# the Big5 bytes of the Chinese texts.
source "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/bin"
cp "$BUILD/tests/zr90-upgrade-testrelease" "$WORK/bin/zr90-upgrade"
printf '[Vantorel]\r\nFactory2=0073\r\n' >"$WORK/bin/Vantorel_ZR90.ini"

start_sim --software 3.3 --bootloader 1.3 --spi-erase-ms 300 --boot-erase-ms 200
run_tool "$WORK/bin/zr90-upgrade" "Y"
stop_sim

[ "$TOOL_RC" = 0 ] || fail "exit status $TOOL_RC"
expect_summary "outcome completed"
expect_summary "section0 00 00 00 01 00 00 00 00 00 data 1"
[ "$(od -An -tx1 "$WORK/received/section0.bin" | tr -d ' \n')" = "01" ] || fail "section 0 substitute"
expect_release_delivered "$SRC/images/test_release"
grep -qF "Start Engineering Mode." "$WORK/run/console.txt" || fail "no engineering banner"
grep -qF "Engineering" "$WORK/run/Log.txt" && fail "the banner reached the log"
python3 - "$WORK/run/Log.txt" <<'PY' || fail "Log.txt does not hold the Big5 texts"
import sys
log = open(sys.argv[1], 'rb').read()
for text in ["搜尋ZR90.\n", "ZR90 序號\t\t: ZR-0012ABCD\n", "開始升級, 請勿拔除USB連接線!!\n"]:
    assert text.encode('cp950') in log, text
PY
banner=$'\n*****************************************************************||\n \t\tWarning !!!\t\t\t\t      \t ||\n*****************************************************************||\nStart Engineering Mode.   \t\t \t\t         ||\nIf  you are not engineer, please restart the software.\t         ||\n*****************************************************************||\n'
expect_console_matches_log " $banner"
echo "engineering mode, Chinese test release ok"
