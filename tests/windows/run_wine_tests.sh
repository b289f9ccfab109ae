#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-builds zr90-upgrade.exe (the
# carried release) and zr90-upgrade-test.exe (the small test release) with
# MinGW-w64, checks that they import only system DLLs and carry their version
# resource and manifest, makes the .zip, runs the Windows unit tests and the
# zipped program's --version, then whole runs with no --port against
# zr90-sim, each on COM ports that Wine maps to the simulator's
# pseudo-terminal:
#   decline: the carried release, English; the device on COM4 (a bare name);
#            the answer N comes through a pipe.
#   console: the test release, Chinese, on a pseudo-terminal, which Wine
#            turns into a console: the texts go through WriteConsoleW and
#            the keys N and k through _getch.
#   full:    the test release, Chinese, generation 2; the device on COM12
#            (opened as \\.\COM12) and a silent port on COM3, which the
#            search probes first and must give up on within its budget.
#   failure: the carried release with no device: the search must end in the
#            failure screen within its budget (5 s a listed port) plus about
#            one pass, although the silent port never answers a read.
#   batch:   the test release with --batch --yes on COM4: no key is read and
#            the run exits 0 once the device is done.
#   all devices: the test release with --all-devices --yes over COM8 and
#            COM9 from the system's list, in a folder named in Chinese: one
#            child process per port, each with its own log; both devices
#            complete, the status is 0.
#   dropped: the test release started with a file's path, in a console that
#            is its own (as after a double-click): the usage text, then a
#            wait for a key.
#   folder:  the test release in a folder named in Chinese, with the settings
#            file beside it: engineering mode comes on.
#   pulled:  the test release with the device's terminal closed mid-phase
#            (generation 1 SPI and App phases, which wait without limit, and
#            the generation 2 SPI phase, which waits with limits): one
#            ErrorCode_13 and the phase's error line within a second or two.
# Usage: tests/windows/run_wine_tests.sh [--keep] [--build-only]
#   --keep: keep the prefix; --build-only: the cross-builds alone (the test
#   command makes them while other stages run).
# Environment: ZR90_SIM (a native zr90-sim; default build/sim/zr90-sim, else
# built in build-winlinux).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-win
keep=0 build_only=0
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    --build-only) build_only=1 ;;
    *) echo "usage: $0 [--keep] [--build-only]" >&2; exit 2 ;;
  esac
done

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
objdump=x86_64-w64-mingw32-objdump
for tool in "$wine" "$wineserver" x86_64-w64-mingw32-g++ "$objdump" python3 wrestool unzip; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh --windows installs it)" >&2; exit 1; }
done

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" WINEPREFIX=$build/wineprefix
# Wine spells Unix file names in the locale's character set: with none set (a
# fresh root shell often has none) it cannot open a program in a folder named
# in Chinese. C.UTF-8 comes with every Debian system.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE
work=$build/wine-runs
log=$work/wine.log
pids=()

# Waits up to SECONDS for a background process of ours to end, then ends it:
# a run that went wrong must not leave the script waiting for ever.
wait_bounded() {
  local pid=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  for ((i = 0; i < 20; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait_bounded "$pid" 5; done
  if [ -d "$WINEPREFIX" ]; then
    timeout 60 "$wineserver" -k >>"$log" 2>&1 || true
    [ "$keep" = 1 ] || rm -rf "$WINEPREFIX"
  fi
}
trap cleanup EXIT

echo "-- cross-build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR90_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
cmake -S "$root" -B "$build/test-release" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR90_BUILD_TESTS=OFF -DZR90_WERROR=ON \
  -DZR90_RELEASE_DIR="$root/images/test_release" >/dev/null
cmake --build "$build/test-release" -j"$(nproc)" --target zr90-upgrade
[ "$build_only" = 0 ] || exit 0

for exe in "$build/zr90-upgrade.exe" "$build/test-release/zr90-upgrade.exe" "$build/tests/zr90_tests.exe"; do
  dlls=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  for dll in $dlls; do
    case "$dll" in
      kernel32.dll | advapi32.dll | msvcrt.dll | user32.dll) ;;
      *) echo "FAIL $exe imports $dll (only system DLLs are allowed)" >&2; exit 1 ;;
    esac
  done
  echo "$(basename "$exe"): imports $dlls"
done

echo "-- version resources and manifests, the .zip"
tool_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
python3 "$root/tests/windows/check_exe_resources.py" "$build/zr90-upgrade.exe" "$root/images/release" "$tool_version"
python3 "$root/tests/windows/check_exe_resources.py" "$build/test-release/zr90-upgrade.exe" \
  "$root/images/test_release" "$tool_version"
rm -rf "$build/zip"
(cd "$build" && cpack -G ZIP -B "$build/zip" >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
zip=$(ls "$build/zip/"*.zip)
source "$root/tests/packaging/release_info.sh"
expected_zip=zr90-upgrade-$tool_version-sw$(release_version "$root/images/release" app_version)
expected_zip+=-bl$(release_version "$root/images/release" bootloader_version)-windows-x64.zip
[ "$(basename "$zip")" = "$expected_zip" ] || { echo "FAIL: made $(basename "$zip"), not $expected_zip" >&2; exit 1; }
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listed" = "LICENSE.txt README-Windows.txt zr90-upgrade.exe " ] || { echo "FAIL: the .zip holds $listed" >&2; exit 1; }
unzip -q -o "$zip" -d "$build/zip/unpacked"
for text in README-Windows.txt LICENSE.txt; do
  python3 -c 'import sys; b = open(sys.argv[1], "rb").read(); sys.exit(0 if b.count(b"\n") == b.count(b"\r\n") > 0 else 1)' \
    "$build/zip/unpacked/$text" || { echo "FAIL: $text in the .zip has lines without CR LF" >&2; exit 1; }
done
python3 "$root/tests/windows/check_exe_resources.py" "$build/zip/unpacked/zr90-upgrade.exe" "$root/images/release" \
  "$tool_version"
echo "$(basename "$zip"): $listed"

sim=${ZR90_SIM:-$root/build/sim/zr90-sim}
if [ ! -x "$sim" ]; then
  cmake -S "$root" -B "$root/build-winlinux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR90_WERROR=ON >/dev/null
  cmake --build "$root/build-winlinux" -j"$(nproc)" --target zr90-sim
  sim=$root/build-winlinux/sim/zr90-sim
fi

rm -rf "$work" "$WINEPREFIX"
mkdir -p "$work/links"
echo "-- fresh Wine prefix"
timeout 600 "$wine" wineboot -i >"$log" 2>&1

echo "-- --version of the zipped program"
bash "$root/tests/packaging/check_version_output.sh" "$tool_version" "$root/images/release" \
  "$wine" "$build/zip/unpacked/zr90-upgrade.exe"

# Maps COMn to a link under $work/links; Wine reads the mapping again once
# the server has gone.
map_port() {
  timeout 120 "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$1" /t REG_SZ /d "$2" /f >>"$log" 2>&1
}
unmap_port() {
  timeout 120 "$wine" reg delete 'HKLM\Software\Wine\Ports' /v "$1" /f >>"$log" 2>&1
}
reload_ports() {
  timeout 120 "$wineserver" -w
  timeout 120 "$wine" reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>>"$log" | sed -n 's/^ *\(\\Device[^ ]*\) *REG_SZ *\(.*\)$/\1=\2/p' | tr -d '\r'
}

# Starts a background program whose first output line is ready, and
# remembers it for the clean-up.
start_peer() {
  local out=$1; shift
  # The redirection happens in the background job: a file left from an
  # earlier peer could be read before it is emptied.
  rm -f "$out"
  "$@" >"$out" &
  pids+=($!)
  local i
  for i in $(seq 100); do
    [ -s "$out" ] && return 0
    sleep 0.05
  done
  echo "FAIL: $* did not start" >&2
  return 1
}

echo "-- Windows unit tests"
for mode in echo late vanish; do
  start_peer "$work/$mode.out" python3 "$root/tests/windows/pty_peer.py" "$mode" "$work/links/$mode"
done
map_port COM5 "$work/links/echo"
map_port COM6 "$work/links/late"
map_port COM7 "$work/links/vanish"
reload_ports >/dev/null
(cd "$build/tests" &&
  ZR90_WIN_ECHO_PORT=COM5 ZR90_WIN_LATE_PORT=COM6 ZR90_WIN_VANISH_PORT=COM7 \
    timeout 300 "$wine" ./zr90_tests.exe --gtest_brief=1 2>>"$log" | tr -d '\r' | tail -n 5 &&
  timeout 120 "$wine" ./zr90_release_check.exe --gtest_brief=1 2>>"$log" | tr -d '\r' | tail -n 2) || {
  echo "FAIL: Windows unit tests" >&2
  exit 1
}
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do wait_bounded "$pid" 5; done
pids=()
for port in COM5 COM6 COM7; do unmap_port "$port"; done

# One whole run: NAME EXE HOW KEYS SIM_ARGS..., with the device on the
# port mapped to links/device. HOW is pipe (the keys come through a pipe,
# the output is redirected) or console (a pseudo-terminal, so that the tool
# has a console window).
failed=0
run_tool() {
  local name=$1 exe=$2 how=$3 keys=$4; shift 4
  local dir=$work/$name
  mkdir -p "$dir"
  cp "$exe" "$dir/"
  start_peer "$dir/sim.out" "$sim" --link "$work/links/device" --transcript "$dir/transcript.txt" \
    --dump "$dir/dump" --exit-when-done "$@"
  local sim_pid=${pids[-1]}
  local started=$SECONDS status=0
  if [ "$how" = console ]; then
    (cd "$dir" && LANG=C.UTF-8 python3 "$root/tests/windows/console_run.py" "$keys" console.txt -- \
      "$wine" "./$(basename "$exe")") || status=$?
  else
    (cd "$dir" && printf '%s' "$keys" | timeout 300 "$wine" "./$(basename "$exe")" >console.txt 2>stderr.txt) ||
      status=$?
  fi
  echo "$status" >"$dir/status"
  # The device ends its session on the last byte, and writes its dump then.
  wait_bounded "$sim_pid" 10
  echo "$name: exit status $status after $((SECONDS - started)) s"
}

echo "-- decline runs (COM4): carried release through a pipe, test release in a console"
map_port COM4 "$work/links/device"
echo "ports listed: $(reload_ports | tr '\n' ' ')"
cp "$build/test-release/zr90-upgrade.exe" "$work/zr90-upgrade-test.exe"
run_tool decline "$build/zr90-upgrade.exe" pipe N --software 3.3 --bootloader 1.4
python3 "$root/tests/windows/check_run.py" decline "$work/decline" "$root/images/release" || failed=1
run_tool console "$work/zr90-upgrade-test.exe" console Nk --software 3.3 --bootloader 1.4
python3 "$root/tests/windows/check_run.py" console "$work/console" "$root/images/test_release" || failed=1
unmap_port COM4

echo "-- full run (test release, generation 2, COM12 after the silent COM3)"
start_peer "$work/silent.out" "$sim" --silent --link "$work/links/silent" --transcript "$work/full-silent.txt"
map_port COM12 "$work/links/device"
map_port COM3 "$work/links/silent"
listed=$(reload_ports)
echo "ports listed: $(echo "$listed" | tr '\n' ' ')"
# The search tries the last listed port first: COM3 must come after COM12.
order=$(echo "$listed" | sed -n 's/.*=\(COM12\|COM3\)$/\1/p' | tr '\n' ' ')
if [ "$order" != "COM12 COM3 " ]; then
  echo "FAIL: expected COM12 listed before COM3, got: $order" >&2
  failed=1
fi
run_tool full "$work/zr90-upgrade-test.exe" pipe Yk --software 3.3 --bootloader 1.3 --serial 0012ABCD
cp "$work/full-silent.txt" "$work/full/silent-transcript.txt"
python3 "$root/tests/windows/check_run.py" full "$work/full" "$root/images/test_release" || failed=1

echo "-- search failure run (carried release, only the silent COM3 of ours listed)"
unmap_port COM12
dir=$work/failure
mkdir -p "$dir"
start_peer "$dir/silent.out" "$sim" --silent --link "$work/links/silent" --transcript "$dir/silent-transcript.txt"
listed=$(reload_ports)
count=$(echo "$listed" | grep -c . || true)
echo "ports listed: $(echo "$listed" | tr '\n' ' ')"
cp "$build/zr90-upgrade.exe" "$dir/"
: >"$dir/console.txt"
(cd "$dir" && exec "$wine" ./zr90-upgrade.exe </dev/null >console.txt 2>stderr.txt) &
tool_pid=$!
pids+=("$tool_pid")
# The search runs from its message to the second frame line of the failure
# screen; the tool then waits without end and is ended here.
: >"$dir/search-times"
for i in $(seq 1200); do
  [ -s "$dir/search-times" ] || ! grep -q "^Search ZR90" "$dir/console.txt" || date +%s.%N >>"$dir/search-times"
  if [ "$(grep -cE $'^={56}\r?$' "$dir/console.txt")" -ge 2 ]; then
    date +%s.%N >>"$dir/search-times"
    break
  fi
  sleep 0.1
done
wait_bounded "$tool_pid" 0
echo "$((5 * count))" >"$dir/budget"
echo "failure: budget $((5 * count)) s, search took $(awk 'NR == 1 { s = $1 } NR == 2 { printf "%.1f", $1 - s }' "$dir/search-times") s"
python3 "$root/tests/windows/check_run.py" failure "$dir" "$root/images/release" || failed=1

kill "${pids[-1]}" 2>/dev/null || true  # the silent port of the failure run
unmap_port COM3

echo "-- batch run (test release, --batch --yes, COM4): exits 0 with no key"
map_port COM4 "$work/links/device"
reload_ports >/dev/null
dir=$work/batch
mkdir -p "$dir"
cp "$work/zr90-upgrade-test.exe" "$dir/"
start_peer "$dir/sim.out" "$sim" --link "$work/links/device" --dump "$dir/dump" --exit-when-done \
  --software 3.3 --bootloader 1.4
status=0
(cd "$dir" && timeout 300 "$wine" ./zr90-upgrade-test.exe --batch --yes </dev/null >console.txt 2>stderr.txt) ||
  status=$?
wait_bounded "${pids[-1]}" 10
echo "batch: exit status $status"
python3 - "$dir" "$root/images/test_release" <<'PY' || failed=1
import sys
from pathlib import Path
run, release = Path(sys.argv[1]), Path(sys.argv[2])
problems = []
if (run / "dump" / "app.bin").read_bytes() != (release / "app.bin").read_bytes():
    problems.append("the App received differs from the release")
if "outcome completed" not in (run / "dump" / "summary.txt").read_text().splitlines():
    problems.append("the device did not complete")
log = (run / "Log.txt").read_bytes()
if log != (run / "console.txt").read_bytes() or b"\r\nY\r\n" not in log:
    problems.append("the log differs from the console or lacks the Y answer")
for p in problems:
    print("FAIL batch:", p)
sys.exit(1 if problems else 0)
PY
[ "$status" = 0 ] || { echo "FAIL batch: exit status $status" >&2; failed=1; }
unmap_port COM4

echo "-- all devices (test release, --all-devices --yes, COM8 and COM9 from the system list, a folder named in Chinese)"
# The children are started by the program's own path, which the ANSI code
# page cannot spell here.
dir=$work/all-devices-升級
mkdir -p "$dir"
cp "$work/zr90-upgrade-test.exe" "$dir/"
sim_pids=()
for com in COM8 COM9; do
  start_peer "$dir/$com-sim.out" "$sim" --link "$work/links/$com" --dump "$dir/$com-dump" --exit-when-done \
    --software 3.3 --bootloader 1.4 --serial "0000C0${com#COM}0"
  sim_pids+=("${pids[-1]}")
  map_port "$com" "$work/links/$com"
done
echo "ports listed: $(reload_ports | tr '\n' ' ')"
status=0
(cd "$dir" && timeout 300 "$wine" ./zr90-upgrade-test.exe --all-devices --yes </dev/null >console.txt 2>stderr.txt) ||
  status=$?
for pid in "${sim_pids[@]}"; do wait_bounded "$pid" 10; done
echo "all devices: exit status $status"
tr -d '\r' <"$dir/console.txt" | grep -av '^$' | grep -av ' Y , ' || true
python3 - "$dir" "$root/images/test_release" <<'PY' || failed=1
import re, sys
from pathlib import Path
run, release = Path(sys.argv[1]), Path(sys.argv[2])
console = (run / "console.txt").read_bytes().replace(b"\r\n", b"\n").decode("latin-1")
problems = []
for com in ("COM8", "COM9"):
    serial = f"ZR-0000C0{com[3:]}0"
    if f"{com}: {serial}, software 3.3, BootLoader 1.4: needs software\n" not in console:
        problems.append(f"{com}: no survey line")
    if not re.search(rf"^{com} +{serial} +0 +up to date$", console, re.M):
        problems.append(f"{com}: no summary row with status 0")
    if (run / f"{com}-dump" / "app.bin").read_bytes() != (release / "app.bin").read_bytes():
        problems.append(f"{com}: the App received differs from the release")
    log = run / f"Log-{com}.txt"
    if not log.exists() or b"ZR-" not in log.read_bytes():
        problems.append(f"{com}: no log of its own")
for p in problems:
    print("FAIL all devices:", p)
sys.exit(1 if problems else 0)
PY
[ "$status" = 0 ] || { echo "FAIL all devices: exit status $status" >&2; failed=1; }

# The cable pulled in a phase: the device closes its terminal after a given
# number of bytes came in. The tool must end with one ErrorCode_13 and the
# phase's error line within a second or two, the log complete and no longer
# growing. NAME BYTES PHASE SIM_ARGS...
pulled_run() {
  local name=$1 pull=$2 phase=$3; shift 3
  local dir=$work/$name
  mkdir -p "$dir"
  cp "$work/zr90-upgrade-test.exe" "$dir/"
  echo "$phase" >"$dir/phase"
  start_peer "$dir/sim.out" "$sim" --link "$work/links/device" --transcript "$dir/transcript.txt" \
    --gone-after "$pull" "$@"
  local sim_pid=${pids[-1]}
  (cd "$dir" && printf Y | exec "$wine" ./zr90-upgrade-test.exe --port COM4 >console.txt 2>stderr.txt) &
  local tool_pid=$!
  pids+=("$tool_pid")
  local i
  for i in $(seq 1200); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  date +%s.%N >"$dir/times"
  for i in $(seq 200); do
    grep -qa ",$phase Error" "$dir/console.txt" && break
    sleep 0.05
  done
  date +%s.%N >>"$dir/times"
  stat -c %s "$dir/Log.txt" >"$dir/log-sizes" 2>/dev/null || echo 0 >"$dir/log-sizes"
  sleep 2
  stat -c %s "$dir/Log.txt" >>"$dir/log-sizes" 2>/dev/null || echo 0 >>"$dir/log-sizes"
  wait_bounded "$tool_pid" 0
  echo "$name: error line $(awk 'NR == 1 { s = $1 } NR == 2 { printf "%.1f", $1 - s }' "$dir/times") s after the pull"
  python3 "$root/tests/windows/check_run.py" pulled "$dir" "$root/images/test_release" || failed=1
}

echo "-- pulled cable (test release, Chinese, COM4)"
map_port COM4 "$work/links/device"
reload_ports >/dev/null
pulled_run pulled-spi-gen1 3000 Updata1 --software 3.3 --bootloader 1.2 --spi-erase-ms 300
pulled_run pulled-app-gen1 11900 Updata2 --software 3.3 --bootloader 1.2 --spi-erase-ms 300
pulled_run pulled-spi-gen2 3000 Updata1 --software 3.3 --bootloader 1.3 --spi-erase-ms 300

echo "-- a file dropped on the program: a console of its own waits for a key"
dir=$work/dropped
mkdir -p "$dir"
cp "$work/zr90-upgrade-test.exe" "$dir/"
status=0
(cd "$dir" && LANG=C.UTF-8 python3 "$root/tests/windows/console_run.py" --with-stderr k console.txt -- \
  "$wine" ./zr90-upgrade-test.exe 'C:\users\Firmware.bin') || status=$?
echo "$status" >"$dir/status"
echo "dropped: exit status $status"
python3 "$root/tests/windows/check_run.py" dropped "$dir" "$root/images/test_release" || failed=1

echo "-- settings file in a folder named in Chinese (COM4)"
# Code page 950 puts 0x5C, the path separator, as the second byte of 許.
dir=$work/folder-升級許
mkdir -p "$dir"
cp "$work/zr90-upgrade-test.exe" "$dir/"
code=$(sed -n 's/^ZR90_ACCESS_CODE:STRING=//p' "$build/test-release/CMakeCache.txt")
printf '[Vantorel]\r\nFactory2=%s\r\n' "$code" >"$dir/Vantorel_ZR90.ini"
start_peer "$dir/sim.out" "$sim" --link "$work/links/device" --exit-when-done --software 3.3 --bootloader 1.4
status=0
(cd "$dir" && printf N | timeout 120 "$wine" ./zr90-upgrade-test.exe --port COM4 >console.txt 2>stderr.txt) ||
  status=$?
wait_bounded "${pids[-1]}" 10
echo "folder: exit status $status"
if [ "$status" != 0 ] || ! grep -qa "Start Engineering Mode" "$dir/console.txt" ||
  grep -qa "Engineering" "$dir/Log.txt"; then
  echo "FAIL folder: engineering mode not switched on from $dir (status $status)" >&2
  failed=1
fi

if [ "$failed" != 0 ]; then
  echo "FAIL: Windows end-to-end runs (see $work)" >&2
  exit 1
fi
echo "Windows build: unit tests and the eleven runs under Wine passed"
