#!/usr/bin/env python3
"""Checks one run of the upgrade page (tests/web/run_page.mjs) against zr90-sim.

Usage: check_page_run.py SCENARIO RUN_DIR RELEASE_DIR [NATIVE_LOG]
SCENARIO: full, decline, nodevice, noport or framed. The page carries the
small test release, which is Chinese: the page's own words are Chinese too.

RUN_DIR holds what run_page.mjs left. NATIVE_LOG, when given, is the Log.txt
of the console program for the same run; the page's download must equal it
with every line end made CR LF, as the Windows program writes its log.
Prints one line per failed check and exits 1 if any failed.
"""
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "windows"))
import check_run  # noqa: E402
from check_run import check_release_delivered, device_bytes, summary_lines, tool_bytes  # noqa: E402

# The checks borrowed from check_run report into its list.
failures = check_run.failures

ENGINEERING_BANNER = ("""\
 
*****************************************************************||
 \t\tWarning !!!\t\t\t\t      \t ||
*****************************************************************||
Start Engineering Mode.   \t\t \t\t         ||
If  you are not engineer, please restart the software.\t         ||
*****************************************************************||
""")
# Texts the console shows that never reach the log, by scenario: the decline
# runs with the page's engineering setting equal to the access code.
CONSOLE_ONLY = {"decline": [ENGINEERING_BANNER]}
# How many ports each search tried: the full run's page has a second port,
# listed after the device's, that cannot be opened; it is tried first.
PORTS_TRIED = {"full": 2}


def check(ok, what):
    if not ok:
        failures.append(what)


def big5(text):
    return text.encode("cp950")


# The first words of the status line for each ending, as the page says them.
ENDING_WORDS = {"complete": "升級完成:", "declined": "已取消升級:", "no-device": "找不到 ZR90:"}
CARRIED = "本網頁附有 ZR90 軟體 3.4 及 BootLoader 1.4。"
RELOAD = "重新載入網頁"
ANY_KEY = "任意鍵"
PRESS_CONNECT = "按「連接」"
RUNNING = "進行中"


def check_status(run, ending, ends_with_key):
    """The status line names the ending in its own words: at the final key
    press (never "Upgrade running" there) and once the run is over; the
    tool's messages stand below it."""
    status = (run / "status.txt").read_text().strip()
    check(status.startswith(ENDING_WORDS[ending]), f"final status does not name {ending}: {status!r}")
    check(RELOAD in status, f"the final status does not say to reload: {status!r}")
    check("above" not in status, f"the final status points above: {status!r}")
    check((run / "carried.txt").read_text().strip() == CARRIED, "the carried versions are not shown")
    if not ends_with_key:
        return
    prompts = json.loads((run / "prompts.json").read_text())
    final = prompts[-1] if prompts else {}
    check(final.get("state") == ending, f"at the final key the page is in state {final.get('state')}")
    text = final.get("status", "")
    check(text.startswith(ENDING_WORDS[ending]) and ANY_KEY in text, f"at the final key: {text!r}")
    check(RUNNING not in text, f"at the final key the status says running: {text!r}")
    for earlier in prompts[:-1]:
        check(earlier["state"] == "question", f"a question asked in state {earlier['state']}")


def check_page_and_log(run, scenario, expected_state):
    """The final state, the downloaded log's form, and the page showing what
    the log holds (Big5 as characters) plus the console-only texts."""
    errors = (run / "errors.txt").read_text()
    check(errors == "", f"the page's script failed: {errors[:200]}")
    state = (run / "state.txt").read_text().strip()
    check(state == expected_state, f"page ended in state {state}, expected {expected_state}")
    log = (run / "Log.txt").read_bytes()
    check(log.count(b"\n") > 0 and log.count(b"\n") == log.count(b"\r\n"), "Log.txt lines do not all end in CR LF")
    check(log.count(b"\r") == log.count(b"\r\n"), "Log.txt has a CR without LF")
    logged = log.replace(b"\r\n", b"\n").decode("cp950")
    shown = (run / "shown.txt").read_text(encoding="utf-8")
    for extra in CONSOLE_ONLY.get(scenario, []):
        check(extra in shown, f"the page does not show {extra!r}")
        shown = shown.replace(extra, "", 1)
    check(shown == logged, "the page does not show what the log holds")
    return log, logged


def check_common(run, scenario, expected_state):
    log, logged = check_page_and_log(run, scenario, expected_state)
    dots = ".." * PORTS_TRIED.get(scenario, 1)
    check(logged.startswith(f"<<ZR90 升級軟體,V1.7>>\n\n搜尋ZR90.\n{dots} \n"), f"header or search line: {logged[:60]!r}")
    check(big5("ZR90 序號\t\t: ZR-0012ABCD\r\n") in log, "serial number not in the log in Big5")
    transcript = (run / "wire.txt").read_text()
    check(tool_bytes(transcript)[:1] == [0xAA], "the page's first byte was not the probe BYTE_OK")
    check(device_bytes(transcript)[:3] == [0x55, 0xAA, 0x99], "the device's first answer was not HELLO_REPLY")
    return log, logged


def percents_of(logged):
    return [int(p) for p in re.findall(r"Updated (\d+)%\n", logged)]


def check_progress_bar(run, logged):
    """The bar follows the percentage lines; a complete upgrade fills it (the
    last line comes before the final blocks)."""
    percents = percents_of(logged)
    bar = int(float((run / "progress.txt").read_text()))
    check(percents[:1] == [0] and percents == sorted(percents), f"progress not rising from 0: {percents}")
    check(percents[-1:] != [100], f"the last percentage line is 100 already: {percents[-1:]}")
    check(bar == 100, f"progress bar at {bar} at the complete ending")


def check_countdown(run, total_seconds):
    """While the device writes its BootLoader the status line counts the
    seconds down (the terminal's text stays the tool's)."""
    readings = json.loads((run / "countdown.json").read_text())
    seconds = []
    for reading in readings:
        check(reading["state"] == "device-writing", f"countdown read in state {reading['state']}")
        found = re.search(r"正在寫入 BootLoader: 尚餘 (\d+) 秒", reading["status"])
        check(found is not None, f"no countdown in {reading['status']!r}")
        seconds.append(int(found.group(1)) if found else -1)
    check(len(seconds) == 2 and 0 < seconds[0] <= total_seconds, f"countdown starts at {seconds[:1]}, wait {total_seconds} s")
    check(len(seconds) == 2 and 1 <= seconds[0] - seconds[1] <= 4, f"countdown does not count down: {seconds}")


def check_full(run, release):
    log, logged = check_common(run, "full", "complete")
    check_status(run, "complete", True)
    bootloader_bytes = (release / "bootloader.bin").stat().st_size
    check_countdown(run, int(bootloader_bytes / 466 + 5) + 1)
    check_release_delivered(run, release)
    check(tool_bytes((run / "wire.txt").read_text())[-1:] == [0xFD], "the last byte to the device is not BYTE_DONE")
    for part in ("\nY\n", "Phase-1\nUpdated 0%\n", "\nPhase-2\n", "\nPhase-3\n"):
        check(part in logged, f"log lacks {part!r}")
    check_progress_bar(run, logged)
    closing = ("\n\nZR90正在更新中,進度顯示在ZR90螢幕上, \n  請勿關機或拔除USB線!!\n"
               "\n\n若ZR90顯示更新完成, \n才可以拔除USB線!!\n")
    check(log.endswith(big5(closing.replace("\n", "\r\n"))), "log does not end with the two Chinese closing texts in Big5")


def check_decline(run):
    _, logged = check_common(run, "decline", "declined")
    check_status(run, "declined", True)
    lines = summary_lines(run)
    check("decision EE" in lines and "outcome decision-no" in lines, "device did not record the decision EE")
    check(tool_bytes((run / "wire.txt").read_text())[-1:] == [0xEE], "bytes went to the device after the decision")
    check("Phase-1" not in logged, "a phase started after N")
    # The BootLoader is older, so no pressAnyKey line follows the echoed N.
    check(logged.endswith("//\n\n更新軟體請按 Y , 若不更新請按 N \n\nN\n"), f"log ends {logged[-40:]!r}")


def check_no_device(run):
    """The bridge grants one port whose terminal does not exist: the search
    finds nothing, and the page stops after the failure screen."""
    _, logged = check_page_and_log(run, "nodevice", "no-device")
    check_status(run, "no-device", False)
    status = (run / "status.txt").read_text()
    check(PRESS_CONNECT in status, f"the no-device status does not say to press Connect: {status!r}")
    frame = "\n" + "=" * 56 + "\n"
    check(re.match("<<ZR90 升級軟體,V1.7>>\n\n搜尋ZR90.\n(\\.\\.)*\n" + "=" * 56 + "\n", logged) is not None,
          f"no search before the failure screen: {logged[:80]!r}")
    # After the framed failure screen, one line names the port that could not be used.
    after = logged.rpartition(frame)[2]
    check(logged.count(frame) == 2 and after.count("\n") == 1 and "port1" in after,
          f"no framed failure screen, then the unusable port, at the end: {logged[-120:]!r}")
    for hint in ("\t1.", "\t2.", "\t3.", "\t4."):
        check(hint in logged, f"failure screen lacks hint {hint!r}")


def check_no_port(run):
    """No port granted (the browser's own Web Serial): no Start, the page
    says to press Connect, and ?autostart starts nothing."""
    errors = (run / "errors.txt").read_text()
    check(errors == "", f"the page's script failed: {errors[:200]}")
    check((run / "state.txt").read_text().strip() == "no-port", "the page is not waiting for a port")
    check((run / "start.txt").read_text().strip() == "disabled", "Start is enabled with no port")
    status = (run / "status.txt").read_text()
    check(PRESS_CONNECT in status, f"the status does not say to press Connect: {status!r}")
    check((run / "shown.txt").read_text() == "", "a run started without a port")
    check((run / "carried.txt").read_text().strip() == CARRIED, "the carried versions are not shown before Start")


def check_framed(run):
    """Framed by another origin, the page refuses to run and offers no
    Start; from the bridge the browser does not even show it."""
    errors = (run / "errors.txt").read_text()
    check(errors == "", f"the page's script failed: {errors[:200]}")
    framed = json.loads((run / "framed.json").read_text())
    plain = framed["plain"]
    check(plain["state"] == "framed", f"the framed page is in state {plain['state']}")
    check("does not run inside another page" in plain["status"], f"the framed page says {plain['status']!r}")
    check(not plain["startVisible"] and not plain["connectVisible"], "the framed page offers Start or Connect")
    check(plain["screen"] == "", "the framed page started a run")
    bridged = framed["bridged"]
    check(bridged["state"] is None, f"the bridge's page ran inside a frame: {bridged}")
    check(not (bridged["url"] or "").startswith(framed["bridgeAddress"]), f"the browser showed the bridge's page framed: {bridged}")


def check_native_log(run, native_log):
    windows_form = native_log.read_bytes().replace(b"\n", b"\r\n")
    check((run / "Log.txt").read_bytes() == windows_form,
          "the page's Log.txt differs from the console program's log with CR LF line ends")


def main():
    scenario, run, release = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    checks = {"full": lambda: check_full(run, release), "decline": lambda: check_decline(run),
              "nodevice": lambda: check_no_device(run), "noport": lambda: check_no_port(run),
              "framed": lambda: check_framed(run)}
    try:
        checks[scenario]()
        if len(sys.argv) > 4:
            check_native_log(run, Path(sys.argv[4]))
    except (OSError, UnicodeDecodeError) as error:
        failures.append(f"run incomplete: {error}")
    for failure in failures:
        print(f"FAIL {scenario}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
