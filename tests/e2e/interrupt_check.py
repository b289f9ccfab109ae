#!/usr/bin/env python3
"""Ctrl-C at each stage of a run of the real zr90-upgrade on a terminal.

The tool runs on a pseudo-terminal that is its controlling terminal, as in a
console window; Ctrl-C is typed into the terminal once the stage is reached.
Each run must end at once with status 130 (128 + SIGINT), and the terminal
must have the settings it had before the tool started, also when the tool
was reading a key in non-canonical mode.

Usage: interrupt_check.py BUILD_DIR WORK_DIR
"""
import os
import pty
import subprocess
import sys
import termios
import time

from terminal_session import Sim, ToolOnTerminal

STAGE_LIMIT_SECONDS = 60.0
EXIT_LIMIT_SECONDS = 5.0


def run_stage(build, work, name, port, wait_for, keys_after=b"", changed_mode_expected=False):
    tool = ToolOnTerminal(os.path.join(build, "zr90-upgrade"), port, os.path.join(work, name))
    try:
        return interrupt_at(tool, name, wait_for, keys_after, changed_mode_expected)
    finally:
        tool.close()


def interrupt_at(tool, name, wait_for, keys_after, changed_mode_expected):
    before = tool.settings_before
    if not tool.wait_for(wait_for, STAGE_LIMIT_SECONDS):
        return ["%s: never reached %r; shown: %r" % (name, wait_for, bytes(tool.shown[-200:]))]
    problems = []
    if keys_after:
        tool.type(keys_after)
        time.sleep(1.0)
    time.sleep(0.5)  # the tool settles into its wait
    during = termios.tcgetattr(tool.slave)
    if changed_mode_expected and during == before:
        problems.append("%s: the key read left the terminal as it was (nothing to restore?)" % name)
    tool.type(b"\x03")
    try:
        status = tool.process.wait(timeout=EXIT_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        problems.append("%s: still running %.0f s after Ctrl-C" % (name, EXIT_LIMIT_SECONDS))
        status = None
    after = termios.tcgetattr(tool.slave)
    if status is not None and status != 130:
        problems.append("%s: exit status %s, expected 130" % (name, status))
    if after != before:
        problems.append("%s: terminal settings not restored: lflag %#x -> %#x" % (name, before[3], after[3]))
    print("%s: Ctrl-C ended the tool (status %s), terminal %s" %
          (name, status, "restored" if after == before else "NOT restored"))
    return problems


def main():
    build, work = sys.argv[1], sys.argv[2]
    problems = []

    # A port that never answers: Ctrl-C during the port search.
    silent_master, silent_slave = pty.openpty()
    problems += run_stage(build, work, "search", os.ttyname(silent_slave), "Search ZR90")
    os.close(silent_master)
    os.close(silent_slave)

    sim = Sim(build, work, "question", "--software", "3.3", "--bootloader", "1.3")
    problems += run_stage(build, work, "question", sim.port, "Please press 'Y'", changed_mode_expected=True)
    sim.stop()

    sim = Sim(build, work, "transfer", "--software", "3.3", "--bootloader", "1.3")
    problems += run_stage(build, work, "transfer", sim.port, "Please press 'Y'", keys_after=b"y")
    sim.stop()

    sim = Sim(build, work, "endless-wait", "--fault", "echo-refuse")
    problems += run_stage(build, work, "endless-wait", sim.port, "ErrorCode_1")
    sim.stop()

    sim = Sim(build, work, "final-key", "--software", "3.5", "--bootloader", "1.4")
    problems += run_stage(build, work, "final-key", sim.port, "Press any key", changed_mode_expected=True)
    sim.stop()

    for problem in problems:
        print("FAIL: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
