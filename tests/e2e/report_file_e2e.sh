#!/usr/bin/env bash
# The file of --report with the real binary against zr90-sim, in batch runs:
# - a FIFO, /dev/full, or --log naming the same file (also through a link,
#   also the default Log.txt) are usage errors within seconds, before any
#   byte is sent, and earlier records stay;
# - a link another user owns in a sticky folder everyone may write is not
#   followed, as --report or as --log (needs the right to chown);
# - under a file-size limit the record that does not fit fails whole: the
#   run says so on standard error and ends 2 instead of dying by SIGXFSZ;
# - on a full 64 KiB file system (needs the right to mount a tmpfs) the
#   record fails whole the same way and leaves no torn line.
source "$(dirname "$0")/lib.sh"

TOOL="$BUILD/tests/zr90-upgrade-testrelease"
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3
mkdir -p "$WORK/run"
EARLIER='{"earlier":"record"}'

# batch_run ARGS...: a batch run in $WORK/run; sets TOOL_RC and TAKEN.
batch_run() { timed_batch_run "$TOOL" 120 "$@"; }

# expect_refused WHAT TEXT: status 2 within seconds, TEXT on standard error,
# nothing sent to the device.
expect_refused() {
  [ "$TOOL_RC" = 2 ] || fail "$1: exit status $TOOL_RC (124: held)"
  [ "$TAKEN" -le 10 ] || fail "$1: took $TAKEN s"
  grep -qF -- "$2" "$WORK/run/stderr.txt" || fail "$1: standard error lacks '$2': $(cat "$WORK/run/stderr.txt")"
  [ -z "$(tool_bytes)" ] || fail "$1: the tool sent $(tool_bytes)"
}

start_sim --software 3.5 --bootloader 1.4

mkfifo "$WORK/runs.fifo"
batch_run --report "$WORK/runs.fifo"
expect_refused "a FIFO as --report" "--report $WORK/runs.fifo: cannot open it for appending: not a regular file"
set +e
(cd "$WORK/run" && timeout 60 "$TOOL" --all-devices --port "$PORT" --report "$WORK/runs.fifo" </dev/null \
  >console.txt 2>stderr.txt)
TOOL_RC=$?
set -e
TAKEN=0
expect_refused "a FIFO as --report of --all-devices" "not a regular file"

batch_run --report /dev/full
expect_refused "/dev/full as --report" "--report /dev/full: cannot open it for appending: not a regular file"

echo "$EARLIER" >"$WORK/runs.jsonl"
ln -s "$WORK/runs.jsonl" "$WORK/runs-link.jsonl"
batch_run --log "$WORK/runs.jsonl" --report "$WORK/runs.jsonl"
expect_refused "--log equal to --report" "--log and --report name the same file"
batch_run --log "$WORK/runs-link.jsonl" --report "$WORK/runs.jsonl"
expect_refused "--log a link to --report" "--log and --report name the same file"
batch_run --report Log.txt
expect_refused "--report the default log" "--log and --report name the same file"
batch_run --log "$WORK/run/../new.jsonl" --report "$WORK/new.jsonl"
expect_refused "--log and --report one new file" "--log and --report name the same file"
[ "$(cat "$WORK/runs.jsonl")" = "$EARLIER" ] || fail "the earlier records were touched"
echo "a FIFO, /dev/full and --log naming the report: usage errors before the search"

# Another user's link in a sticky folder that everyone may write.
mkdir -m 1777 "$WORK/shared"
echo "$EARLIER" >"$WORK/precious.jsonl"
ln -s "$WORK/precious.jsonl" "$WORK/shared/runs.jsonl"
if chown -h 4242 "$WORK/shared/runs.jsonl" 2>/dev/null; then
  batch_run --report "$WORK/shared/runs.jsonl"
  expect_refused "another user's link as --report" "a link another user owns in a shared folder"
  batch_run --log "$WORK/shared/runs.jsonl"
  [ "$TOOL_RC" = 2 ] || fail "another user's link as --log: exit status $TOOL_RC"
  [ -z "$(tool_bytes)" ] || fail "another user's link as --log: the tool sent $(tool_bytes)"
  [ "$(cat "$WORK/precious.jsonl")" = "$EARLIER" ] || fail "another user's link: the file it points to changed"
  echo "another user's link in a shared folder: not followed"
else
  echo "another user's link: skipped (no right to chown)"
fi

# A file-size limit of 4 KiB on a report that holds 4000 bytes already.
"$PYTHON" -c 'import sys; sys.stdout.write("{\"fill\":\"" + "f" * 3987 + "\"}\n")' >"$WORK/limited.jsonl"
cp "$WORK/limited.jsonl" "$WORK/limited.before"
set +e
(cd "$WORK/run" && ulimit -f 4 && LC_ALL=C timeout 120 "$TOOL" --batch --yes --port "$PORT" \
  --log "$WORK/limit.log" --report "$WORK/limited.jsonl" </dev/null >console.txt 2>stderr.txt)
TOOL_RC=$?
set -e
[ "$TOOL_RC" = 2 ] || fail "a file-size limit: exit status $TOOL_RC (153: ended by SIGXFSZ)"
grep -qF -- "--report $WORK/limited.jsonl: the run's record could not be written (File too large)" \
  "$WORK/run/stderr.txt" || fail "a file-size limit: not said: $(cat "$WORK/run/stderr.txt")"
expect_same_file "$WORK/limited.jsonl" "$WORK/limited.before" "a file-size limit"
echo "a file-size limit: the record fails whole, the run ends 2 and says why"

# A full disk: a 64 KiB tmpfs in a mount namespace of its own, its last
# page taken by a filler, the report's page by all but 96 bytes.
if unshare -m true 2>/dev/null; then
  set +e
  unshare -m bash -c '
    set -e
    mkdir -p "$1/disk"
    mount -t tmpfs -o size=64k tmpfs "$1/disk"
    cp "$1/limited.before" "$1/disk/runs.jsonl"
    dd if=/dev/zero of="$1/disk/filler" bs=4096 2>/dev/null || true
    set +e
    (cd "$1/run" && LC_ALL=C timeout 120 "$2" --batch --yes --port "$3" --log "$1/disk.log" \
      --report "$1/disk/runs.jsonl" </dev/null >console.txt 2>stderr.txt)
    echo $? >"$1/disk.rc"
    cp "$1/disk/runs.jsonl" "$1/disk-after.jsonl"
  ' - "$WORK" "$TOOL" "$PORT"
  set -e
  if [ -f "$WORK/disk.rc" ]; then
    [ "$(cat "$WORK/disk.rc")" = 2 ] || fail "a full disk: exit status $(cat "$WORK/disk.rc")"
    grep -qF "(No space left on device)" "$WORK/run/stderr.txt" || fail "a full disk: not said"
    expect_same_file "$WORK/disk-after.jsonl" "$WORK/limited.before" "a full disk"
    echo "a full disk: the record fails whole, the run ends 2 and says why"
  else
    echo "a full disk: skipped (no right to mount a tmpfs)"
  fi
else
  echo "a full disk: skipped (no mount namespace)"
fi
stop_sim
