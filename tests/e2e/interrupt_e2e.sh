#!/usr/bin/env bash
# Ctrl-C at each stage of a run on a real terminal (the port search, the
# question, the transfer, the endless wait after an error, the final key
# press): the tool ends at once and the terminal gets its settings back.
source "$(dirname "$0")/lib.sh"

python3 "$SRC/tests/e2e/interrupt_check.py" "$BUILD" "$WORK" || fail "Ctrl-C left a stage badly"
