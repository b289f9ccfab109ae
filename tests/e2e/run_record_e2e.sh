#!/usr/bin/env bash
# --report with the real binary over pseudo-terminals: every ending of the
# exit-status table, run side by side against their own zr90-sim and all
# appending to one file, gives one whole line with the right outcome and exit
# status, valid against docs/run-record.schema.json (python3-jsonschema); a
# SIGTERM at the question writes the interrupted record; --all-devices gives
# one line per device; a usage error writes none, and a file that cannot be
# opened stops the run before the device is touched.
source "$(dirname "$0")/lib.sh"

TOOL="$BUILD/tests/zr90-upgrade-testrelease"
REPORT="$WORK/records/runs.jsonl"
mkdir -p "$WORK/records"
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3
# The test release carries software 3.4 and BootLoader 1.4.
declare -A SIM_ARGS=(
  [complete]="--software 3.3 --bootloader 1.4"
  [uptodate]="--software 3.5 --bootloader 1.4"
  [declined]="--software 3.3 --bootloader 1.4"
  [failedphase]="--software 3.3 --bootloader 1.4 --fault app-status=2:EE"
  [authrefused]="--software 3.3 --bootloader 1.4 --fault final-status=EE"
)
declare -A KEYS=([complete]="" [uptodate]="" [declined]="N" [failedphase]="y" [authrefused]="y")
declare -A EXTRA=([complete]="--yes")
declare -A PIDS

start_batch_scenarios --report "$REPORT"

# Two devices of one --all-devices run.
mkdir -p "$WORK/bench"
start_sim_in "$WORK/bench-a" --software 3.5 --bootloader 1.4 --serial 0000BE01
PORT_A=$PORT
start_sim_in "$WORK/bench-b" --software 3.5 --bootloader 1.4 --serial 0000BE02
(cd "$WORK/bench" && LC_ALL=C exec timeout 300 "$TOOL" --all-devices --yes --port "$PORT_A" --port "$PORT" \
  --report "$REPORT" </dev/null >console.txt 2>stderr.txt) &
PIDS[bench]=$!

# SIGTERM while a run waits at its question for standard input.
start_sim_in "$WORK/interrupted" --software 3.3 --bootloader 1.4
sigterm_at_question "$WORK/interrupted" --report "$REPORT"

declare -A EXPECTED=([complete]=0 [uptodate]=0 [declined]=5 [failedphase]=1 [authrefused]=4 [nodevice]=3
                     [bench]=0)
for name in "${!PIDS[@]}"; do
  set +e
  wait "${PIDS[$name]}"
  rc=$?
  set -e
  [ "$rc" = "${EXPECTED[$name]}" ] || fail "$name: exit status $rc, expected ${EXPECTED[$name]}"
done

# A usage error starts no run; a file that cannot be opened stops the run
# before any port is opened.
set +e
"$TOOL" --batch --report "$REPORT" --no-such-option </dev/null >/dev/null 2>&1
usage_rc=$?
"$TOOL" --batch --port "$PORT_A" --report "$WORK/no-such-folder/runs.jsonl" </dev/null >/dev/null \
  2>"$WORK/unopened.err"
unopened_rc=$?
set -e
[ "$usage_rc" = 2 ] || fail "usage error: exit status $usage_rc"
[ "$unopened_rc" = 2 ] || fail "a report file that cannot be opened: exit status $unopened_rc"
grep -qF -- "--report" "$WORK/unopened.err" || fail "a report file that cannot be opened: no clear message"

"$PYTHON" "$SRC/tests/check_run_records.py" "$REPORT" --count 9 || fail "records not valid against the schema"
"$PYTHON" - "$REPORT" "$WORK" <<'PY' || fail "records do not match their runs"
import json, sys
records = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
work = sys.argv[2]
def run_of(record):
    log = record["log"] or ""
    return log[len(work) + 1:].split("/")[0] if log.startswith(work + "/") else None
by_run = {}
for record in records:
    by_run.setdefault(run_of(record), []).append(record)
expected = {
    "complete": ("complete", 0), "uptodate": ("up_to_date", 0), "declined": ("declined", 5),
    "failedphase": ("phase_failed", 1), "authrefused": ("refused", 4), "nodevice": ("no_device", 3),
    "interrupted": ("interrupted", 143),
}
faults = []
for name, (outcome, status) in expected.items():
    got = by_run.get(name, [])
    if len(got) != 1 or (got[0]["outcome"], got[0]["exit_status"]) != (outcome, status):
        faults.append(f"{name}: {[(r['outcome'], r['exit_status']) for r in got]}")
bench = by_run.get("bench", [])
if sorted(r["serial"] for r in bench) != ["ZR-0000BE01", "ZR-0000BE02"] or any(r["outcome"] != "up_to_date" for r in bench):
    faults.append(f"--all-devices: {[(r['serial'], r['outcome']) for r in bench]}")
complete = by_run["complete"][0]
if [p["name"] for p in complete["phases"]] != ["spi", "app"] or complete["software_expected"] != "3.4":
    faults.append(f"complete: {complete['phases']} {complete['software_expected']}")
if by_run["failedphase"][0]["phases"][-1]["result"] != "failed":
    faults.append("failed phase: the last phase is not failed")
interrupted = by_run["interrupted"][0]
if interrupted["serial"] != "ZR-0012ABCD" or interrupted["needed"] != ["software"]:
    faults.append(f"interrupted: {interrupted['serial']} {interrupted['needed']}")
if by_run["nodevice"][0]["port"] is not None:
    faults.append("no device: a port is named")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
PY
echo "run records ok"
