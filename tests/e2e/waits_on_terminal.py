#!/usr/bin/env python3
"""The real zr90-upgrade waiting on a terminal, as a user would run it.

- While it searches a port that never answers, and while it sits in the
  search-failure screen, it sleeps: its own processor time over a few
  seconds stays a small fraction of one core (a read that polls, or a wait
  that spins, would use nearly all of it).
- At the question, "Y" typed without Enter starts the upgrade: the key is
  read as it is typed, not once a line is complete.
- In the endless wait after a failed phase it sleeps as well.

Usage: waits_on_terminal.py BUILD_DIR WORK_DIR
"""
import os
import pty
import sys
import time

from terminal_session import Sim, ToolOnTerminal

# A sleeping tool uses a few milliseconds here; one that spins uses close to
# the whole window even on a loaded machine.
WINDOW_SECONDS = 3.0
CPU_LIMIT_SECONDS = 0.3
STAGE_LIMIT_SECONDS = 60.0


def cpu_while_waiting(tool, label):
    """Processor time over the window; a problem when above the limit."""
    before = tool.processor_seconds()
    time.sleep(WINDOW_SECONDS)
    used = tool.processor_seconds() - before
    if tool.process.poll() is not None:
        return ["%s: the tool ended (status %s) instead of waiting" % (label, tool.process.returncode)]
    print("%s: %.2f s of processor time in %.1f s" % (label, used, WINDOW_SECONDS))
    if used > CPU_LIMIT_SECONDS:
        return ["%s: used %.2f s of processor time in %.1f s (limit %.2f s)" %
                (label, used, WINDOW_SECONDS, CPU_LIMIT_SECONDS)]
    return []


def reach(tool, text, label):
    if tool.wait_for(text, STAGE_LIMIT_SECONDS):
        return []
    return ["%s: never showed %r; shown: %r" % (label, text, bytes(tool.shown[-200:]))]


def silent_port(build, work):
    """The search over a port that never answers, then the failure screen."""
    silent_master, silent_slave = pty.openpty()
    tool = ToolOnTerminal(os.path.join(build, "zr90-upgrade"), os.ttyname(silent_slave),
                          os.path.join(work, "silent"))
    try:
        problems = reach(tool, "Search ZR90", "silent port")
        if problems:
            return problems
        # The search lasts five seconds; on a slow machine the window may run
        # on into the failure screen, which must be just as quiet.
        problems += cpu_while_waiting(tool, "searching a silent port")
        problems += reach(tool, "No search to ZR90", "silent port")
        if not problems:
            time.sleep(0.5)  # the screen's last lines
            problems += cpu_while_waiting(tool, "search-failure screen")
        return problems
    finally:
        tool.close()
        os.close(silent_master)
        os.close(silent_slave)


def key_without_enter_then_failed_phase(build, work):
    """Y alone starts the upgrade; the device then refuses the SPI erase."""
    sim = Sim(build, work, "failed-phase", "--software", "3.3", "--bootloader", "1.3",
              "--spi-erase-ms", "300", "--fault", "spi-erase-echo=EE")
    tool = ToolOnTerminal(os.path.join(build, "tests", "zr90-upgrade-testrelease"), sim.port,
                          os.path.join(work, "failed-phase"))
    try:
        # The test release speaks Chinese: its question, in Big5.
        problems = reach(tool, "更新軟體請按 Y , 若不更新請按 N".encode("cp950"), "question")
        if problems:
            return problems
        tool.type(b"Y")
        if not tool.wait_for("Phase-1", 30.0):
            return ["Y without Enter did not start the upgrade; shown: %r" % bytes(tool.shown[-200:])]
        print("Y without Enter started the upgrade")
        problems += reach(tool, b",Updata1 Error", "failed phase")
        if not problems:
            problems += cpu_while_waiting(tool, "endless wait after a failed phase")
        return problems
    finally:
        tool.close()
        sim.stop()


def main():
    build, work = sys.argv[1], sys.argv[2]
    problems = silent_port(build, work) + key_without_enter_then_failed_phase(build, work)
    for problem in problems:
        print("FAIL: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
