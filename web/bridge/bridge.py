#!/usr/bin/env python3
"""Serves the upgrade page on loopback and bridges it to serial terminals.

The page's files are served from --root, and index.html gets one extra
script, bridge_serial.js, which replaces the browser's navigator.serial with
ports that reach this server over a WebSocket (/serial?port=NAME). Each
WebSocket is one open of the terminal given with --port NAME=PATH (for
example the pseudo-terminal of zr90-sim); bytes go both ways unchanged, and
a terminal that hangs up closes the WebSocket, which the page sees as a
pulled cable.

Whoever reaches the bridge reaches the device, so it answers this machine's
own pages only: it listens on a loopback address, every request must name
it in Host (127.0.0.1, localhost or [::1] with the bridge's port), which a
site that rebinds its name to 127.0.0.1 cannot, and a WebSocket must come
from a page of that same host (Origin). It serves a fixed list of files,
never a folder or a symbolic link, forbids being framed, and bounds what a
client may hold: connections, time and frame sizes.

Only the Python standard library is used.
"""

import argparse
import base64
import binascii
import collections
import errno
import hashlib
import ipaddress
import json
import os
import selectors
import socket
import stat
import struct
import sys
import termios
import threading
import time
import tty
import urllib.parse

WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
DOUBLE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bridge_serial.js")
OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0, 1, 2, 8, 9, 10
CLOSE_GOING_AWAY, CLOSE_PROTOCOL_ERROR, CLOSE_TOO_BIG = 1001, 1002, 1009

# The page's files: what the page build puts in its folder, and nothing else.
SERVED_FILES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/page.css": ("page.css", "text/css; charset=utf-8"),
    "/page.js": ("page.js", "text/javascript; charset=utf-8"),
    "/web_serial.js": ("web_serial.js", "text/javascript; charset=utf-8"),
    "/simulated_serial.js": ("simulated_serial.js", "text/javascript; charset=utf-8"),
    "/zr90-sim.js": ("zr90-sim.js", "text/javascript; charset=utf-8"),
    "/zr90-sim.wasm": ("zr90-sim.wasm", "application/wasm"),
    "/zr90-upgrade.js": ("zr90-upgrade.js", "text/javascript; charset=utf-8"),
    "/zr90-upgrade.wasm": ("zr90-upgrade.wasm", "application/wasm"),
}
DOUBLE_PATH = "/bridge_serial.js"
SERIAL_PATH = "/serial"

# Sent with every answer: the page must not run inside another site's frame.
COMMON_HEADERS = (
    ("Content-Security-Policy", "frame-ancestors 'none'"),
    ("X-Frame-Options", "DENY"),
    ("Cache-Control", "no-store"),
)


class Limits:
    """What one client may hold of the bridge."""

    connections = 64  # HTTP connections at once; the oldest idle one makes room
    request_head_bytes = 16 * 1024
    request_seconds = 10.0  # from the connection to the end of its request head
    response_seconds = 30.0  # to take the whole answer
    linger_seconds = 2.0  # to close its end once it has its answer
    frame_bytes = 64 * 1024  # one WebSocket frame's payload
    stall_seconds = 10.0  # for the rest of a frame, or for either end to take bytes


def loopback_host(text):
    """The listen host as an address, or None when it is not loopback."""
    host = text.strip("[]")
    if host == "localhost":
        return "127.0.0.1"
    try:
        return host if ipaddress.ip_address(host).is_loopback else None
    except ValueError:
        return None


def allowed_hosts(listen_host, port):
    """The Host values a page of this machine sends for the bridge."""
    names = {"127.0.0.1", "localhost", "[::1]"}
    names.add("[%s]" % listen_host if ":" in listen_host else listen_host)
    return {"%s:%d" % (name, port) for name in names}


def open_terminal(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        tty.setraw(fd)
        attributes = termios.tcgetattr(fd)
        attributes[4] = attributes[5] = termios.B115200
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
    except termios.error:
        pass  # not a terminal: plain bytes still pass
    return fd


def read_served_file(root, name):
    """The file's bytes, or None: a symbolic link, a folder or anything else
    that is not a regular file is not served."""
    try:
        fd = os.open(os.path.join(root, name), os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        chunks = []
        while chunk := os.read(fd, 1 << 20):
            chunks.append(chunk)
        return b"".join(chunks)
    except OSError:
        return None
    finally:
        os.close(fd)


def frame(opcode, payload=b""):
    length = len(payload)
    if length < 126:
        header = struct.pack(">BB", 0x80 | opcode, length)
    elif length < 65536:
        header = struct.pack(">BBH", 0x80 | opcode, 126, length)
    else:
        header = struct.pack(">BBQ", 0x80 | opcode, 127, length)
    return header + payload


def close_frame(code):
    return frame(OP_CLOSE, struct.pack(">H", code))


class FrameRefused(Exception):
    """A frame the bridge will not take; carries the close code to answer."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


def receive_exactly(connection, count):
    data = bytearray()
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("client went away")
        data += chunk
    return bytes(data)


def read_frame(connection, limit):
    """One frame from the browser: (opcode, payload). A browser masks every
    frame; a payload over the limit is refused before it is read."""
    first, second = receive_exactly(connection, 2)
    opcode = first & 0x0F
    length = second & 0x7F
    if first & 0x70 or not second & 0x80:
        raise FrameRefused(CLOSE_PROTOCOL_ERROR)
    if length == 126:
        length = struct.unpack(">H", receive_exactly(connection, 2))[0]
    elif length == 127:
        length = struct.unpack(">Q", receive_exactly(connection, 8))[0]
    if opcode >= OP_CLOSE and length > 125:
        raise FrameRefused(CLOSE_PROTOCOL_ERROR)
    if length > limit:
        raise FrameRefused(CLOSE_TOO_BIG)
    mask = receive_exactly(connection, 4)
    payload = bytearray(receive_exactly(connection, length))
    for i in range(length):
        payload[i] ^= mask[i % 4]
    return opcode, bytes(payload)


def write_all(fd, data, deadline):
    with selectors.DefaultSelector() as writable:
        writable.register(fd, selectors.EVENT_WRITE)
        while data:
            try:
                data = data[os.write(fd, data):]
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise TimeoutError("the terminal takes no bytes")
                writable.select(1.0)


class SerialSession:
    """One WebSocket carrying one open of a terminal, in a thread of its own
    (at most one per port)."""

    def __init__(self, connection, fd, limits, let_go):
        self.connection = connection
        self.fd = fd
        self.limits = limits
        self.let_go = let_go

    def run(self):
        try:
            close_payload = self.pump()
        except (OSError, TimeoutError):
            close_payload = None
        finally:
            os.close(self.fd)
            self.let_go()
        # The terminal is closed and the port free before the page hears that
        # it is closed: the tool opens a port again at once, and that open
        # must find neither an earlier reader nor the port still taken.
        try:
            if close_payload is not None:
                self.connection.sendall(frame(OP_CLOSE, close_payload))
        except OSError:
            pass
        self.connection.close()

    def pump(self):
        """Carries bytes both ways; returns the payload of the closing frame,
        or None when the page has gone."""
        with selectors.DefaultSelector() as ready:
            ready.register(self.connection, selectors.EVENT_READ, "page")
            ready.register(self.fd, selectors.EVENT_READ, "terminal")
            while True:
                for key, _ in ready.select():
                    payload = self.from_terminal() if key.data == "terminal" else self.from_page()
                    if payload is not None:
                        return payload

    def from_terminal(self):
        try:
            data = os.read(self.fd, 4096)
        except OSError as error:
            if error.errno in (errno.EAGAIN, errno.EINTR):
                return None
            data = b""
        if not data:  # the terminal hung up: the cable is pulled
            return struct.pack(">H", CLOSE_GOING_AWAY)
        self.connection.sendall(frame(OP_BINARY, data))
        return None

    def from_page(self):
        try:
            opcode, payload = read_frame(self.connection, self.limits.frame_bytes)
        except FrameRefused as refused:
            return struct.pack(">H", refused.code)
        except (ConnectionError, OSError):
            return b""
        if opcode in (OP_BINARY, OP_TEXT, OP_CONTINUATION):
            write_all(self.fd, payload, time.monotonic() + self.limits.stall_seconds)
        elif opcode == OP_PING:
            self.connection.sendall(frame(OP_PONG, payload))
        elif opcode == OP_CLOSE:
            return payload[:2]
        return None


class Request:
    """A parsed request head: method, path, query and headers (names in
    lower case, each with every value it was given)."""

    def __init__(self, method, path, query, headers):
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers

    def header(self, name):
        """The one value of a header, or None when absent or repeated."""
        values = self.headers.get(name, [])
        return values[0] if len(values) == 1 else None


def parse_request(head):
    """The request in a head (up to its empty line), or None when malformed."""
    try:
        lines = head.decode("latin-1").split("\r\n")
        method, target, version = lines[0].split(" ")
    except (UnicodeDecodeError, ValueError):
        return None
    if not version.startswith("HTTP/1."):
        return None
    headers = collections.defaultdict(list)
    for line in lines[1:]:
        name, colon, value = line.partition(":")
        if not colon or not name or name != name.strip():
            return None
        headers[name.lower()].append(value.strip())
    url = urllib.parse.urlsplit(target)
    return Request(method, url.path, url.query, headers)


class HttpConnection:
    """A client connection until its answer is sent (or it becomes a serial
    session): it reads its request head, then sends its answer, then reads
    and drops whatever else the client sends until it closes, so that the
    client is not reset before it has read the answer."""

    READING, ANSWERING, LINGERING = range(3)

    def __init__(self, connection, now, limits):
        self.connection = connection
        self.received = bytearray()
        self.outgoing = None
        self.stage = self.READING
        self.deadline = now + limits.request_seconds

    @property
    def idle(self):
        return self.stage != self.ANSWERING


class Bridge:
    """The server: one thread serves every HTTP request through one selector;
    each serial session gets a thread of its own."""

    def __init__(self, listening, root, terminals, limits=Limits(), clock=time.monotonic, verbose=False):
        self.listening = listening
        self.root = root
        self.terminals = dict(terminals)
        self.limits = limits
        self.clock = clock
        self.verbose = verbose
        host, port = listening.getsockname()[:2]
        self.hosts = allowed_hosts(host, port)
        self.connections = {}
        self.in_use = set()
        self.lock = threading.Lock()
        self.selector = selectors.DefaultSelector()
        listening.setblocking(False)
        self.selector.register(listening, selectors.EVENT_READ, None)

    def serve_forever(self):
        while True:
            self.step(1.0)

    def step(self, timeout):
        """One round: what the clients sent or may take, then the time-outs."""
        for key, events in self.selector.select(timeout):
            if key.data is None:
                self.accept_waiting()
            elif self.connections.get(key.fileobj) is key.data:  # else dropped earlier in this round
                self.serve(key.data, events)
        self.expire(self.clock())

    def serve(self, client, events):
        try:
            if events & selectors.EVENT_READ:
                self.receive(client)
            elif events & selectors.EVENT_WRITE:
                self.send_some(client)
        except Exception as error:  # one client's trouble never stops the bridge
            print("bridge: dropped a client: %r" % error, file=sys.stderr, flush=True)
            self.drop(client.connection)

    def accept_waiting(self):
        while True:
            try:
                connection, _ = self.listening.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError as error:  # out of descriptors: let the time-outs free some
                self.note("accept failed: %s" % error)
                return
            if len(self.connections) >= self.limits.connections and not self.make_room():
                connection.close()
                continue
            connection.setblocking(False)
            client = HttpConnection(connection, self.clock(), self.limits)
            self.connections[connection] = client
            self.selector.register(connection, selectors.EVENT_READ, client)

    def make_room(self):
        """Drops the oldest connection still waiting for its request; False
        when every connection is taking an answer."""
        for connection, client in self.connections.items():
            if client.idle:
                self.drop(connection)
                return True
        return False

    def drop(self, connection):
        if self.connections.pop(connection, None) is not None:
            self.selector.unregister(connection)
        connection.close()

    def expire(self, now):
        for connection in [c for c, client in self.connections.items() if now > client.deadline]:
            self.drop(connection)

    def receive(self, client):
        try:
            data = client.connection.recv(4096)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            return self.drop(client.connection)
        if client.stage == client.LINGERING:
            return
        client.received += data
        end = client.received.find(b"\r\n\r\n")
        if end < 0:
            if len(client.received) > self.limits.request_head_bytes:
                self.answer(client, 431, "Request Header Fields Too Large")
            return
        self.handle(client, parse_request(bytes(client.received[:end])))

    def send_some(self, client):
        try:
            sent = client.connection.send(client.outgoing)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            return self.drop(client.connection)
        client.outgoing = client.outgoing[sent:]
        if not client.outgoing:
            self.linger(client)

    def linger(self, client):
        try:
            client.connection.shutdown(socket.SHUT_WR)
        except OSError:
            return self.drop(client.connection)
        client.stage = client.LINGERING
        client.deadline = self.clock() + self.limits.linger_seconds
        self.selector.modify(client.connection, selectors.EVENT_READ, client)

    def answer(self, client, status, reason, body=None, content_type="text/plain; charset=utf-8"):
        if body is None:
            body = ("%d %s\n" % (status, reason)).encode()
        head = ["HTTP/1.1 %d %s" % (status, reason), "Content-Type: " + content_type,
                "Content-Length: %d" % len(body), "Connection: close"]
        head += ["%s: %s" % header for header in COMMON_HEADERS]
        client.outgoing = memoryview(("\r\n".join(head) + "\r\n\r\n").encode() + body)
        client.stage = client.ANSWERING
        client.deadline = self.clock() + self.limits.response_seconds
        self.selector.modify(client.connection, selectors.EVENT_WRITE, client)
        self.note("%d %s" % (status, reason))

    def handle(self, client, request):
        if request is None:
            return self.answer(client, 400, "Bad Request")
        host = request.header("host")
        if host not in self.hosts:
            # Another name for this machine is another site's page.
            return self.answer(client, 403, "Forbidden")
        if request.method != "GET":
            return self.answer(client, 405, "Method Not Allowed")
        if request.path == SERIAL_PATH:
            return self.open_session(client, request, host)
        if request.path == DOUBLE_PATH:
            return self.answer(client, 200, "OK", self.double_script(), "text/javascript; charset=utf-8")
        if request.path not in SERVED_FILES:
            return self.answer(client, 404, "Not Found")
        name, content_type = SERVED_FILES[request.path]
        body = read_served_file(self.root, name)
        if body is None:
            return self.answer(client, 404, "Not Found")
        if name == "index.html":
            # The double must be in place before the page's own scripts run.
            body = body.replace(b"<script ", b'<script src="bridge_serial.js"></script>\n<script ', 1)
        self.answer(client, 200, "OK", body, content_type)

    def double_script(self):
        with open(DOUBLE_SCRIPT, "rb") as script:
            return ("window.zr90BridgePorts = %s;\n" % json.dumps(list(self.terminals))).encode() + script.read()

    def open_session(self, client, request, host):
        key = request.header("sec-websocket-key")
        if request.header("origin") != "http://" + host:
            return self.answer(client, 403, "Forbidden")
        if not key or not valid_websocket_key(key) or request.header("sec-websocket-version") != "13":
            return self.answer(client, 400, "Bad Request")
        name = urllib.parse.parse_qs(request.query).get("port", [""])[0]
        if name not in self.terminals:
            return self.answer(client, 404, "Not Found")
        # One opener at a time, as a serial port allows.
        with self.lock:
            if name in self.in_use:
                return self.answer(client, 409, "Conflict")
            self.in_use.add(name)
        try:
            fd = open_terminal(self.terminals[name])
        except OSError:
            self.release(name)
            return self.answer(client, 503, "Service Unavailable")
        connection = client.connection
        self.connections.pop(connection)
        self.selector.unregister(connection)
        try:
            connection.setblocking(True)
            connection.settimeout(self.limits.stall_seconds)
            connection.sendall(websocket_accept(key))
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            os.close(fd)
            connection.close()
            return self.release(name)
        self.note("serial session on %s" % name)
        threading.Thread(target=self.run_session, args=(name, connection, fd), daemon=True).start()

    def run_session(self, name, connection, fd):
        SerialSession(connection, fd, self.limits, lambda: self.release(name)).run()

    def release(self, name):
        with self.lock:
            self.in_use.discard(name)

    def note(self, text):
        if self.verbose:
            print(text, file=sys.stderr, flush=True)


def valid_websocket_key(key):
    try:
        return len(base64.b64decode(key, validate=True)) == 16
    except (binascii.Error, ValueError):
        return False


def websocket_accept(key):
    accept = base64.b64encode(hashlib.sha1((key + WEBSOCKET_GUID).encode()).digest()).decode()
    head = ["HTTP/1.1 101 Switching Protocols", "Upgrade: websocket", "Connection: Upgrade",
            "Sec-WebSocket-Accept: " + accept]
    return ("\r\n".join(head) + "\r\n\r\n").encode()


def listen_on(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listening = socket.socket(family, socket.SOCK_STREAM)
    listening.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listening.bind((host, port))
    listening.listen(128)
    return listening


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the page's folder")
    parser.add_argument("--listen", default="127.0.0.1:8090",
                        help="HOST:PORT on a loopback address, e.g. 127.0.0.1:8090 or [::1]:8090 (port 0: any free port)")
    parser.add_argument("--port", action="append", default=[], metavar="NAME=PATH",
                        help="a serial port the page may use (repeatable)")
    parser.add_argument("--verbose", action="store_true", help="log every answer")
    args = parser.parse_args()

    terminals = {}
    for entry in args.port:
        name, _, path = entry.partition("=")
        if not name or not path:
            parser.error("--port wants NAME=PATH, got %r" % entry)
        terminals[name] = path
    listen_host, _, listen_port = args.listen.rpartition(":")
    host = loopback_host(listen_host or "127.0.0.1")
    if host is None:
        parser.error("--listen %s: not a loopback address; the bridge lets whoever reaches it drive the "
                     "device, so it serves this machine only" % args.listen)
    try:
        listening = listen_on(host, int(listen_port))
    except (OSError, ValueError) as error:
        parser.error("--listen %s: %s" % (args.listen, error))
    bridge = Bridge(listening, args.root, terminals, verbose=args.verbose)
    shown = "[%s]" % host if ":" in host else host
    print("http://%s:%d/" % (shown, listening.getsockname()[1]), flush=True)
    try:
        bridge.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
