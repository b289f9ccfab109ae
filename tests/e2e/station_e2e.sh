#!/usr/bin/env bash
# --station over three ports that do not exist when it starts: simulated
# devices are plugged in (zr90-sim --link makes the port, and removes it when
# the simulator ends), run, leave and come again with other serial numbers.
#   zr1: A1 completes, leaves; after the stop D1 is plugged in and gets no run.
#   zr2: B1 is refused at the authentication and leaves; B2 fails its App phase.
#   zr3: C1 needs nothing and is left plugged in: no second run; then it
#        leaves and C2 gets all three phases, which take longest: it
#        finishes well after the stop.
# Every line, the phase changes, the log of each run, the tally and the exit
# status (4, the refusal) are checked. Then a second station: a second Ctrl-C interrupts the
# run in progress (exit status 130).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/station_lib.sh"

start_station --port "$PORTS/zr1" --port "$PORTS/zr2" --port "$PORTS/zr3" --log "$WORK/run/line.txt"
plug A1 zr1 --serial 000000A1 --software 3.3 --bootloader 1.4 --exit-when-done
# B1 stays plugged in after its refusal: a device that went away at once
# would be a pulled cable to its run, the refusal lost with the port.
plug B1 zr2 --serial 000000B1 --software 3.3 --bootloader 1.4 --fault final-status=EE
B1_PID=$SIM_PID
plug C1 zr3 --serial 000000C1 --software 3.5 --bootloader 1.4
C1_PID=$SIM_PID

# C1 needs nothing; left plugged in, it is not taken again.
wait_for_line "zr3: ZR-000000C1, software 3.5 -> 3.5, BootLoader 1.4 -> 1.4: up to date \(status 0," 30
sleep 1.5
[ "$(grep -c "zr3: new port" "$console")" = 1 ] || fail "C1 was taken twice"
kill -TERM "$C1_PID"
unplugged zr3 10
plug C2 zr3 --serial 000000C2 --software 3.3 --bootloader 1.2 --exit-when-done

# B1 refused; B2 on the same port fails its App phase.
wait_for_line "zr2: ZR-000000B1, software 3.3 -> 3.3, BootLoader 1.4 -> 1.4: refused by the device \(status 4," 30
kill -TERM "$B1_PID"
unplugged zr2 10
plug B2 zr2 --serial 000000B2 --software 3.3 --bootloader 1.4 --exit-when-done --fault app-status=2:EE

# Stop once C2's run goes: it finishes, a device plugged in now gets no run.
wait_for_count "zr3: new port, run started" 2 10
wait_for_count "zr2: new port, run started" 2 10
kill -INT "$STATION_PID"
wait_for_line "^Stopping: no new runs; waiting for [23] run\(s\) in progress" 5
unplugged zr1 120
plug D1 zr1 --serial 000000D1 --software 3.3 --bootloader 1.4 --exit-when-done
kill -0 "$STATION_PID" 2>/dev/null || fail "the station ended before D1 came"
station_ended 180
kill -TERM "$SIM_PID" 2>/dev/null || true
[ "$STATION_RC" = 4 ] || { cat "$console" >&2; fail "exit status $STATION_RC, expected 4 (the refusal)"; }

grep -qE "zr1: ZR-000000A1, software 3.3 -> 3.4, BootLoader 1.4 -> 1.4: complete \(status 0," "$console" ||
  fail "A1's line"
grep -qE "zr2: ZR-000000B2, software 3.3 -> \?, BootLoader 1.4 -> 1.4: phase failed, upgrade again \(status 1," \
  "$console" || fail "B2's line"
grep -qE "zr3: ZR-000000C2, software 3.3 -> 3.4, BootLoader 1.2 -> 1.4: complete \(status 0," "$console" ||
  fail "C2's line"
[ "$(grep -c ": new port, run started" "$console")" = 5 ] || fail "not exactly five runs (D1 came after the stop)"
[ "$(grep -c "^Tally: " "$console")" = 5 ] || fail "not one tally line per device"
[ "$(tail -n 1 "$console")" = "Station stopped. Tally: 2 complete, 1 up to date, 1 failed, 1 refused; 5 unit(s): 2 complete, 1 up to date, 1 failed, 1 refused" ] ||
  fail "final tally: $(tail -n 1 "$console")"
# Away from a terminal the live view is one line per phase change, each
# before the unit's ending line, and no status block is drawn.
grep -q $'\x1b' "$console" && fail "escape sequences in a file"
previous=0
for line in "zr3: ZR-000000C2, software 3.3, BootLoader 1.2: needs software and BootLoader" \
  "zr3: ZR-000000C2: SPI phase started, do not unplug" "zr3: ZR-000000C2: App phase started, do not unplug" \
  "zr3: ZR-000000C2: BootLoader phase started, do not unplug" \
  "zr3: ZR-000000C2: the unit writes its BootLoader for " "zr3: ZR-000000C2, software 3.3 -> 3.4"; do
  at=$(grep -nF -- "$line" "$console" | head -n 1 | cut -d: -f1)
  [ -n "$at" ] && [ "$at" -gt "$previous" ] || { cat "$console" >&2; fail "not in its place: $line"; }
  previous=$at
done
grep -qxF "zr3: unplugged" "$console" || fail "no line when C1 was unplugged"

for device in A1 C2; do
  grep -qxF "outcome completed" "$WORK/$device/received/summary.txt" || fail "$device did not complete"
  expect_same_file "$WORK/$device/received/app.bin" "$SRC/images/test_release/app.bin" "$device App"
done
expect_same_file "$WORK/C2/received/bootloader.bin" "$SRC/images/test_release/bootloader.bin" "C2 BootLoader"

# Each run its own log, named by the port's short name and the time, ending
# as its run did.
logs=("$WORK"/run/line-zr?-20[0-9][0-9][0-1][0-9][0-3][0-9]T[0-9][0-9][0-9][0-9][0-9][0-9]Z*.txt)
[ "${#logs[@]}" = 5 ] || fail "${#logs[@]} logs, expected 5: ${logs[*]}"
for log in "${logs[@]}"; do
  grep -qF "(log $log)" "$console" || fail "no ending line names $log"
done
grep -lF ",Updata2 Error" "${logs[@]}" >/dev/null || fail "no log ends in B2's App error"

# A second Ctrl-C interrupts the run in progress. E1 never answers its SPI
# erase: once the tool's last bytes are PHASE_SPI and SPI_ERASE (F1 F1), its
# run waits inside the SPI phase, and the software after it is unknown.
: >"$console"
start_station --port "$PORTS/zr1" --log "$WORK/run/second.txt"
plug E1 zr1 --serial 000000E1 --software 3.3 --bootloader 1.4 --exit-when-done \
  --transcript "$WORK/E1/wire.txt" --fault spi-erase-missing
wait_for_line "zr1: new port, run started" 10
for _ in $(seq 300); do
  [ "$(tail -n 2 "$WORK/E1/wire.txt" | awk '{ printf "%s%s ", $2, $3 }')" = ">F1 >F1 " ] && break
  sleep 0.1
done
[ "$(tail -n 2 "$WORK/E1/wire.txt" | awk '{ printf "%s%s ", $2, $3 }')" = ">F1 >F1 " ] ||
  fail "E1's run never waited for its SPI erase"
kill -INT "$STATION_PID"
wait_for_line "^Stopping: no new runs; waiting for 1 run\(s\) in progress" 5
kill -INT "$STATION_PID"
wait_for_line "^Interrupting 1 run\(s\) in progress: zr1\." 5
station_ended 20
[ "$STATION_RC" = 130 ] || { cat "$console" >&2; fail "second station: exit status $STATION_RC, expected 130"; }
grep -qE "zr1: ZR-000000E1, software 3.3 -> \?, BootLoader 1.4 -> 1.4: interrupted \(status 130," "$console" ||
  fail "E1's line"
[ "$(tail -n 1 "$console")" = "Station stopped. Tally: 0 complete, 0 up to date, 1 failed, 0 refused; 1 unit(s): 0 complete, 0 up to date, 1 failed, 0 refused" ] ||
  fail "second station's tally: $(tail -n 1 "$console")"
echo "station ok"
