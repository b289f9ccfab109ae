#!/usr/bin/env python3
"""Checks one run of the upgrade page (tests/web/run_page.mjs) against zr90-sim.

Usage: check_page_run.py full|decline|refused|pulled|nodevice RUN_DIR RELEASE_DIR [NATIVE_LOG]

RUN_DIR holds what run_page.mjs left. NATIVE_LOG, when given, is the Log.txt
of the console program for the same run; the page's download must equal it
with every line end made CR LF, as the Windows program writes its log.
Prints one line per failed check and exits 1 if any failed.
"""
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
CONSOLE_ONLY = {"decline": [ENGINEERING_BANNER], "refused": ["Legalize Error!!!!!\n"]}
# How many ports each search tried: the full run's page has a second port,
# listed after the device's, that cannot be opened; it is tried first.
PORTS_TRIED = {"full": 2}


def check(ok, what):
    if not ok:
        failures.append(what)


def big5(text):
    return text.encode("cp950")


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
    percents = percents_of(logged)
    bar = int(float((run / "progress.txt").read_text()))
    check(percents[:1] == [0] and percents == sorted(percents), f"progress not rising from 0: {percents}")
    check(percents and bar == percents[-1], f"progress bar at {bar}, last line {percents[-1:]}")


def check_full(run, release):
    log, logged = check_common(run, "full", "finished")
    check_release_delivered(run, release)
    check(tool_bytes((run / "wire.txt").read_text())[-1:] == [0xFD], "the last byte to the device is not BYTE_DONE")
    for part in ("\nY\n", "Phase-1\nUpdated 0%\n", "\nPhase-2\n", "\nPhase-3\n"):
        check(part in logged, f"log lacks {part!r}")
    check_progress_bar(run, logged)
    closing = ("\n\nZR90正在更新中,進度顯示在ZR90螢幕上, \n  請勿關機或拔除USB線!!\n"
               "\n\n若ZR90顯示更新完成, \n才可以拔除USB線!!\n")
    check(log.endswith(big5(closing.replace("\n", "\r\n"))), "log does not end with the two Chinese closing texts in Big5")


def check_decline(run):
    _, logged = check_common(run, "decline", "finished")
    lines = summary_lines(run)
    check("decision EE" in lines and "outcome decision-no" in lines, "device did not record the decision EE")
    check(tool_bytes((run / "wire.txt").read_text())[-1:] == [0xEE], "bytes went to the device after the decision")
    check("Phase-1" not in logged, "a phase started after N")
    # The BootLoader is older, so no pressAnyKey line follows the echoed N.
    check(logged.endswith("//\n\n更新軟體請按 Y , 若不更新請按 N \n\nN\n"), f"log ends {logged[-40:]!r}")


def check_refused(run):
    _, logged = check_common(run, "refused", "finished")
    # The page's engineering setting holds a wrong code here.
    check("Warning !!!" not in (run / "shown.txt").read_text(encoding="utf-8"), "engineering banner with a wrong code")
    lines = summary_lines(run)
    check("outcome auth-failed" in lines, "device did not record the refused authentication")
    check(not any(line.startswith("framing") and "=" in line for line in lines), "a phase marker or skip byte was sent")
    check(logged.endswith("\ny\n\n開始升級, 請勿拔除USB連接線!!\nPhase-1\nUpdated 0%\nErrorCode_12\n"),
          f"log ends {logged[-60:]!r}")


def check_pulled(run):
    _, logged = check_common(run, "pulled", "stopped")
    status = (run / "status.txt").read_text()
    check("reload" in status, f"the final state does not say to reload: {status!r}")
    lines = summary_lines(run)
    check(any("marker2=F2" in line for line in lines), "the cable was not pulled inside Phase-2")
    check(not any("marker3" in line for line in lines), "Phase-3 began")
    check(logged.endswith("\nErrorCode_13\n 升級失敗! 請重開ZR90與升級軟體, 重新執行升級流程,Updata2 Error\n"),
          f"log ends {logged[-80:]!r}")
    check(logged.count("ErrorCode_13") == 1, "the pulled cable was reported more than once")
    check_progress_bar(run, logged)


def check_no_device(run):
    """A plain static server and the browser's own Web Serial with no port
    granted: the search finds nothing, and the page stops after the failure
    screen."""
    _, logged = check_page_and_log(run, "nodevice", "stopped")
    frame = "\n" + "=" * 56 + "\n"
    check(logged.startswith("<<ZR90 升級軟體,V1.7>>\n\n搜尋ZR90.\n\n" + "=" * 56 + "\n"),
          f"no search without ports before the failure screen: {logged[:80]!r}")
    check(logged.count(frame) == 2 and logged.endswith(frame), "no framed failure screen at the end")
    for hint in ("\t1.", "\t2.", "\t3.", "\t4."):
        check(hint in logged, f"failure screen lacks hint {hint!r}")


def check_native_log(run, native_log):
    windows_form = native_log.read_bytes().replace(b"\n", b"\r\n")
    check((run / "Log.txt").read_bytes() == windows_form,
          "the page's Log.txt differs from the console program's log with CR LF line ends")


def main():
    scenario, run, release = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    checks = {"full": lambda: check_full(run, release), "decline": lambda: check_decline(run),
              "refused": lambda: check_refused(run), "pulled": lambda: check_pulled(run),
              "nodevice": lambda: check_no_device(run)}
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
