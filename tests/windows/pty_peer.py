#!/usr/bin/env python3
"""A pseudo-terminal peer for the Windows serial-port tests under Wine.

Usage: pty_peer.py MODE LINK
  MODE echo    sends back every byte it reads;
       late    sends back every byte 700 ms after it came;
       vanish  echoes too, but closes its side and ends on the byte 0xEE,
               as a device does when its cable is pulled;
       silent  reads everything and never answers.
LINK is a symlink re-pointed at the pty's slave, which Wine maps to a COM
port. Prints the slave's path on the first line, then serves until killed.
"""
import os
import pty
import select
import sys
import time
import tty

VANISH_BYTE = 0xEE
LATE_SECONDS = 0.7


def main() -> int:
    mode, link = sys.argv[1], sys.argv[2]
    master, slave = pty.openpty()
    tty.setraw(slave)  # no echo, no line editing: bytes pass as they are
    name = os.ttyname(slave)
    tmp = f"{link}.tmp{os.getpid()}"
    os.symlink(name, tmp)
    os.replace(tmp, link)
    print(name, flush=True)
    while True:
        select.select([master], [], [])
        try:
            data = os.read(master, 4096)
        except OSError:
            continue  # no one has the slave open right now
        if mode == "silent":
            continue
        if mode == "vanish" and VANISH_BYTE in data:
            os.close(master)
            os.close(slave)
            return 0
        if mode == "late":
            time.sleep(LATE_SECONDS)
        os.write(master, data)


if __name__ == "__main__":
    sys.exit(main())
