#!/usr/bin/env bash
# The tool on a real terminal: it sleeps while it searches a silent port, in
# the search-failure screen and in the endless wait after a failed phase, and
# "Y" typed without Enter starts the upgrade.
source "$(dirname "$0")/lib.sh"

python3 "$SRC/tests/e2e/waits_on_terminal.py" "$BUILD" "$WORK" || fail "a wait on the terminal went wrong"
