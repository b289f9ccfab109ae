"""The real zr90-upgrade on a pseudo-terminal that is its controlling
terminal, as in a console window, against zr90-sim; shared by the end-to-end
checks written in Python."""
import fcntl
import os
import pty
import select
import subprocess
import termios
import time


class Sim:
    """One zr90-sim, its port named in a file of its own."""

    def __init__(self, build, work, name, *options):
        self.out_path = os.path.join(work, name + ".sim.out")
        with open(self.out_path, "wb") as out:
            self.process = subprocess.Popen([os.path.join(build, "sim", "zr90-sim"), *options],
                                            stdout=out, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(self.out_path, "rb") as out:
                first = out.readline().strip()
            if first:
                self.port = first.decode()
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("zr90-sim did not report a port")

    def stop(self):
        self.process.terminate()
        self.process.wait()


class ToolOnTerminal:
    """The tool with a new pseudo-terminal as its standard input and output."""

    def __init__(self, program, port, run_dir):
        self.master, self.slave = pty.openpty()
        self.settings_before = termios.tcgetattr(self.slave)
        os.makedirs(run_dir, exist_ok=True)

        def become_terminal_owner():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen([program, "--port", port], cwd=run_dir,
                                        stdin=self.slave, stdout=self.slave, stderr=subprocess.DEVNULL,
                                        env=dict(os.environ, LC_ALL="C"), start_new_session=True,
                                        preexec_fn=become_terminal_owner)
        self.shown = bytearray()

    def wait_for(self, text, limit_seconds):
        """Reads the terminal until it shows text (str, or bytes as the tool
        writes them); False when the limit passes or the tool ends first."""
        wanted = text if isinstance(text, bytes) else text.encode()
        deadline = time.monotonic() + limit_seconds
        while wanted not in self.shown:
            if time.monotonic() > deadline or self.process.poll() is not None:
                return False
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    self.shown += os.read(self.master, 4096)
                except OSError:
                    return False
        return True

    def type(self, keys):
        os.write(self.master, keys)

    def processor_seconds(self):
        """User plus system time the tool has used so far, from /proc."""
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        # After the name: state is field 3, utime field 14, stime field 15.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        os.close(self.master)
        os.close(self.slave)
