#!/usr/bin/env bash
# A full upgrade of the carried release in protocol generation 2 with the
# real binary: every image byte-exact on the device, the framing bytes, the
# closing texts, exit status 0. Takes about two minutes: the protocol's
# pauses and the BootLoader wait are real.
source "$(dirname "$0")/lib.sh"

start_sim --software 3.3 --bootloader 1.3 --spi-erase-ms 300 --boot-erase-ms 200
run_tool "$BUILD/zr90-upgrade" "Y"
stop_sim

[ "$TOOL_RC" = 0 ] || fail "exit status $TOOL_RC"
expect_summary "outcome completed"
expect_summary "generation 2"
expect_summary "framing marker1=F1 closing1=FD marker2=F2 closing2=FD marker3=F3 closing3=FD"
expect_summary "boot-sum-asked yes"
expect_release_delivered "$SRC/images/release"
expect_console_matches_log
tail -n 1 "$WORK/run/Log.txt" | grep -qxF "After completion,press any key to close the upgrade software." \
  || fail "closing text missing"
echo "full upgrade (generation 2) ok"
