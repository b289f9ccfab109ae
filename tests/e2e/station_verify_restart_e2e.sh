#!/usr/bin/env bash
# A unit that restarts after its upgrade, at a station that reads each unit
# back (--verify): its port goes away for 3 s as its session completes and
# comes back under the same name. The station upgrades it once, reads it back
# once it answers again (its line "complete, verified"), writes one record,
# and does not take the port that came back for a new unit: no second flash.
# Then a service manager's stop ends the station cleanly.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/station_lib.sh"

report="$WORK/run/runs.jsonl"
start_station --port "$PORTS/zr1" --verify --report "$report"
plug R1 zr1 --serial 000000E1 --software 3.3 --bootloader 1.4 --restart-ms 3000

wait_for_line "^zr1: ZR-000000E1, software 3.3 -> 3.4, BootLoader 1.4 -> 1.4: complete, verified \(status 0," 60
# Its port went away and came back while its run read it back, and stays:
# the station looks at its ports four times a second; give it time to err.
sleep 2
[ "$(grep -c "^zr1: new port, run started" "$console")" = 1 ] || { cat "$console" >&2; fail "more than one run"; }
[ "$(grep -c ": complete, verified" "$console")" = 1 ] || fail "not exactly one verified line"
grep -q "already upgraded" "$console" && fail "the unit that came back was read back as a new arrival"

kill -TERM "$STATION_PID"
station_ended 30
[ "$STATION_RC" = 0 ] || { cat "$console" >&2; fail "exit status $STATION_RC, expected 0"; }
[ "$(tail -n 1 "$console")" = \
  "Station stopped. Tally: 1 complete, 0 up to date, 0 failed, 0 refused; 1 unit(s): 1 complete, 0 up to date, 0 failed, 0 refused" ] ||
  fail "final tally: $(tail -n 1 "$console")"

# One record: complete, verified by the read-back, the versions after as read.
[ "$(wc -l <"$report")" = 1 ] || { cat "$report" >&2; fail "$(wc -l <"$report") records, expected 1"; }
grep -qF '"outcome":"complete"' "$report" || fail "the record's outcome: $(cat "$report")"
grep -qF '"result":"verified"' "$report" || fail "the record's read-back: $(cat "$report")"
grep -qF '"software_after":"3.4"' "$report" || fail "the record's software after: $(cat "$report")"

# The device: one upgrade session, which completed, then one read-back
# session declined; one restart; the images it received once.
kill -TERM "$SIM_PID"
wait "$SIM_PID" 2>/dev/null || true
summary="$WORK/R1/received/summary.txt"
[ -f "$summary" ] || fail "no dump from the device"
[ "$(grep -c "decision: yes" "$summary")" = 1 ] || { cat "$summary" >&2; fail "not exactly one upgrade session"; }
[ "$(grep -cE "session [0-9]+ ends: completed" "$summary")" = 1 ] || { cat "$summary" >&2; fail "not one completed session"; }
[ "$(grep -cE "session [0-9]+ ends: " "$summary")" = 2 ] || { cat "$summary" >&2; fail "not two sessions"; }
grep -qxF "outcome decision-no" "$summary" || { cat "$summary" >&2; fail "the last session is not the read-back's"; }
[ "$(grep -c "restarts: port gone for 3000 ms" "$summary")" = 1 ] || { cat "$summary" >&2; fail "not one restart"; }
echo "station verify restart ok"
