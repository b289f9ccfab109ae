#!/usr/bin/env bash
# Bad input at the edges, with the real binary against zr90-sim:
# - standard input at its end or closed when the question comes: the answer
#   counts as N, the final key press returns, the status is 0;
# - "Log.txt" cannot be created (a folder of that name; a read-only working
#   folder for an unprivileged user): the run goes on with the console alone
#   and says so once;
# - --port with a long path full of blanks and percent signs (a link to the
#   simulator's terminal).
source "$(dirname "$0")/lib.sh"

chmod 777 "$WORK"
unprivileged=(setpriv --reuid=65534 --regid=65534 --clear-groups)
notice_because() { echo "Log.txt could not be created ($1); messages go to the console only."; }

# tool_in DIR STDIN_MODE [prefix...]: runs the tool in DIR against $PORT.
tool_in() {
  local dir=$1 input=$2
  shift 2
  set +e
  case "$input" in
    eof) (cd "$dir" && LC_ALL=C timeout 120 "$@" "$BUILD/zr90-upgrade" --port "$PORT" </dev/null >"$WORK/console.txt" 2>&1) ;;
    closed) (cd "$dir" && LC_ALL=C timeout 120 "$@" "$BUILD/zr90-upgrade" --port "$PORT" <&- >"$WORK/console.txt" 2>&1) ;;
  esac
  TOOL_RC=$?
  set -e
}

for input in eof closed; do
  # At the Y/N question: counts as N.
  start_sim --software 3.3 --bootloader 1.3
  mkdir -p "$WORK/$input-question"
  tool_in "$WORK/$input-question" "$input"
  stop_sim
  [ "$TOOL_RC" = 0 ] || fail "stdin $input at the question: status $TOOL_RC"
  expect_summary "decision EE"
  grep -qF "Please press 'Y'" "$WORK/$input-question/Log.txt" || fail "stdin $input: no question asked"

  # Nothing to update: only the final key press, which returns.
  start_sim --software 3.5 --bootloader 1.4
  mkdir -p "$WORK/$input-final"
  tool_in "$WORK/$input-final" "$input"
  stop_sim
  [ "$TOOL_RC" = 0 ] || fail "stdin $input at the final key press: status $TOOL_RC"
  grep -qF "Press any key" "$WORK/$input-final/Log.txt" || fail "stdin $input: no closing line"
done
echo "standard input at its end or closed: N, and the final key press returns"

# A folder named Log.txt: no one can open it as a file, root included.
start_sim --software 3.3 --bootloader 1.3
mkdir -p "$WORK/log-is-folder/Log.txt"
tool_in "$WORK/log-is-folder" eof
stop_sim
[ "$TOOL_RC" = 0 ] || fail "Log.txt a folder: status $TOOL_RC"
[ "$(grep -cF "$(notice_because "not a regular file")" "$WORK/console.txt")" = 1 ] ||
  fail "Log.txt a folder: the notice is not shown once"
grep -qF "Please press 'Y'" "$WORK/console.txt" || fail "Log.txt a folder: the run did not go on"
expect_summary "decision EE"

# A read-only working folder, for a user who may not write there.
rm -rf "$WORK/received"
start_sim_as "${unprivileged[@]}" -- --software 3.3 --bootloader 1.3 --dump "$WORK/received"
mkdir -p "$WORK/read-only"
chmod 555 "$WORK/read-only"
tool_in "$WORK/read-only" eof "${unprivileged[@]}"
stop_sim
[ "$TOOL_RC" = 0 ] || fail "read-only folder: status $TOOL_RC"
[ ! -e "$WORK/read-only/Log.txt" ] || fail "read-only folder: a Log.txt appeared"
[ "$(grep -cF "$(notice_because "Permission denied")" "$WORK/console.txt")" = 1 ] ||
  fail "read-only folder: the notice is not shown once"
expect_summary "decision EE"
echo "Log.txt not creatable: the run goes on with the console and says so once"

# A long port path with blanks and percent signs.
start_sim --software 3.3 --bootloader 1.3
odd="$WORK/a folder with blanks/%s%n%x and a port name far longer than fifteen characters"
mkdir -p "$(dirname "$odd")"
ln -s "$PORT" "$odd"
PORT=$odd
mkdir -p "$WORK/odd-port"
tool_in "$WORK/odd-port" eof
stop_sim
[ "$TOOL_RC" = 0 ] || fail "odd port path: status $TOOL_RC"
expect_summary "decision EE"
echo "a long port path with blanks and percent signs is opened as given"
