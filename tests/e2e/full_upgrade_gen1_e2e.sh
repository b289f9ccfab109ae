#!/usr/bin/env bash
# A full upgrade of the carried release in protocol generation 1 with the
# real binary (one-byte sums, no confirmations, no closing sum).
source "$(dirname "$0")/lib.sh"

start_sim --software 3.3 --bootloader 1.2 --spi-erase-ms 300 --boot-erase-ms 200
run_tool "$BUILD/zr90-upgrade" "y"
stop_sim

[ "$TOOL_RC" = 0 ] || fail "exit status $TOOL_RC"
expect_summary "outcome completed"
expect_summary "generation 1"
expect_summary "boot-sum-asked no"
expect_release_delivered "$SRC/images/release"
expect_console_matches_log
echo "full upgrade (generation 1) ok"
