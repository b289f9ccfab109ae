#!/usr/bin/env python3
"""Benchmark of zr90-upgrade against zr90-sim over real pseudo-terminals.

    bench/run.sh            # full benchmark on the carried release (about 40 minutes)
    bench/run.sh --quick    # the same code paths on the small test release, targets not judged

Figures (docs/benchmark.md defines each one and its phase boundaries):
  1. each phase's block loop, tool against a floor client, both generations;
  2. the block loops on a link paced at 115200 baud against the wire time;
  3. processor time over wall time of whole runs (pauses and final wait included);
  4. peak resident memory besides the embedded images, binary size, time to the
     first probe byte;
  5. block-loop time for images of 1/4, 1/2, 1 and 2 times the carried sizes;
  6. N devices at once through --all-devices --yes (N = 1, 4, 16, paced):
     wall time against one device, processor share, memory per device;
  7. a --station with 32 paced devices plugged in one after another over a
     minute: each device's run against a lone device's, processor share;
  8. the upgrade page in headless Chromium against the ZR90 simulated inside
     it, beside the console against zr90-sim, both paced at 115200 baud: a
     full generation-2 upgrade and a software-only one (bench/page_bench.mjs).
Prints one table and exits 1 when a target is missed (never in --quick mode),
2 when the benchmark itself could not run.
"""

import argparse
import concurrent.futures
import filecmp
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLOCK = 256
MIB = 1024 * 1024

# Protocol bytes that frame the block loops on the wire.
SECTION_START = 0xB1
SECTIONS_END = 0xB2
BYTE_OK = 0xAA
BYTE_DONE = 0xFD
PHASE_APP = 0xF2
PHASE_BOOT = 0xF3
BOOT_ERASE = 0xD1
BOOT_SUM = 0xCC
IMAGE_SECTION_ADDRESS = 0x12000

# Targets.
FLOOR_RATIO_MAX = 1.10
WIRE_RATIO_MAX = 1.02
CPU_SHARE_MAX = 0.02
RSS_BESIDES_IMAGES_MAX = 8 * MIB
FIRST_PROBE_MAX_S = 0.020
SCALING_STEP_MAX = 1.15  # per-block cost of a doubled image over the smaller one
MANY_WALL_RATIO_MAX = 1.05  # wall time of 16 devices at once over one device
MANY_COUNTS = [1, 4, 16]
MANY_COUNTS_QUICK = [1, 4]
STATION_RUN_RATIO_MAX = 1.05  # each device's run at a busy station over a lone device's
STATION_DEVICES, STATION_SPREAD_S = 32, 60.0  # devices plugged in one after another over this time
STATION_DEVICES_QUICK, STATION_SPREAD_S_QUICK = 4, 3.0
PAGE_RATIO_MAX = 1.10  # the page's upgrade over the console's, same paced device
PAGE_UPGRADES = {"full": "full, gen 2", "software-only": "software only"}

PACED_BAUD = 115200
BITS_PER_BYTE = 10  # zr90-sim paces an 8N1 line
SIM_LATENCY_US = 0  # the device answers at once: no device time hides the tool's own
# Measured sessions (the simulator and its client) run at a raised priority
# when the benchmark may raise it, so that other work on a shared machine
# delays them less, and both on one processor, so that where the scheduler
# happens to place two processes that wake each other (same core, another
# core cache) does not decide the figure; tool and floor alike.
PRIORITY = ["nice", "-n", "-10"] if os.geteuid() == 0 else []
CPUS = sorted(os.sched_getaffinity(0))

# Device versions below the carried 3.4 and 1.4, so that all three phases run;
# a BootLoader up to 1.2 speaks generation 1.
SIM_VERSIONS = {1: ["--software", "3.3", "--bootloader", "1.2"],
                2: ["--software", "3.3", "--bootloader", "1.3"]}
SCALES = [0.25, 0.5, 1.0, 2.0]
FULL_BLOCKS = dict(image=5801, app=1624, boot=148)
TEST_BLOCKS = dict(image=40, app=24, boot=20)


def session_prefix(cpu):
    pin = ["taskset", "-c", str(cpu)] if shutil.which("taskset") else []
    return PRIORITY + pin


class BenchError(Exception):
    """The benchmark itself could not measure (not a missed target)."""


@dataclass
class Release:
    name: str
    directory: str
    image_blocks: int
    app_blocks: int
    boot_blocks: int
    embedded_bytes: int

    @staticmethod
    def read(name, directory):
        size = lambda f: os.path.getsize(os.path.join(directory, f))
        section0 = os.path.join(directory, "section0.bin")
        if os.path.exists(section0) and os.path.getsize(section0) > 0:
            raise BenchError(f"{directory}: a stored section 0 is not supported by the floor client")
        embedded = sum(size(f) for f in ("config_block.bin", "image_section.bin", "app.bin", "bootloader.bin"))
        return Release(name, directory, size("image_section.bin") // BLOCK, size("app.bin") // BLOCK,
                       size("bootloader.bin") // BLOCK, embedded)

    @property
    def blocks(self):
        return self.image_blocks + self.app_blocks + self.boot_blocks

    @property
    def final_wait_s(self):
        return self.boot_blocks * BLOCK / 466.0 + 5.0


@dataclass
class Loop:
    """One phase's block loop as seen on the wire."""
    seconds: float
    tool_bytes: int
    device_bytes: int


@dataclass
class Run:
    """One session of the tool or of the floor client against zr90-sim."""
    loops: dict  # phase number -> Loop
    wall_s: float = 0.0
    cpu_s: float = 0.0
    peak_rss_bytes: int = 0  # VmHWM, see peak_resident_bytes
    ru_maxrss_bytes: int = 0
    completed: bool = False  # the tool ran to its own end (final wait included)
    floor_self_us: dict = field(default_factory=dict)


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------- build

def make_release(out_dir, quick, scale):
    """A release of the base sizes times scale, rewritten only where it changed
    (an unchanged file keeps its time stamp, so nothing is embedded again)."""
    base = TEST_BLOCKS if quick else FULL_BLOCKS
    blocks = {k: max(1, round(v * scale)) for k, v in base.items()}
    with tempfile.TemporaryDirectory() as fresh:
        command = [sys.executable, os.path.join(ROOT, "scripts", "make_release.py"), "--out", fresh,
                   "--image-blocks", str(blocks["image"]), "--app-blocks", str(blocks["app"]),
                   "--boot-blocks", str(blocks["boot"])]
        if quick:
            command.append("--test")
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        os.makedirs(out_dir, exist_ok=True)
        for name in os.listdir(fresh):
            target = os.path.join(out_dir, name)
            if not os.path.exists(target) or not filecmp.cmp(os.path.join(fresh, name), target, shallow=False):
                shutil.copyfile(os.path.join(fresh, name), target)


def scale_name(scale):
    return "x" + f"{scale:g}".replace(".", "_")


def prepare(build_dir, quick):
    """Builds the tool, zr90-sim, the floor client and one tool program per
    scaled release. Returns the binaries and the release of each scale."""
    releases_dir = os.path.join(build_dir, "bench-releases")
    programs = {}
    releases = {}
    extra = []
    for scale in SCALES:
        name = ("test_" if quick else "") + scale_name(scale)
        if scale == 1.0:
            directory = os.path.join(ROOT, "images", "test_release" if quick else "release")
        else:
            directory = os.path.join(releases_dir, name)
            make_release(directory, quick, scale)
        if quick or scale != 1.0:
            extra.append((name, directory))
            programs[scale] = os.path.join(build_dir, "bench", f"zr90-upgrade-{name}")
        else:
            programs[scale] = os.path.join(build_dir, "zr90-upgrade")
        releases[scale] = Release.read(name, directory)

    log(f"== building in {build_dir}")
    cache = ";".join(f"{n}={d}" for n, d in extra)
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DZR90_WERROR=ON",
                    f"-DZR90_BENCH_RELEASES={cache}"], check=True, stdout=subprocess.DEVNULL)
    targets = ["zr90-upgrade", "zr90-sim", "zr90-bench-floor"] + [f"zr90-upgrade-{n}" for n, _ in extra]
    subprocess.run(["cmake", "--build", build_dir, f"-j{os.cpu_count() or 4}", "--target"] + targets,
                   check=True, stdout=subprocess.DEVNULL)
    return dict(sim=os.path.join(build_dir, "sim", "zr90-sim"),
                floor=os.path.join(build_dir, "bench", "zr90-bench-floor"),
                tools=programs, page=build_page(build_dir, quick)), releases


def build_page(build_dir, quick):
    """The upgrade page carrying the same release as the tool measured beside
    it (the quick form shares the page tests' build of the test release).
    None when Emscripten, Chromium or Node.js is missing."""
    if not all(shutil.which(t) for t in ("emcmake", "chromium", "node")) or \
            not os.path.isdir(os.path.join(ROOT, "web", "node_modules", "playwright-core")):
        log("== no Emscripten, Chromium, Node.js or web/node_modules: the page's figure is left out")
        return None
    page_build = os.path.join(ROOT, "build-web-test") if quick else os.path.join(build_dir, "page-web")
    release = os.path.join(ROOT, "images", "test_release" if quick else "release")
    log(f"== building the page in {page_build}")
    subprocess.run(["emcmake", "cmake", "-S", ROOT, "-B", page_build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DZR90_BUILD_TESTS=OFF", f"-DZR90_RELEASE_DIR={release}"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", page_build, f"-j{os.cpu_count() or 4}"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(page_build, "page")


def run_page(tools, program, work):
    """Figure 8: bench/page_bench.mjs runs the page's two upgrades and the
    console's at once; its JSON, or None without a page."""
    if tools["page"] is None:
        return None
    os.makedirs(work, exist_ok=True)
    done = subprocess.run(["node", os.path.join(ROOT, "bench", "page_bench.mjs"), "--page", tools["page"],
                           "--tool", program, "--sim", tools["sim"], "--work", work],
                          capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        raise BenchError(f"the page's benchmark failed: {done.stderr.strip()[-400:]}")
    return json.loads(done.stdout)


def page_rows(results):
    """The page against the console on the same paced device, its turnarounds
    and its processor time."""
    figures = results.get(("page", 0, 0))
    if figures is None:
        return [] if ("page", 0, 0) not in results else \
            [Row("Page vs console", "reported", "left out: no Emscripten, Chromium or Node.js", float("nan"), None)]
    rows = []
    for upgrade, label in PAGE_UPGRADES.items():
        page, console = figures[upgrade]["page"], figures[upgrade]["console"]
        rows.append(Row(f"Page vs console, {label}, {PACED_BAUD} baud", f"<= {PAGE_RATIO_MAX:.2f}",
                        f"{page['wallS']:.1f} s vs {console['wallS']:.1f} s", page["wallS"] / console["wallS"],
                        PAGE_RATIO_MAX))
        rows.append(Row(f"Page turnaround, {label} (reader to writer)", "reported",
                        f"median {page['turnaroundMedianMs']:.3f} ms, p99 {page['turnaroundP99Ms']:.3f} ms, "
                        f"max {page['turnaroundMaxMs']:.1f} ms ({page['exchanges']} exchanges)", float("nan"), None))
        rows.append(Row(f"Page processor time, {label}", "reported",
                        f"{page['cpuS']:.2f} s ({page['cpuS'] / page['wallS']:.2%} of wall; "
                        f"the simulated device {page['simCpuS']:.2f} s beside)", float("nan"), None))
    return rows


# ---------------------------------------------------------------- wire transcript

def parse_transcript(path, generation, release):
    """Finds the three block loops in a zr90-sim transcript.

    A loop starts at the first byte of its first block and ends at the tool's
    first byte after the loop: SECTIONS_END (Phase-1), the driver's BYTE_DONE
    (Phase-2, and Phase-3 in generation 1) or BOOT_SUM (Phase-3, generation 2).
    Times are the simulator's reading times of those two bytes; the byte
    counts are what crossed the line in between. Every count is checked
    against a session without resends."""
    with open(path) as f:
        tokens = f.read().split()
    if len(tokens) % 3 != 0:
        raise BenchError(f"{path}: not a transcript")
    stamps, dirs, values = tokens[0::3], tokens[1::3], tokens[2::3]
    tool_lines = [i for i, d in enumerate(dirs) if d == ">"]
    tool = bytes.fromhex("".join(values[i] for i in tool_lines))

    image_length = release.image_blocks * BLOCK
    section3 = bytes([SECTION_START, BYTE_OK]) + image_length.to_bytes(4, "big") + \
        IMAGE_SECTION_ADDRESS.to_bytes(4, "big") + bytes([1])
    at = tool.find(section3)
    if at < 0:
        raise BenchError(f"{path}: no header of the image section")
    start1 = at + len(section3)
    end1 = start1 + release.image_blocks * (BLOCK + 1)
    start2 = end1 + 4 + 5  # SECTIONS_END, BYTE_OK, BYTE_DONE, PHASE_APP, five header bytes
    end2 = start2 + release.app_blocks * (BLOCK + 2)
    start3 = end2 + 3 + 8  # BYTE_DONE, PHASE_BOOT, BOOT_ERASE, length and address
    end3 = start3 + release.boot_blocks * (BLOCK + 1)
    checks = [(end1, SECTIONS_END), (end1 + 1, BYTE_OK), (end1 + 2, BYTE_DONE), (end1 + 3, PHASE_APP),
              (end2, BYTE_DONE), (end2 + 1, PHASE_BOOT), (end2 + 2, BOOT_ERASE),
              (end3, BOOT_SUM if generation == 2 else BYTE_DONE)]
    for index, value in checks:
        if index >= len(tool) or tool[index] != value:
            raise BenchError(f"{path}: tool byte {index} is not {value:02X}; a resend or an unknown pattern")

    device_per_block = {1: 1 if generation == 1 else 3, 2: 2, 3: 1 if generation == 1 else 3}
    blocks = {1: release.image_blocks, 2: release.app_blocks, 3: release.boot_blocks}
    loops = {}
    for phase, (start, end) in {1: (start1, end1), 2: (start2, end2), 3: (start3, end3)}.items():
        first, last = tool_lines[start], tool_lines[end]
        device = (last - first) - (end - start)
        if device != blocks[phase] * device_per_block[phase]:
            raise BenchError(f"{path}: phase {phase} has {device} device bytes, "
                             f"expected {blocks[phase] * device_per_block[phase]}")
        loops[phase] = Loop(float(stamps[last]) - float(stamps[first]), end - start, device)
    return loops


# ---------------------------------------------------------------- processes

class Sim:
    """One zr90-sim serving one session, with a transcript and a dump."""

    def __init__(self, binary, generation, work, paced, cpu, serial=None, link=None):
        self.work = work
        os.makedirs(work, exist_ok=True)
        self.transcript = os.path.join(work, "wire.txt")
        self.dump = os.path.join(work, "received")
        command = [binary, *SIM_VERSIONS[generation], "--latency-us", str(SIM_LATENCY_US),
                   "--transcript", self.transcript, "--dump", self.dump, "--exit-when-done"]
        if paced:
            command += ["--baud", str(PACED_BAUD)]
        if serial is not None:
            command += ["--serial", f"{serial:08X}"]
        if link is not None:
            command += ["--link", link]  # the port appears; it goes when the simulator ends
        prefix = session_prefix(cpu) if cpu is not None else PRIORITY
        with open(os.path.join(work, "sim.err"), "w") as errors:
            self.process = subprocess.Popen(prefix + command, stdout=subprocess.PIPE, stderr=errors)
        line = self.process.stdout.readline().decode().strip()
        if not line.startswith("/"):
            self.process.kill()
            raise BenchError(f"zr90-sim did not name its terminal (got {line!r})")
        self.port = line

    def finished(self):
        return self.process.poll() is not None

    def wait(self, timeout):
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise BenchError("zr90-sim did not end")

    def check_completed(self):
        with open(os.path.join(self.dump, "summary.txt")) as f:
            summary = f.read()
        if "outcome completed" not in summary:
            raise BenchError(f"the session did not complete; see {self.dump}/summary.txt")
        for line in summary.splitlines():
            if line.startswith("phase") and "rejected 0" not in line:
                raise BenchError(f"blocks were rejected ({line}); see {self.dump}/summary.txt")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


def peak_resident_bytes(pid):
    """The high-water mark of the process's own memory since its exec
    (VmHWM). ru_maxrss is no good here: Linux carries into it the resident
    size of the address space the child was forked with, the benchmark's own
    interpreter, which is larger than the tool."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def wait4_until(pid, deadline, stop_when=None):
    """Waits for the child with wait4, polling so that a deadline or a
    condition can end the wait and the peak memory can be read before the
    child is gone. Returns (status, rusage, peak) or (None, None, peak)."""
    peak = 0
    while True:
        peak = max(peak, peak_resident_bytes(pid))
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done == pid:
            return status, usage, peak
        if time.monotonic() > deadline or (stop_when is not None and stop_when()):
            return None, None, peak
        time.sleep(0.05)


def run_tool(tools, program, generation, release, paced, to_end, work, cpu):
    """One upgrade by the real tool. to_end: let it finish its final wait and
    take its key (end of input); otherwise end it once the device is done."""
    os.makedirs(work, exist_ok=True)
    sim = Sim(tools["sim"], generation, work, paced, cpu)
    try:
        wire_s = release.blocks * (BLOCK + 3) * BITS_PER_BYTE / PACED_BAUD if paced else release.blocks * 0.004
        budget = 90 + wire_s * 1.5 + (release.final_wait_s if to_end else 0)
        start = time.monotonic()
        with open(os.path.join(work, "console.txt"), "wb") as console:
            process = subprocess.Popen(session_prefix(cpu) + [program, "--port", sim.port], cwd=work,
                                       stdin=subprocess.PIPE, stdout=console, stderr=subprocess.STDOUT)
        process.stdin.write(b"Y")  # the decision; the end of input then answers the final key
        process.stdin.close()
        status, usage, peak = wait4_until(process.pid, start + budget, None if to_end else sim.finished)
        if status is None:
            if to_end or not sim.finished():
                process.kill()
                os.wait4(process.pid, 0)
                raise BenchError(f"the tool did not finish in {budget:.0f} s; see {work}")
            process.send_signal(signal.SIGTERM)
            _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        process.returncode = 0  # reaped by wait4 above
        if to_end and (not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0):
            raise BenchError(f"the tool ended with status {status:#x}; see {work}")
        sim.wait(30)
        sim.check_completed()
        return Run(parse_transcript(sim.transcript, generation, release), wall_s=wall,
                   cpu_s=usage.ru_utime + usage.ru_stime, peak_rss_bytes=peak,
                   ru_maxrss_bytes=usage.ru_maxrss * 1024, completed=to_end)
    finally:
        sim.stop()


def run_floor(tools, generation, release, paced, work, cpu):
    os.makedirs(work, exist_ok=True)
    sim = Sim(tools["sim"], generation, work, paced, cpu)
    try:
        budget = 60 + release.blocks * (BLOCK + 3) * BITS_PER_BYTE / PACED_BAUD * 1.5 if paced else 60 + release.blocks * 0.004
        done = subprocess.run(session_prefix(cpu) + [tools["floor"], "--port", sim.port,
                                                     "--release", release.directory],
                              capture_output=True, text=True, timeout=budget)
        if done.returncode != 0:
            raise BenchError(f"the floor client failed: {done.stderr.strip()}")
        sim.wait(30)
        sim.check_completed()
        own = {int(k[5:]): int(v) for k, v in (line.split() for line in done.stdout.splitlines())}
        return Run(parse_transcript(sim.transcript, generation, release), floor_self_us=own)
    finally:
        sim.stop()


@dataclass
class ManyRun:
    """One --all-devices run over several paced simulators."""
    devices: int
    wall_s: float
    cpu_s: float            # the tool's parent and every device's run (reaped children count in wait4)
    peak_device_bytes: int  # the largest VmHWM of one device's run
    peak_parent_bytes: int
    identical: int          # devices whose received images equal the release


def child_pids(pid):
    """The children of a process, from /proc (a new run may appear at any poll)."""
    pids = set()
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                pids.update(int(p) for p in f.read().split())
    except OSError:
        pass
    return pids


def received_matches(dump, release):
    pairs = [("section1.bin", "config_block.bin"), ("section3.bin", "image_section.bin"), ("app.bin", "app.bin"),
             ("bootloader.bin", "bootloader.bin")]
    return all(os.path.exists(os.path.join(dump, got)) and
               filecmp.cmp(os.path.join(dump, got), os.path.join(release.directory, want), shallow=False)
               for got, want in pairs)


def run_many(tools, program, release, devices, work):
    """N devices upgraded at once by `--all-devices --yes`, all phases, paced,
    to the end (the device's update wait included). The simulators are not
    pinned: sixteen of them need the machine's processors."""
    os.makedirs(work, exist_ok=True)
    sims = [Sim(tools["sim"], 2, f"{work}/device-{i}", True, None, serial=0x00A00000 + i) for i in range(devices)]
    try:
        wire_s = release.blocks * (BLOCK + 3) * BITS_PER_BYTE / PACED_BAUD
        budget = 120 + wire_s * 1.5 + release.final_wait_s
        ports = [arg for sim in sims for arg in ("--port", sim.port)]
        start = time.monotonic()
        with open(os.path.join(work, "console.txt"), "wb") as console:
            process = subprocess.Popen(PRIORITY + [program, "--all-devices", "--yes", *ports], cwd=work,
                                       stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT)
        peaks = {}
        peak_parent = 0
        deadline = start + budget
        while True:
            peak_parent = max(peak_parent, peak_resident_bytes(process.pid))
            for pid in child_pids(process.pid):
                peaks[pid] = max(peaks.get(pid, 0), peak_resident_bytes(pid))
            done, status, usage = os.wait4(process.pid, os.WNOHANG)
            if done == process.pid:
                break
            if time.monotonic() > deadline:
                process.kill()
                os.wait4(process.pid, 0)
                raise BenchError(f"--all-devices with {devices} devices did not finish in {budget:.0f} s; see {work}")
            time.sleep(0.05)
        wall = time.monotonic() - start
        process.returncode = 0  # reaped by wait4 above
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            raise BenchError(f"--all-devices ended with status {status:#x}; see {work}")
        for sim in sims:
            sim.wait(30)
            sim.check_completed()
        identical = sum(received_matches(sim.dump, release) for sim in sims)
        return ManyRun(devices, wall, usage.ru_utime + usage.ru_stime, max(peaks.values(), default=0), peak_parent,
                       identical)
    finally:
        for sim in sims:
            sim.stop()


@dataclass
class StationRun:
    """One --station run: devices plugged in one after another."""
    devices: int
    spread_s: float         # the devices were plugged in over this time
    run_s: list             # each device's run: from its port's appearance to its line at the station
    wall_s: float           # from the station's start to its exit
    cpu_s: float            # the station and every device's run (reaped children count in wait4)
    identical: int          # devices whose received images equal the release


def run_station(tools, program, release, devices, spread_s, work):
    """A station on N port paths that do not exist yet; a paced simulator
    (generation 2, all three phases) links itself to each path in turn, one
    every spread_s / (N - 1) seconds. A device's run lasts from the moment
    its port exists to its line at the station (the console is read every
    50 ms). Once every device has its line the station is stopped (Ctrl-C)."""
    os.makedirs(f"{work}/ports", exist_ok=True)
    ports = [f"{work}/ports/zr{i}" for i in range(devices)]
    wire_s = release.blocks * (BLOCK + 3) * BITS_PER_BYTE / PACED_BAUD
    budget = 120 + spread_s + wire_s * 1.5 + release.final_wait_s
    console_path = os.path.join(work, "console.txt")
    sims = []
    plugged = {}
    ended = {}
    start = time.monotonic()
    with open(console_path, "wb") as console:
        process = subprocess.Popen(PRIORITY + [program, "--station", *(a for p in ports for a in ("--port", p)),
                                               "--log", os.path.join(work, "line.txt")],
                                   cwd=work, stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT)
    try:
        status = usage = None
        while status is None:
            elapsed = time.monotonic() - start
            due = devices if devices == 1 else min(devices, 1 + int(elapsed / (spread_s / (devices - 1))))
            while len(sims) < due:
                i = len(sims)
                sims.append(Sim(tools["sim"], 2, f"{work}/device-{i}", True, None, serial=0x00B00000 + i,
                                link=ports[i]))
                plugged[ports[i]] = time.monotonic()
            with open(console_path, errors="replace") as f:
                for line in f:
                    # the station names a port by its last path component
                    port = os.path.join(work, "ports", line.split(": ", 1)[0])
                    if port in plugged and port not in ended and "(status " in line:
                        if "(status 0," not in line:
                            raise BenchError(f"a device's run did not end up to date: {line.strip()}")
                        ended[port] = time.monotonic()
            if len(ended) == devices and process.returncode is None:
                process.send_signal(signal.SIGINT)
                process.returncode = -1  # asked to stop; reaped below
            done, wait_status, rusage = os.wait4(process.pid, os.WNOHANG)
            if done == process.pid:
                status, usage = wait_status, rusage
            elif time.monotonic() - start > budget:
                raise BenchError(f"the station did not finish in {budget:.0f} s; see {work}")
            else:
                time.sleep(0.05)
        wall = time.monotonic() - start
        process.returncode = 0
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            raise BenchError(f"the station ended with status {status:#x}; see {work}")
        for sim in sims:
            sim.wait(30)
            sim.check_completed()
        identical = sum(received_matches(sim.dump, release) for sim in sims)
        return StationRun(devices, spread_s, [ended[p] - plugged[p] for p in ports], wall, usage.ru_utime + usage.ru_stime,
                          identical)
    finally:
        if process.returncode is None or process.poll() is None:
            process.kill()
            process.wait()
        for sim in sims:
            sim.stop()


def station_rows(results):
    """Figure 7: each device's run at a busy station against a lone device's,
    and the processor time of the station with its runs per device."""
    lone = results.get(("station", 1, 0))
    busy = [v for k, v in results.items() if k[0] == "station" and k[1] > 1]
    if lone is None or not busy:
        return []
    run = busy[0]
    lone_s = lone.run_s[0]
    slowest = max(run.run_s)
    device_s = sum(run.run_s)
    share = run.cpu_s / device_s
    return [
        Row("Station, a lone device's run (port appears to its line)", "reported",
            f"{lone_s:.1f} s; the lone station used {lone.cpu_s:.2f} s CPU over {lone.wall_s:.0f} s", float("nan"),
            None),
        Row(f"Station, {run.devices} devices plugged over {run.spread_s:g} s: each run vs a lone device's",
            f"<= {STATION_RUN_RATIO_MAX:.2f} x {lone_s:.1f} s",
            f"slowest {slowest:.1f} s, median {statistics.median(run.run_s):.1f} s", slowest / lone_s,
            STATION_RUN_RATIO_MAX),
        Row(f"Station, {run.devices} devices: CPU of the station and its runs per device",
            f"<= {CPU_SHARE_MAX:.0%}",
            f"{share:.2%} ({run.cpu_s:.2f} s over {device_s:.0f} device-seconds; "
            f"{run.cpu_s / (run.devices * run.wall_s):.2%} of N x {run.wall_s:.0f} s wall)",
            share / CPU_SHARE_MAX, 1.0),
        Row(f"Station, {run.devices} devices: received images equal the release", f"{run.devices} of {run.devices}",
            f"{run.identical} of {run.devices}", 0.0 if run.identical == run.devices else 2.0, 1.0),
    ]


def first_probe_times(program, work, repeats):
    """Seconds from starting the tool to its first probe byte on a pseudo-
    terminal that the benchmark holds itself."""
    os.makedirs(work, exist_ok=True)
    times = []
    for _ in range(repeats):
        master, slave = os.openpty()
        try:
            start = time.monotonic()
            process = subprocess.Popen([program, "--port", os.ttyname(slave)], cwd=work, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            ready, _, _ = select.select([master], [], [], 5.0)
            elapsed = time.monotonic() - start
            byte = os.read(master, 1) if ready else b""
            process.terminate()
            process.wait()
            if byte != bytes([BYTE_OK]):
                raise BenchError(f"no probe byte from the tool (got {byte!r})")
            times.append(elapsed)
        finally:
            os.close(master)
            os.close(slave)
    return times


def stripped_size(program, work):
    copy = os.path.join(work, "stripped")
    if shutil.which("strip") is None:
        return None
    subprocess.run(["strip", "-o", copy, program], check=True)
    return os.path.getsize(copy)


# ---------------------------------------------------------------- plan

def station_groups(tools, releases, quick, work):
    """A lone device at the station, then the busy station, one after the
    other (the busy one needs the machine as far as a shared one allows)."""
    program = tools["tools"][1.0]
    devices, spread = (STATION_DEVICES_QUICK, STATION_SPREAD_S_QUICK) if quick else (STATION_DEVICES, STATION_SPREAD_S)
    return [[(("station", n, 0), lambda n=n: run_station(tools, program, releases[1.0], n, spread,
                                                            f"{work}/station-{n}"))] for n in (1, devices)]


def page_groups(tools, work):
    return [[(("page", 0, 0), lambda: run_page(tools, tools["tools"][1.0], f"{work}/page"))]]


def plan(tools, releases, quick, work, repeats, only_station=False, only_page=False):
    """The measurements as groups of named jobs. The full benchmark runs the
    groups one after another and the jobs of a group at the same time (only
    the paced sessions share a group: they sleep on the line nearly all the
    time); the quick one runs everything at once (its figures are not judged)."""
    if only_station:
        return run_groups(station_groups(tools, releases, quick, work), quick)
    if only_page:
        return run_groups(page_groups(tools, work), quick)
    base = releases[1.0]
    program = tools["tools"][1.0]
    cpu = CPUS[-1]
    groups = []
    for generation in (1, 2):
        # Floor and tool sessions alternate, so slow spells of the machine
        # fall on both.
        for i in range(repeats):
            groups.append([(("floor", generation, i),
                            lambda g=generation, i=i: run_floor(tools, g, base, False, f"{work}/floor-g{g}-{i}", cpu))])
            groups.append([(("tool", generation, i),
                            lambda g=generation, i=i: run_tool(tools, program, g, base, False, i == 0,
                                                               f"{work}/tool-g{g}-{i}", cpu))])
    paced = []
    for generation in (1, 2):
        # One processor each: these four run at the same time.
        paced.append((("paced", generation, 0),
                      lambda g=generation: run_tool(tools, program, g, base, True, True, f"{work}/paced-g{g}",
                                                    CPUS[-(2 * g - 1) % len(CPUS)])))
        paced.append((("paced-floor", generation, 0),
                      lambda g=generation: run_floor(tools, g, base, True, f"{work}/paced-floor-g{g}",
                                                     CPUS[-(2 * g) % len(CPUS)])))
    groups.append(paced)
    for scale in SCALES:
        if scale == 1.0:
            continue  # the generation-2 tool sessions above
        for i in range(max(1, repeats // 2)):
            groups.append([(("scale", scale, i),
                            lambda s=scale, i=i: run_tool(tools, tools["tools"][s], 2, releases[s], False, False,
                                                          f"{work}/scale-{scale_name(s)}-{i}", cpu))])
    # N devices at once, one count after the other: each run needs the
    # machine to itself as far as a shared machine allows.
    for devices in (MANY_COUNTS_QUICK if quick else MANY_COUNTS):
        groups.append([(("many", devices, 0),
                        lambda n=devices: run_many(tools, program, base, n, f"{work}/many-{n}"))])
    groups.append([(("probe", 0, 0), lambda: first_probe_times(program, f"{work}/probe", 5)),
                   (("size", 0, 0), lambda: stripped_size(program, work))])
    groups += station_groups(tools, releases, quick, work)
    groups += page_groups(tools, work)
    return run_groups(groups, quick)


def run_groups(groups, quick):
    if quick:
        groups = [[job for group in groups for job in group]]
    results = {}
    for group in groups:
        began = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(group)) as pool:
            futures = {pool.submit(job): key for key, job in group}
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
        if not quick:
            log(f"   {', '.join(f'{k[0]} {k[1]:g} #{k[2]}' for k, _ in group)}: {time.monotonic() - began:.0f} s")
    return results


# ---------------------------------------------------------------- report

@dataclass
class Row:
    figure: str
    target: str
    measured: str
    ratio: float
    limit: float  # pass when ratio <= limit; None: reported only

    def passed(self):
        return self.limit is None or self.ratio <= self.limit


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 10 else f"{seconds:.2f} s"


def evaluate(results, releases, tools, repeats):
    base = releases[1.0]
    rows = []
    names = {1: "Phase-1", 2: "Phase-2", 3: "Phase-3"}
    blocks = {1: base.image_blocks, 2: base.app_blocks, 3: base.boot_blocks}
    tool_runs = {g: [results[("tool", g, i)] for i in range(repeats)] for g in (1, 2)}

    # 1. Block loops against the floor: the fastest of the alternating sessions on each side.
    for generation in (1, 2):
        floors = [results[("floor", generation, i)] for i in range(repeats)]
        for phase in (1, 2, 3):
            floor = min(r.loops[phase].seconds for r in floors)
            tool = min(r.loops[phase].seconds for r in tool_runs[generation])
            rows.append(Row(f"{names[phase]} loop, gen {generation} ({blocks[phase]} blocks) vs floor",
                            f"<= {FLOOR_RATIO_MAX:.2f} x {ms(floor)}", ms(tool), tool / floor, FLOOR_RATIO_MAX))

    # 2. Paced link against the wire time of the bytes the loop exchanged.
    byte_s = -(-BITS_PER_BYTE * 1_000_000 // PACED_BAUD) / 1e6  # the simulator's byte time, whole microseconds
    for generation in (1, 2):
        run = results[("paced", generation, 0)]
        floor = results[("paced-floor", generation, 0)]
        for phase in (1, 2, 3):
            loop = run.loops[phase]
            wire = (loop.tool_bytes + loop.device_bytes) * byte_s
            rows.append(Row(f"{names[phase]} loop, gen {generation}, {PACED_BAUD} baud vs wire",
                            f"<= {WIRE_RATIO_MAX:.2f} x {ms(wire)}",
                            f"{ms(loop.seconds)} (floor client {floor.loops[phase].seconds / wire:.3f})",
                            loop.seconds / wire, WIRE_RATIO_MAX))

    # 3. Processor time over wall time, whole runs to the final key.
    for label, run in [(f"gen {g}, unpaced", tool_runs[g][0]) for g in (1, 2)] + \
                      [(f"gen {g}, {PACED_BAUD} baud", results[("paced", g, 0)]) for g in (1, 2)]:
        share = run.cpu_s / run.wall_s
        rows.append(Row(f"CPU / wall, whole run, {label}", f"<= {CPU_SHARE_MAX:.0%}",
                        f"{share:.2%} ({run.cpu_s:.2f} s / {run.wall_s:.0f} s)", share / CPU_SHARE_MAX, 1.0))

    # 4. Memory, size, start-up.
    all_runs = tool_runs[1] + tool_runs[2] + [results[("paced", g, 0)] for g in (1, 2)]
    rss = max(r.peak_rss_bytes for r in all_runs)
    besides = rss - base.embedded_bytes
    rows.append(Row("Peak RSS besides the embedded images", f"< {RSS_BESIDES_IMAGES_MAX / MIB:.0f} MiB",
                    f"{besides / MIB:.2f} MiB (peak {rss / MIB:.2f}, images {base.embedded_bytes / MIB:.2f})",
                    besides / RSS_BESIDES_IMAGES_MAX, 1.0))
    program = tools["tools"][1.0]
    stripped = results[("size", 0, 0)]
    size_text = f"{os.path.getsize(program) / MIB:.2f} MiB file"
    if stripped is not None:
        size_text += f", {stripped / MIB:.2f} MiB stripped ({(stripped - base.embedded_bytes) / MIB:.2f} besides images)"
    rows.append(Row("Binary size", "reported", size_text, float("nan"), None))
    probe = results[("probe", 0, 0)]
    median_probe = statistics.median(probe)
    rows.append(Row("Start to the first probe byte (median of 5)", f"< {FIRST_PROBE_MAX_S * 1000:.0f} ms",
                    f"{median_probe * 1000:.2f} ms (max {max(probe) * 1000:.2f})",
                    median_probe / FIRST_PROBE_MAX_S, 1.0))

    # 5. Scaling: cost per block at each size, each doubling against the size below.
    per_block = {}
    for scale in SCALES:
        runs = tool_runs[2] if scale == 1.0 else [results[k] for k in results if k[0] == "scale" and k[1] == scale]
        total = min(sum(r.loops[p].seconds for p in (1, 2, 3)) for r in runs)
        per_block[scale] = (total, total / releases[scale].blocks)
    smallest = SCALES[0]
    rows.append(Row(f"Block loops, gen 2, x{smallest:g} ({releases[smallest].blocks} blocks)", "(base of the line)",
                    f"{ms(per_block[smallest][0])}, {per_block[smallest][1] * 1e6:.1f} us/block",
                    float("nan"), None))
    for smaller, larger in zip(SCALES, SCALES[1:]):
        total, cost = per_block[larger]
        rows.append(Row(f"Block loops, gen 2, x{larger:g} ({releases[larger].blocks} blocks)",
                        f"per block <= {SCALING_STEP_MAX:.2f} x x{smaller:g}",
                        f"{ms(total)}, {cost * 1e6:.1f} us/block", cost / per_block[smaller][1], SCALING_STEP_MAX))
    # 6. N devices at once through --all-devices --yes, paced, to the end.
    counts = sorted(k[1] for k in results if k[0] == "many")
    one = results[("many", 1, 0)]
    for devices in counts:
        run = results[("many", devices, 0)]
        ratio = run.wall_s / one.wall_s
        judged = devices == MANY_COUNTS[-1]
        rows.append(Row(f"{devices} device(s) at once, wall vs 1 device",
                        f"<= {MANY_WALL_RATIO_MAX:.2f}" if judged else "reported",
                        f"{run.wall_s:.1f} s vs {one.wall_s:.1f} s", ratio, MANY_WALL_RATIO_MAX if judged else None))
        share = run.cpu_s / (devices * run.wall_s)
        rows.append(Row(f"{devices} device(s) at once, CPU of all tool processes / (N x wall)",
                        f"<= {CPU_SHARE_MAX:.0%}", f"{share:.2%} ({run.cpu_s:.2f} s)", share / CPU_SHARE_MAX, 1.0))
        rows.append(Row(f"{devices} device(s) at once, peak memory per device", "reported",
                        f"{run.peak_device_bytes / MIB:.2f} MiB a device's run "
                        f"(the --all-devices parent {run.peak_parent_bytes / MIB:.2f} MiB)", float("nan"), None))
        rows.append(Row(f"{devices} device(s) at once, received images equal the release", f"{devices} of {devices}",
                        f"{run.identical} of {devices}", 0.0 if run.identical == devices else 2.0, 1.0))
    return rows


def print_table(rows, quick):
    headers = ("figure", "target", "measured", "ratio", "result")
    cells = []
    for r in rows:
        result = "info" if r.limit is None else ("pass" if r.passed() else "FAIL")
        if quick and r.limit is not None:
            result += " (not judged)"
        ratio = "" if r.limit is None else f"{r.ratio:.3f}"
        cells.append((r.figure, r.target, r.measured, ratio, result))
    widths = [max(len(h), *(len(c[i]) for c in cells)) for i, h in enumerate(headers)]
    line = lambda c: "| " + " | ".join(v.ljust(widths[i]) for i, v in enumerate(c)) + " |"
    print(line(headers))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for c in cells:
        print(line(c))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true",
                        help="small test release, all runs at once, targets not judged")
    parser.add_argument("--build", help="build folder (default build-bench, or build-bench-quick with --quick)")
    parser.add_argument("--repeats", type=int, help="alternating floor and tool sessions per generation "
                        "(default 4, 1 with --quick)")
    parser.add_argument("--keep", action="store_true", help="keep the transcripts and logs of every run")
    parser.add_argument("--only", choices=["station", "page"],
                        help="run only this figure (7, the station; 8, the page)")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build or os.path.join(ROOT, "build-bench-quick" if args.quick else "build-bench"))
    repeats = args.repeats or (1 if args.quick else 4)

    try:
        tools, releases = prepare(build_dir, args.quick)
        work = tempfile.mkdtemp(prefix="zr90-bench-")
        log(f"== running ({'quick, all at once' if args.quick else 'one run after another'}); work folder {work}")
        began = time.monotonic()
        results = plan(tools, releases, args.quick, work, repeats, args.only == "station", args.only == "page")
        rows = [] if args.only else evaluate(results, releases, tools, repeats)
        rows += station_rows(results) + page_rows(results)
    except (BenchError, subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError) as error:
        print(f"zr90-bench: {error}", file=sys.stderr)
        return 2

    details = {f"{k[0]} {k[1]} #{k[2]}": (v.__dict__ if isinstance(v, Run) else v) for k, v in results.items()}
    with open(os.path.join(build_dir, "bench-results.json"), "w") as f:
        json.dump(details, f, indent=1, default=lambda o: o.__dict__)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    log(f"== results ({time.monotonic() - began:.0f} s; raw figures in {build_dir}/bench-results.json)")
    print_table(rows, args.quick)
    missed = [r for r in rows if not r.passed()]
    if missed and not args.quick:
        print(f"{len(missed)} target(s) missed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
