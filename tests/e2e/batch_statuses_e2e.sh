#!/usr/bin/env bash
# --batch with the real binary over pseudo-terminals: every ending exits with
# its status and never waits for a key or without end, the log is complete,
# the port is closed. The endings run side by side, each against its own
# zr90-sim. Also: SIGTERM at the question gives 143, --log in another folder
# leaves no Log.txt in the working folder, a --log that names a folder is a
# usage error, and an unknown option prints its error and one line of usage.
source "$(dirname "$0")/lib.sh"

TOOL="$BUILD/tests/zr90-upgrade-testrelease"
RELEASE="$SRC/images/test_release"
# The test release carries software 3.4 and BootLoader 1.4: a device with
# BootLoader 1.4 needs the software only, so no run waits for the device's
# BootLoader update.
declare -A SIM_ARGS=(
  [complete]="--software 3.3 --bootloader 1.4"
  [uptodate]="--software 3.5 --bootloader 1.4"
  [declined]="--software 3.3 --bootloader 1.4"
  [failedphase]="--software 3.3 --bootloader 1.4 --fault app-status=2:EE"
  [pulledcable]="--software 3.3 --bootloader 1.4 --gone-after 300"
  [authrefused]="--software 3.3 --bootloader 1.4 --fault final-status=EE"
)
declare -A KEYS=([complete]="" [uptodate]="" [declined]="N" [failedphase]="y" [pulledcable]="" [authrefused]="y")
declare -A EXTRA=([complete]="--yes" [pulledcable]="--yes")
declare -A EXPECTED=([complete]=0 [uptodate]=0 [declined]=5 [failedphase]=1 [pulledcable]=1 [authrefused]=4
                     [nodevice]=3)
declare -A PIDS

start_batch_scenarios

# Two batch runs in one working folder, each with its own log.
mkdir -p "$WORK/shared"
declare -A SHARED_PIDS
declare -A SERIAL=([first]=0000AA01 [second]=0000AA02)
for name in first second; do
  start_sim_in "$WORK/shared-$name" --software 3.3 --bootloader 1.4 --serial "${SERIAL[$name]}" \
    --exit-when-done
  (cd "$WORK/shared" && LC_ALL=C exec timeout 300 "$TOOL" --batch --yes --port "$PORT" --log "$name.txt" \
    </dev/null >"$name.console" 2>"$name.err") &
  SHARED_PIDS[$name]=$!
done

for name in "${!PIDS[@]}"; do
  set +e
  wait "${PIDS[$name]}"
  rc=$?
  set -e
  [ "$rc" = "${EXPECTED[$name]}" ] || fail "$name: exit status $rc, expected ${EXPECTED[$name]}"
  python3 - "$WORK/$name/run/console.txt" "$WORK/$name/run/Log.txt" <<'PY' || fail "$name: console and Log.txt differ"
import sys
console = open(sys.argv[1], 'rb').read()
for console_only in (b"Legalize Error!!!!!\n", b"Error!!!!"):  # never logged
    console = console.replace(console_only, b"", 1)
sys.exit(0 if console == open(sys.argv[2], 'rb').read() else 1)
PY
done

for name in first second; do
  set +e
  wait "${SHARED_PIDS[$name]}"
  rc=$?
  set -e
  [ "$rc" = 0 ] || fail "shared folder, $name run: exit status $rc"
  cmp -s "$WORK/shared/$name.console" "$WORK/shared/$name.txt" || fail "shared folder: $name.txt differs from its console"
  grep -qF "ZR-${SERIAL[$name]}" "$WORK/shared/$name.txt" || fail "shared folder: $name.txt has another device"
done
[ ! -e "$WORK/shared/Log.txt" ] || fail "shared folder: Log.txt written"

tail_is() {  # tail_is NAME TEXT: the run's log ends with TEXT (a printf format)
  python3 - "$WORK/$1/run/Log.txt" "$2" <<'PY' || fail "$1: the log does not end with $2"
import sys
log = open(sys.argv[1], 'rb').read()
sys.exit(0 if log.endswith(sys.argv[2].encode().decode('unicode_escape').encode('latin-1')) else 1)
PY
}
tail_is failedphase ',Updata2 Error\n'
tail_is pulledcable ',Updata1 Error\n'
grep -qF "ErrorCode_13" "$WORK/pulledcable/run/Log.txt" || fail "pulled cable: no ErrorCode_13"
grep -qF "ErrorCode_12" "$WORK/authrefused/run/Log.txt" || fail "refused authentication: no ErrorCode_12"
# After the failure screen the tool names the port it could not use (the
# test release speaks Chinese, so only the port's name is checked).
python3 - "$WORK/nodevice/run/Log.txt" "$WORK/no-such-port" <<'PY' || fail "nodevice: the log does not end with the screen and a line naming the port"
import sys
lines = open(sys.argv[1], 'rb').read().split(b'\n')
sys.exit(0 if lines[-1] == b'' and lines[-3] == b'=' * 56 and sys.argv[2].encode() in lines[-2] else 1)
PY
grep -qxF "Y" "$WORK/complete/run/Log.txt" || fail "--yes: the answer is not shown as typed"

for name in "${!SIM_ARGS[@]}"; do kill -TERM "${MORE_SIM_PIDS[@]}" 2>/dev/null || true; done
wait "${MORE_SIM_PIDS[@]}" 2>/dev/null || true
MORE_SIM_PIDS=()
expect_same_file "$WORK/complete/received/app.bin" "$RELEASE/app.bin" "App"
expect_same_file "$WORK/complete/received/section3.bin" "$RELEASE/image_section.bin" "image section"
grep -qxF "outcome completed" "$WORK/complete/received/summary.txt" || fail "complete: device not done"
grep -qxF "decision EE" "$WORK/declined/received/summary.txt" || fail "declined: decision byte"
grep -qxF "decision EE" "$WORK/uptodate/received/summary.txt" || fail "up to date: decision byte"

# SIGTERM while the batch run waits at its question for standard input.
start_sim_in "$WORK/interrupted" --software 3.3 --bootloader 1.4
sigterm_at_question "$WORK/interrupted"

# --log in another folder, from a working folder that stays empty.
start_sim_in "$WORK/elsewhere" --software 3.5 --bootloader 1.4
mkdir -p "$WORK/elsewhere/run" "$WORK/logs dir"
set +e
(cd "$WORK/elsewhere/run" && LC_ALL=C timeout 120 "$TOOL" --batch --port "$PORT" --log "$WORK/logs dir/first run.txt" \
  </dev/null >console.txt 2>stderr.txt)
rc=$?
set -e
[ "$rc" = 0 ] || fail "--log elsewhere: exit status $rc"
[ ! -e "$WORK/elsewhere/run/Log.txt" ] || fail "--log elsewhere: Log.txt written in the working folder"
cmp -s "$WORK/elsewhere/run/console.txt" "$WORK/logs dir/first run.txt" || fail "--log elsewhere: log differs"

set +e
"$TOOL" --batch --log "$WORK/logs dir" </dev/null >/dev/null 2>"$WORK/folder.err"
rc=$?
set -e
[ "$rc" = 2 ] || fail "--log naming a folder: exit status $rc"
grep -qF "folder" "$WORK/folder.err" || fail "--log naming a folder: no clear message"

# An unknown option: the error and one line of usage on standard error, not
# the whole help; nothing on standard output.
set +e
"$TOOL" --bogus </dev/null >"$WORK/bogus.out" 2>"$WORK/bogus.err"
rc=$?
set -e
[ "$rc" = 2 ] || fail "unknown option: exit status $rc"
[ ! -s "$WORK/bogus.out" ] || fail "unknown option: standard output not empty"
[ "$(sed -n 1p "$WORK/bogus.err")" = "zr90-upgrade: unknown argument: --bogus" ] ||
  fail "unknown option: first line $(sed -n 1p "$WORK/bogus.err")"
[ "$(wc -l <"$WORK/bogus.err")" = 2 ] && grep -qF -- "--help" "$WORK/bogus.err" ||
  fail "unknown option: not one usage line pointing to --help: $(cat "$WORK/bogus.err")"
echo "batch statuses ok"
