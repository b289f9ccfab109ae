#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal, as in a console window, and types keys.

Usage: console_run.py [--with-stderr] KEYS OUTPUT -- COMMAND...

Under Wine a program whose standard input and output are a terminal gets a
real console: WriteConsoleW text reaches the terminal in the locale's
encoding and _getch reads typed keys. Each key of KEYS is typed once the
program has printed something and then fallen quiet for a while (it is
waiting for a key). Everything the terminal showed goes to OUTPUT; the exit
status is the program's, or 124 when it did not end within two minutes.
With --with-stderr the error output goes to the terminal too (otherwise it
is dropped, as Wine may write its own diagnostics there).
"""
import os
import pty
import select
import subprocess
import sys
import time

QUIET_SECONDS = 2.0
LIMIT_SECONDS = 120.0


def main() -> int:
    args = sys.argv[1:]
    with_stderr = args[0] == "--with-stderr"
    if with_stderr:
        args = args[1:]
    keys, output = args[0].encode(), args[1]
    command = args[args.index("--") + 1:]
    master, slave = pty.openpty()
    child = subprocess.Popen(command, stdin=slave, stdout=slave,
                             stderr=slave if with_stderr else subprocess.DEVNULL, start_new_session=True)
    os.close(slave)
    shown = bytearray()
    start = last = time.monotonic()
    seen_since_key = False
    while True:
        now = time.monotonic()
        if now - start > LIMIT_SECONDS:
            child.kill()
            child.wait()
            break
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError:  # the program and everything it started are gone
                break
            if not data:
                break
            shown += data
            last = time.monotonic()
            seen_since_key = True
        elif keys and seen_since_key and time.monotonic() - last > QUIET_SECONDS:
            os.write(master, keys[:1])
            keys = keys[1:]
            seen_since_key = False
        elif child.poll() is not None and not ready:
            break
    try:  # the terminal closed; the program may still be ending
        status = child.wait(timeout=10)
    except subprocess.TimeoutExpired:
        child.kill()
        status = child.wait()
    with open(output, "wb") as out:
        out.write(shown)
    return 124 if time.monotonic() - start > LIMIT_SECONDS else status


if __name__ == "__main__":
    sys.exit(main())
