#!/usr/bin/env python3
"""Checks one end-to-end run of zr90-upgrade.exe under Wine against zr90-sim.

Usage: check_run.py decline|console|full|failure|pulled|dropped RUN_DIR RELEASE_DIR

RUN_DIR holds what the run left: console.txt (standard output, redirected,
or what the terminal showed for a console run),
Log.txt (the tool's run log), status (the exit status), transcript.txt and
dump/ of the device, silent-transcript.txt of the silent port (full and
failure runs), budget and search-times (failure run: when the search
message and the end of the failure screen were seen), phase, times and
log-sizes (pulled run: the phase that was running, when the device vanished
and when the error line was seen, the log's size then and two seconds later).
Prints one line per failed check and exits 1 if any failed.
"""
import re
import sys
from pathlib import Path

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def tool_bytes(transcript):
    """The bytes the tool sent, in order, from a zr90-sim transcript."""
    return [int(m.group(1), 16) for m in re.finditer(r"^\S+ > ([0-9A-F]{2})$", transcript, re.M)]


def device_bytes(transcript):
    return [int(m.group(1), 16) for m in re.finditer(r"^\S+ < ([0-9A-F]{2})$", transcript, re.M)]


def summary_lines(run):
    return (run / "dump" / "summary.txt").read_text().splitlines()


def check_common(run, ports_tried):
    status = (run / "status").read_text().strip()
    check(status == "0", f"exit status {status}, expected 0")
    console = (run / "console.txt").read_bytes()
    log = (run / "Log.txt").read_bytes()
    # The run log is a text-mode file on Windows: every line ends in CR LF.
    check(log.count(b"\n") > 0 and log.count(b"\n") == log.count(b"\r\n"), "Log.txt lines do not all end in CR LF")
    # Redirected output is a text stream like the log: the same bytes, CR LF
    # line ends and Big5 included.
    check(log == console, "console and Log.txt differ")
    console = console.replace(b"\r\n", b"\n")
    check(re.match(rb"<<[^\n]+,V1\.7>>\n\n", console) is not None, "no header line")
    check(b"ErrorCode" not in console, "an ErrorCode was printed")
    check(b"\n" + b"=" * 56 + b"\n" not in console, "failure screen shown")
    dots = re.search(rb"\n((?:\.\.)+) ?\n//", console)
    check(dots is not None and len(dots.group(1)) == 2 * ports_tried,
          f"search line should show {ports_tried} ports tried: {dots.group(1) if dots else None!r}")
    check(b"ZR-0012ABCD" in console, "serial number not reported")
    transcript = (run / "transcript.txt").read_text()
    sent = tool_bytes(transcript)
    check(sent[:1] == [0xAA], "the tool's first byte was not the probe BYTE_OK")
    check(device_bytes(transcript)[:3] == [0x55, 0xAA, 0x99], "the device's first answer was not HELLO_REPLY")
    return console, sent


def check_decline(run):
    console, sent = check_common(run, ports_tried=1)
    check(sent[-1:] == [0xEE], f"last byte to the device {sent[-1:]} is not the decision BYTE_FAIL")
    lines = summary_lines(run)
    check("decision EE" in lines and "outcome decision-no" in lines, "device did not record the decision EE")
    # Only the software is older, so the closing line and one key follow.
    check(console.endswith(b"Press any key to close Upgrade Software\n"), "no closing pressAnyKey line")
    check(b"Phase-1" not in console, "a phase started after N")


def shown_lines(text):
    """Lines as a console shows them: its cursor and clearing sequences
    gone, tabs and runs of blanks as one blank, no blanks at the ends."""
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text).replace("\r", "")
    return [re.sub(r"[ \t]+", " ", line).strip() for line in text.split("\n")]


def check_console(run):
    status = (run / "status").read_text().strip()
    check(status == "0", f"exit status {status}, expected 0")
    shown = (run / "console.txt").read_bytes().decode("utf-8", errors="replace")
    log = (run / "Log.txt").read_bytes().replace(b"\r\n", b"\n").decode("cp950")
    # The console shows the log's Big5 texts as characters (the terminal's
    # UTF-8 here), plus the keys the tool echoes.
    check("\ufffd" not in shown, "the console showed bytes that are not UTF-8")
    check(shown_lines(shown) == shown_lines(log), "the console does not show what the log holds")
    check("升級軟體" in shown, "no Chinese text on the console")
    lines = summary_lines(run)
    check("decision EE" in lines and "outcome decision-no" in lines, "device did not record the decision EE")
    ending = shown_lines(log.rstrip("\n"))[-2:]
    check(ending == ["N", "在按任何鍵關閉升級軟體"], f"log ends {ending}")


def check_failure(run):
    console = (run / "console.txt").read_bytes()
    log = (run / "Log.txt").read_bytes()
    check(log == console, "console and Log.txt differ")
    console = console.replace(b"\r\n", b"\n")
    frame = b"\n" + b"=" * 56 + b"\n"
    check(console.count(frame) == 2, "no framed failure screen")
    for hint in (b"\t1.", b"\t2.", b"\t3.", b"\t4."):
        check(hint in console, f"failure screen lacks hint {hint!r}")
    budget = int((run / "budget").read_text())
    times = [float(t) for t in (run / "search-times").read_text().split()]
    check(len(times) == 2, "the search did not end")
    if len(times) == 2:
        # The budget is looked at between passes, on whole seconds; one pass
        # of silent ports costs about a second each.
        took = times[1] - times[0]
        check(budget - 1 <= took <= budget + 5, f"search took {took:.1f} s for a budget of {budget} s")
    probes = tool_bytes((run / "silent-transcript.txt").read_text()).count(0xAA)
    check(probes >= 2, f"the silent port was probed {probes} times; each pass should probe it again")


def check_pulled(run):
    console = (run / "console.txt").read_bytes()
    log = (run / "Log.txt").read_bytes()
    check(log == console, "console and Log.txt differ")
    phase = (run / "phase").read_text().strip().encode()
    check(console.count(b"ErrorCode_13") == 1, f"{console.count(b'ErrorCode_13')} ErrorCode_13 lines, expected one")
    check(console.endswith(b"," + phase + b" Error\r\n"), f"the log does not end with the {phase} error line")
    check(console.count(b"sendBuf: WriteFile error") <= 1, "sendBuf's diagnostic printed more than once")
    times = [float(t) for t in (run / "times").read_text().split()]
    check(len(times) == 2 and times[1] - times[0] <= 3.0,
          f"the error line came {times[1] - times[0]:.1f} s after the device vanished")
    sizes = [int(s) for s in (run / "log-sizes").read_text().split()]
    check(len(sizes) == 2 and sizes[0] == sizes[1] and sizes[1] < 65536, f"the log kept growing: {sizes}")
    marker = {b"Updata1": 0xF1, b"Updata2": 0xF2, b"Updata3": 0xF3}[phase]
    check(marker in tool_bytes((run / "transcript.txt").read_text()), "the device never heard the phase's marker")


def check_dropped(run):
    status = (run / "status").read_text().strip()
    check(status == "2", f"exit status {status}, expected 2 (a usage error after the key)")
    # The console may draw a blank as a cursor move: compare without blanks.
    shown = "".join(shown_lines((run / "console.txt").read_bytes().decode("utf-8", errors="replace")))
    shown = shown.replace(" ", "")
    usage = shown.find("Usage:zr90-upgrade[--portPATH]...")
    prompt = shown.find("Pressanykeytoclosethiswindow.")
    check(usage >= 0, "no usage text")
    check(prompt >= 0, "no prompt before the wait for a key")
    check(usage < prompt, "the prompt came before the usage text")


def check_release_delivered(run, release):
    """A complete generation-2 upgrade on the device: its summary and its dump
    (run/dump) against the release's files."""
    lines = summary_lines(run)
    for expected in ("generation 2", "outcome completed", "decision AA", "response-accepted yes",
                     "framing marker1=F1 closing1=FD marker2=F2 closing2=FD marker3=F3 closing3=FD",
                     "boot-sum-asked yes"):
        check(expected in lines, f"device summary lacks '{expected}'")
    dump = run / "dump"
    for received, carried in (("section1.bin", "config_block.bin"), ("section3.bin", "image_section.bin"),
                              ("app.bin", "app.bin"), ("bootloader.bin", "bootloader.bin")):
        check((dump / received).read_bytes() == (release / carried).read_bytes(),
              f"device received {received} unlike the release's {carried}")
    for empty in ("section0.bin", "section2.bin"):
        check((dump / empty).read_bytes() == b"", f"{empty} is not empty")


def check_full(run, release):
    console, sent = check_common(run, ports_tried=2)
    check_release_delivered(run, release)
    check(sent[-1:] == [0xFD], "the last byte to the device is not BYTE_DONE")
    # The silent port comes later in the registry's index order, so the
    # search (last listed first) probes it before it finds the device.
    silent = tool_bytes((run / "silent-transcript.txt").read_text())
    check(silent[:1] == [0xAA], "the silent port was not probed before the device was found")

    for part in (b"Phase-1\nUpdated 0%\n", b"\nPhase-2\n", b"\nPhase-3\n"):
        check(part in console, f"console lacks {part!r}")
    percents = [int(p) for p in re.findall(rb"Updated (\d+)%\n", console)]
    check(percents == sorted(percents) and percents[:1] == [0], f"progress not rising from 0: {percents}")
    closing = ("\n\nZR90正在更新中,進度顯示在ZR90螢幕上, \n  請勿關機或拔除USB線!!\n"
               "\n\n若ZR90顯示更新完成, \n才可以拔除USB線!!\n").encode("cp950")
    check(console.endswith(closing), "console does not end with the two Chinese closing texts in Big5")


def main():
    mode, run, release = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    if mode == "decline":
        check_decline(run)
    elif mode == "console":
        check_console(run)
    elif mode == "failure":
        check_failure(run)
    elif mode == "pulled":
        check_pulled(run)
    elif mode == "dropped":
        check_dropped(run)
    else:
        check_full(run, release)
    for failure in failures:
        print(f"FAIL {run.name}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
