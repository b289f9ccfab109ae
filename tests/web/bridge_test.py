#!/usr/bin/env python3
"""The page's development bridge (bridge.py) as another web site would try it.

The bridge runs as its own process on 127.0.0.1 with a pseudo-terminal for
its port; the requests are raw bytes over loopback sockets, so every header
is exactly what a hostile page or a rebinding site could send. The
time-outs are checked in-process on a clock the test moves.

Usage: bridge_test.py PATH_TO_BRIDGE_PY   (Python standard library only)
"""
import base64
import importlib.util
import os
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BRIDGE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
IO_SECONDS = 5.0
WEBSOCKET_KEY = base64.b64encode(b"0123456789abcdef").decode()


def load_bridge_module():
    spec = importlib.util.spec_from_file_location("bridge", BRIDGE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read_answer(connection):
    """Status, headers (lower-case names) and whatever body came before the
    bridge closed or a WebSocket began."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1]) if lines[0] else 0
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if status != 101:
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            rest += chunk
    return status, headers, rest


def masked_frame(opcode, payload, mask=b"\x01\x02\x03\x04"):
    length = len(payload)
    if length < 126:
        header = struct.pack(">BB", 0x80 | opcode, 0x80 | length)
    elif length < 65536:
        header = struct.pack(">BBH", 0x80 | opcode, 0x80 | 126, length)
    else:
        header = struct.pack(">BBQ", 0x80 | opcode, 0x80 | 127, length)
    return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def read_server_frame(connection):
    def exactly(count):
        data = b""
        while len(data) < count:
            chunk = connection.recv(count - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    first, second = exactly(2)
    length = second & 0x7F
    if length == 126:
        length = struct.unpack(">H", exactly(2))[0]
    elif length == 127:
        length = struct.unpack(">Q", exactly(8))[0]
    return first & 0x0F, exactly(length)


def closed_by_peer(connection):
    try:
        return connection.recv(1) == b""
    except ConnectionResetError:
        return True


class RunningBridge:
    """bridge.py in its own process, serving a small page folder, with one
    port on a pseudo-terminal whose other end the test holds."""

    def __init__(self, folder):
        self.terminal, follower = os.openpty()
        self.terminal_name = os.ttyname(follower)
        os.close(follower)
        os.set_blocking(self.terminal, False)
        self.process = subprocess.Popen(
            [sys.executable, BRIDGE, "--root", folder, "--listen", "127.0.0.1:0", "--port", "zr90=" + self.terminal_name],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        address = self.process.stdout.readline().strip()
        if not address.startswith("http://127.0.0.1:"):
            self.stop()
            raise RuntimeError("the bridge did not start: %r %s" % (address, self.process.stderr.read()))
        self.port = int(address.rstrip("/").rpartition(":")[2])
        self.host = "127.0.0.1:%d" % self.port

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=IO_SECONDS)

    def request(self, lines):
        with self.connect() as connection:
            connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
            return read_answer(connection)

    def get(self, path, host=None, extra=()):
        lines = ["GET %s HTTP/1.1" % path]
        if host is not None:
            lines.append("Host: " + host)
        return self.request(lines + list(extra))

    def open_websocket(self, host, origin):
        """The connection and the answer's status; the caller closes it."""
        lines = ["GET /serial?port=zr90 HTTP/1.1", "Host: " + host, "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: " + WEBSOCKET_KEY, "Sec-WebSocket-Version: 13"]
        if origin is not None:
            lines.append("Origin: " + origin)
        connection = self.connect()
        connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        status, _, _ = read_answer(connection)
        return connection, status

    def terminal_bytes(self, count):
        data = b""
        deadline = time.monotonic() + IO_SECONDS
        while len(data) < count and time.monotonic() < deadline:
            try:
                data += os.read(self.terminal, count - len(data))
            except (BlockingIOError, OSError):  # EIO: no session holds the terminal now
                time.sleep(0.01)
        return data

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=IO_SECONDS)
        self.process.stdout.close()
        self.process.stderr.close()
        os.close(self.terminal)


def make_page_folder(folder):
    for name, text in (("index.html", "<html><script src=\"page.js\"></script></html>"), ("page.css", "body {}"),
                       ("page.js", "'use strict';"), ("secret.txt", "not a page file")):
        with open(os.path.join(folder, name), "w") as file:
            file.write(text)
    os.symlink(os.path.join(folder, "secret.txt"), os.path.join(folder, "web_serial.js"))
    os.mkdir(os.path.join(folder, "zr90-upgrade.js"))
    os.mkfifo(os.path.join(folder, "zr90-upgrade.wasm"))


class BridgeCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        make_page_folder(cls.folder.name)
        cls.bridge = RunningBridge(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()
        cls.folder.cleanup()


class HostAndOrigin(BridgeCase):
    def test_only_this_machines_names_for_the_bridge_are_answered(self):
        port = self.bridge.port
        cases = [
            ("127.0.0.1:%d" % port, 200), ("localhost:%d" % port, 200), ("[::1]:%d" % port, 200),
            ("rebound.example:%d" % port, 403), ("rebound.example", 403), ("127.0.0.1", 403),
            ("127.0.0.1:%d" % (port + 1), 403), ("localhost.rebound.example:%d" % port, 403), (None, 403),
        ]
        for host, expected in cases:
            for path in ("/", "/page.css", "/bridge_serial.js", "/serial?port=zr90"):
                status, _, _ = self.bridge.get(path, host)
                if path.startswith("/serial") and expected == 200:
                    expected_here = 403  # a plain GET has no Origin
                else:
                    expected_here = expected
                self.assertEqual(status, expected_here, "Host %r, %s" % (host, path))

    def test_a_repeated_host_header_is_refused(self):
        status, _, _ = self.bridge.get("/", self.bridge.host, ["Host: rebound.example"])
        self.assertEqual(status, 403)

    def test_every_answer_forbids_framing(self):
        for path, host in (("/", self.bridge.host), ("/nothing", self.bridge.host), ("/", "rebound.example")):
            _, headers, _ = self.bridge.get(path, host)
            self.assertEqual(headers.get("content-security-policy"), "frame-ancestors 'none'", path)
            self.assertEqual(headers.get("x-frame-options"), "DENY", path)

    def test_the_serial_websocket_wants_an_origin_of_exactly_the_same_host(self):
        port = self.bridge.port
        host = self.bridge.host
        cases = [
            (host, None), (host, "http://rebound.example:%d" % port), (host, "http://localhost:%d" % port),
            (host, "https://" + host), (host, "null"), (host, "http://" + host + "/"), (host, "http://127.0.0.1"),
            ("rebound.example:%d" % port, "http://rebound.example:%d" % port),
        ]
        for case_host, origin in cases:
            connection, status = self.bridge.open_websocket(case_host, origin)
            connection.close()
            self.assertEqual(status, 403, "Host %r, Origin %r" % (case_host, origin))

    def test_the_pages_own_websocket_carries_bytes_both_ways(self):
        for host in (self.bridge.host, "localhost:%d" % self.bridge.port):
            connection, status = self.bridge.open_websocket(host, "http://" + host)
            with connection:
                self.assertEqual(status, 101)
                connection.sendall(masked_frame(2, b"\xaa"))
                self.assertEqual(self.bridge.terminal_bytes(1), b"\xaa")
                os.write(self.bridge.terminal, b"\x55\xaa\x99")
                received = b""
                while len(received) < 3:
                    opcode, payload = read_server_frame(connection)
                    self.assertEqual(opcode, 2)
                    received += payload
                self.assertEqual(received, b"\x55\xaa\x99")
                connection.sendall(masked_frame(8, struct.pack(">H", 1000)))
                self.assertEqual(read_server_frame(connection)[0], 8)

    def test_a_port_closed_by_the_page_opens_again_at_once(self):
        # The tool closes a port and opens it again straight away; the bridge
        # must have let go of it by the time the page hears it is closed.
        for attempt in range(200):
            connection, status = self.bridge.open_websocket(self.bridge.host, "http://" + self.bridge.host)
            with connection:
                self.assertEqual(status, 101, "open number %d" % (attempt + 1))
                connection.sendall(masked_frame(8, struct.pack(">H", 1000)))
                self.assertEqual(read_server_frame(connection)[0], 8)


class ServedFiles(BridgeCase):
    def test_only_the_pages_regular_files_are_served(self):
        cases = [
            ("/", 200), ("/index.html", 200), ("/index.html?autostart", 200), ("/page.css", 200),
            ("/web_serial.js", 404),  # a symbolic link
            ("/zr90-upgrade.js", 404),  # a folder
            ("/zr90-upgrade.wasm", 404),  # a FIFO: must not block the bridge
            ("/secret.txt", 404), ("/bridge.py", 404), ("/../bridge.py", 404), ("/%2e%2e/bridge.py", 404),
            ("//etc/passwd", 404), ("/zr90-upgrade.js/", 404), ("/.", 404),
        ]
        for path, expected in cases:
            status, _, body = self.bridge.get(path, self.bridge.host)
            self.assertEqual(status, expected, path)
            self.assertNotIn(b"not a page file", body, path)

    def test_the_page_gets_the_double_before_its_own_scripts(self):
        _, headers, body = self.bridge.get("/", self.bridge.host)
        self.assertTrue(body.startswith(b'<html><script src="bridge_serial.js"></script>\n<script src="page.js">'))
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        _, _, double = self.bridge.get("/bridge_serial.js", self.bridge.host)
        self.assertTrue(double.startswith(b'window.zr90BridgePorts = ["zr90"];\n'))

    def test_only_get_is_answered(self):
        status, _, _ = self.bridge.request(["POST / HTTP/1.1", "Host: " + self.bridge.host, "Content-Length: 0"])
        self.assertEqual(status, 405)
        status, _, _ = self.bridge.request(["garbage"])
        self.assertEqual(status, 400)


class Limits(BridgeCase):
    def open_page_websocket(self):
        connection, status = self.bridge.open_websocket(self.bridge.host, "http://" + self.bridge.host)
        self.assertEqual(status, 101)
        return connection

    def test_a_frame_over_64_kib_is_refused_before_it_is_read(self):
        with self.open_page_websocket() as connection:
            connection.sendall(struct.pack(">BBQ", 0x82, 0x80 | 127, 64 * 1024 + 1) + b"\x01\x02\x03\x04")
            opcode, payload = read_server_frame(connection)
            self.assertEqual((opcode, payload), (8, struct.pack(">H", 1009)))
            self.assertTrue(closed_by_peer(connection))
        self.assertEqual(self.bridge.terminal_bytes(1), b"")
        time.sleep(0.2)
        with self.open_page_websocket() as connection:  # a frame of exactly 64 KiB passes
            connection.sendall(masked_frame(2, b"\x11" * (64 * 1024)))
            self.assertEqual(self.bridge.terminal_bytes(64 * 1024), b"\x11" * (64 * 1024))
        time.sleep(0.2)

    def test_an_unmasked_frame_is_refused(self):
        with self.open_page_websocket() as connection:
            connection.sendall(b"\x82\x01\xaa")
            self.assertEqual(read_server_frame(connection), (8, struct.pack(">H", 1002)))
        self.assertEqual(self.bridge.terminal_bytes(1), b"")
        time.sleep(0.2)

    def test_an_endless_request_head_is_cut_off(self):
        with self.bridge.connect() as connection:
            connection.sendall(b"GET / HTTP/1.1\r\nHost: " + self.bridge.host.encode() + b"\r\n")
            try:
                for _ in range(64):
                    connection.sendall(b"X-Filler: " + b"a" * 1000 + b"\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            status, _, _ = read_answer(connection)
            self.assertEqual(status, 431)

    def test_1100_idle_connections_neither_stop_it_nor_exceed_its_cap(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 1200:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        idle = []
        try:
            for _ in range(1100):
                idle.append(self.bridge.connect())
            descriptors = len(os.listdir("/proc/%d/fd" % self.bridge.process.pid))
            self.assertLess(descriptors, 64 + 16, "the bridge holds every idle connection")
            status, _, body = self.bridge.get("/page.css", self.bridge.host)
            self.assertEqual((status, body), (200, b"body {}"))
            self.assertIsNone(self.bridge.process.poll())
        finally:
            for connection in idle:
                connection.close()
        status, _, _ = self.bridge.get("/", self.bridge.host)
        self.assertEqual(status, 200)


class FakeClock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


class TimeOuts(unittest.TestCase):
    """The bridge in this process, on a clock the test moves."""

    def setUp(self):
        self.module = load_bridge_module()
        self.clock = FakeClock()
        listening = self.module.listen_on("127.0.0.1", 0)
        self.addCleanup(listening.close)
        self.bridge = self.module.Bridge(listening, "/nonexistent", {}, clock=self.clock)
        self.address = listening.getsockname()

    def connected_client(self, sent=b""):
        client = socket.create_connection(self.address, timeout=IO_SECONDS)
        self.addCleanup(client.close)
        client.sendall(sent)
        before = len(self.bridge.connections)
        for _ in range(40):
            self.bridge.step(0.05)
            if len(self.bridge.connections) > before and (not sent or self.taken(sent)):
                break
        return client

    def taken(self, sent):
        return any(len(connection.received) == len(sent) for connection in self.bridge.connections.values())

    def test_a_client_that_never_finishes_its_request_is_let_go(self):
        silent = self.connected_client()
        halfway = self.connected_client(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        self.assertEqual(len(self.bridge.connections), 2)
        self.clock.now += self.module.Limits.request_seconds - 0.5
        self.bridge.step(0)
        self.assertEqual(len(self.bridge.connections), 2, "let go before its time")
        self.clock.now += 1.0
        self.bridge.step(0)
        self.assertEqual(len(self.bridge.connections), 0)
        self.assertTrue(closed_by_peer(silent))
        self.assertTrue(closed_by_peer(halfway))

    def test_a_client_that_does_not_take_its_answer_is_let_go(self):
        client = self.connected_client()
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        connection = next(iter(self.bridge.connections.values()))
        self.bridge.answer(connection, 200, "OK", b"x" * (64 * 1024 * 1024))
        for _ in range(5):
            self.bridge.step(0.05)
        self.assertEqual(len(self.bridge.connections), 1)
        self.clock.now += self.module.Limits.response_seconds + 1
        self.bridge.step(0)
        self.assertEqual(len(self.bridge.connections), 0)


class ListenAddress(unittest.TestCase):
    def test_a_listen_address_that_is_not_loopback_is_refused(self):
        for listen in ("0.0.0.0:0", "192.0.2.1:0", "[::]:0", "example.com:0"):
            result = subprocess.run([sys.executable, BRIDGE, "--root", ".", "--listen", listen],
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 2, listen)
            self.assertIn("not a loopback address", result.stderr, listen)
            self.assertEqual(result.stdout, "", listen)


if __name__ == "__main__":
    if BRIDGE is None:
        sys.exit("usage: bridge_test.py PATH_TO_BRIDGE_PY")
    unittest.main(verbosity=2)
