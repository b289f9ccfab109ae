#!/usr/bin/env bash
# A port that cannot be used, with the real binary and --batch --port: a
# missing path, a folder, a regular file, /dev/null, nodes this user may not
# open (one whose group may read and write it, one only its owner may), and a
# pseudo-terminal that another program holds open without a lock, with
# nothing answering on it. Each run ends with the failure screen, then one
# line naming the port and why, with status 3; the search costs well under two seconds of processor
# time and prints fewer than 20 dots (it once spun for the whole budget and
# printed thousands). The runs go side by side: each lasts its five-second
# budget plus about a pass.
source "$(dirname "$0")/lib.sh"

chmod 755 "$WORK"
mkdir "$WORK/runs"
chmod 755 "$WORK/runs"
mkdir "$WORK/folder"
echo "not a port" >"$WORK/file"
install -m 600 /dev/null "$WORK/root-only"
install -m 660 -g dialout /dev/null "$WORK/group-dialout"
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# case NAME PORT EXPECTED-LINE [prefix...]
CASES=() CASE_PIDS=()
case_run() {
  local name=$1 port=$2 line=$3
  shift 3
  mkdir -p "$WORK/runs/$name"
  chmod 777 "$WORK/runs/$name"
  printf '%s\n' "$line" >"$WORK/runs/$name/expected.txt"
  (
    cd "$WORK/runs/$name"
    set +e
    TIMEFORMAT='%U %S'
    { time LC_ALL=C timeout 60 "$@" "$BUILD/zr90-upgrade" --batch --port "$port" \
        </dev/null >console.txt 2>stderr.txt; } 2>cpu.txt
    echo $? >status.txt
  ) &
  CASES+=("$name")
  CASE_PIDS+=($!)
}

# The other program holds both ends: the device's side, where nothing
# answers, and the port itself, opened without a lock.
python3 - "$WORK/held-port" <<'PY' &
import os, sys, time
master, slave = os.openpty()
with open(sys.argv[1] + ".new", "w") as f:
    f.write(os.ttyname(slave))
os.rename(sys.argv[1] + ".new", sys.argv[1])
time.sleep(300)
PY
MORE_SIM_PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/held-port" ] && break; sleep 0.1; done
held=$(cat "$WORK/held-port")

case_run held "$held" "Port $held was tried: nothing answered on it."
case_run missing "$WORK/no-such-port" "Port $WORK/no-such-port could not be used: it does not exist."
case_run folder "$WORK/folder" "Port $WORK/folder could not be used: it is not a serial port."
case_run file "$WORK/file" "Port $WORK/file could not be used: it is not a serial port."
case_run null /dev/null "Port /dev/null could not be used: it is not a serial port."
case_run root-only "$WORK/root-only" \
  "Port $WORK/root-only could not be opened: permission denied. Ask the administrator for read and write access to it." \
  "${as_nobody[@]}"
case_run group-dialout "$WORK/group-dialout" \
  "Port $WORK/group-dialout could not be opened: permission denied. Add this user to the group 'dialout' (sudo usermod -aG dialout \$USER), then log in again." \
  "${as_nobody[@]}"
wait "${CASE_PIDS[@]}"  # not the holder of the pseudo-terminal

frame=$(printf '=%.0s' $(seq 56))
for name in "${CASES[@]}"; do
  dir=$WORK/runs/$name
  status=$(cat "$dir/status.txt")
  [ "$status" = 3 ] || { cat "$dir/console.txt" "$dir/stderr.txt" >&2; fail "$name: status $status, not 3"; }
  [ "$(tail -n 2 "$dir/console.txt" | head -n 1)" = "$frame" ] || fail "$name: the line does not follow the screen"
  tail -n 1 "$dir/console.txt" | cmp -s - "$dir/expected.txt" ||
    fail "$name: last line '$(tail -n 1 "$dir/console.txt")'"
  cmp -s "$dir/console.txt" "$dir/Log.txt" || fail "$name: console and Log.txt differ"
  dots=$(grep -m1 '^\.\.' "$dir/console.txt" | tr -cd . | wc -c)
  [ "$dots" -gt 0 ] && [ "$dots" -lt 20 ] || fail "$name: $dots dots"
  cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$dir/cpu.txt")
  awk -v cpu="$cpu" 'BEGIN { exit !(cpu < 2.0) }' || fail "$name: $cpu s of processor time"
  echo "$name: status 3, $dots dots, $cpu s of processor time, the line names the port and why"
done
