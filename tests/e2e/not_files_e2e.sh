#!/usr/bin/env bash
# Paths that name no regular file, with the real binary against zr90-sim in
# batch runs of a copy of the program in a folder of its own:
# - a FIFO as --log, with a FIFO or a link to /dev/zero as the settings file
#   beside the program: the run ends within seconds, with the notice for the
#   log, and the device hears the whole run;
# - --log in a missing folder: status 2 before the search (not a byte sent);
# - --log as a link to a regular file: the log is written through it.
source "$(dirname "$0")/lib.sh"

program_dir="$WORK/program"
mkdir -p "$program_dir" "$WORK/run"
cp "$BUILD/zr90-upgrade" "$program_dir/"

# batch_run ARGS...: a batch run of the copy; sets TOOL_RC and TAKEN.
batch_run() { timed_batch_run "$program_dir/zr90-upgrade" 60 "$@"; }

for settings in fifo zero; do
  rm -f "$program_dir/Vantorel_ZR90.ini" "$WORK/log.fifo"
  case $settings in
    fifo) mkfifo "$program_dir/Vantorel_ZR90.ini" ;;
    zero) ln -s /dev/zero "$program_dir/Vantorel_ZR90.ini" ;;
  esac
  mkfifo "$WORK/log.fifo"
  start_sim --software 3.5 --bootloader 1.4
  batch_run --log "$WORK/log.fifo"
  stop_sim
  [ "$TOOL_RC" = 0 ] || fail "settings $settings, FIFO log: status $TOOL_RC (124: held for a minute)"
  [ "$TAKEN" -le 15 ] || fail "settings $settings, FIFO log: the run took $TAKEN s"
  grep -qF "$WORK/log.fifo could not be created (not a regular file); messages go to the console only." \
    "$WORK/run/console.txt" || fail "settings $settings: no notice for the FIFO log"
  grep -qF "Press any key" "$WORK/run/console.txt" || fail "settings $settings: the run did not reach its end"
  expect_summary "decision EE"
done
echo "a FIFO as --log and a FIFO or /dev/zero as the settings file: the batch run ends within seconds"

start_sim --software 3.3 --bootloader 1.3
batch_run --log "$WORK/no-such-folder/run.log"
stop_sim
[ "$TOOL_RC" = 2 ] || fail "--log in a missing folder: status $TOOL_RC"
grep -qF -- "--log $WORK/no-such-folder/run.log cannot be created" "$WORK/run/console.txt" ||
  fail "--log in a missing folder: no message"
[ -z "$(tool_bytes)" ] || fail "--log in a missing folder: the tool sent $(tool_bytes)"
echo "--log in a missing folder: status 2 before the search"

echo "earlier run" >"$WORK/target.log"
ln -s "$WORK/target.log" "$WORK/link.log"
start_sim --software 3.5 --bootloader 1.4
batch_run --log "$WORK/link.log"
stop_sim
[ "$TOOL_RC" = 0 ] || fail "--log a link: status $TOOL_RC"
[ -L "$WORK/link.log" ] || fail "--log a link: the link was replaced"
grep -qF "<<ZR90" "$WORK/target.log" || fail "--log a link: nothing written through it"
! grep -qF "earlier run" "$WORK/target.log" || fail "--log a link: the earlier log was not emptied"
echo "--log as a link to a regular file: written through it"
