#!/usr/bin/env python3
"""Serves the upgrade page on localhost and bridges it to serial terminals.

The page is served from --root as any static server would, except that
index.html gets one extra script, bridge_serial.js, which replaces the
browser's navigator.serial with ports that reach this server over a
WebSocket (/serial?port=NAME). Each WebSocket is one open of the terminal
given with --port NAME=PATH (for example the pseudo-terminal of zr90-sim);
bytes go both ways unchanged, and a terminal that hangs up closes the
WebSocket, which the page sees as a pulled cable.

Only the Python standard library is used.
"""

import argparse
import base64
import errno
import hashlib
import http.server
import os
import select
import socket
import struct
import sys
import termios
import threading
import tty
import urllib.parse

WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
DOUBLE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bridge_serial.js")
OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0, 1, 2, 8, 9, 10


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


def receive_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("client went away")
        data += chunk
    return data


def read_frame(connection):
    """One frame from the browser: (opcode, payload)."""
    first, second = receive_exactly(connection, 2)
    opcode = first & 0x0F
    length = second & 0x7F
    if length == 126:
        length = struct.unpack(">H", receive_exactly(connection, 2))[0]
    elif length == 127:
        length = struct.unpack(">Q", receive_exactly(connection, 8))[0]
    mask = receive_exactly(connection, 4) if second & 0x80 else b"\0\0\0\0"
    payload = bytearray(receive_exactly(connection, length))
    for i in range(length):
        payload[i] ^= mask[i % 4]
    return opcode, bytes(payload)


def frame(opcode, payload=b""):
    length = len(payload)
    if length < 126:
        header = struct.pack(">BB", 0x80 | opcode, length)
    elif length < 65536:
        header = struct.pack(">BBH", 0x80 | opcode, 126, length)
    else:
        header = struct.pack(">BBQ", 0x80 | opcode, 127, length)
    return header + payload


def write_all(fd, data):
    while data:
        try:
            written = os.write(fd, data)
            data = data[written:]
        except BlockingIOError:
            select.select([], [fd], [], 1.0)


class BridgeHandler(http.server.SimpleHTTPRequestHandler):
    terminals = {}

    def log_message(self, fmt, *args):
        if self.server.verbose:
            super().log_message(fmt, *args)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/serial":
            return self.bridge(urllib.parse.parse_qs(url.query).get("port", [""])[0])
        if url.path == "/bridge_serial.js":
            return self.send_bytes(self.double_script(), "text/javascript")
        if url.path in ("/", "/index.html"):
            return self.send_page()
        return super().do_GET()

    def double_script(self):
        names = ",".join('"%s"' % name for name in self.terminals)
        with open(DOUBLE_SCRIPT, "rb") as script:
            return ("window.zr90BridgePorts = [%s];\n" % names).encode() + script.read()

    def send_bytes(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_page(self):
        with open(os.path.join(self.directory, "index.html"), "rb") as page:
            html = page.read()
        # The double must be in place before the page's own scripts run.
        html = html.replace(b"<script ", b'<script src="bridge_serial.js"></script>\n<script ', 1)
        self.send_bytes(html, "text/html; charset=utf-8")

    def same_origin(self):
        origin = self.headers.get("Origin", "")
        return urllib.parse.urlsplit(origin).netloc == self.headers.get("Host", "")

    def bridge(self, name):
        key = self.headers.get("Sec-WebSocket-Key")
        if not key or not self.same_origin():
            return self.send_error(403, "WebSocket from this page only")
        if name not in self.terminals:
            return self.send_error(404, "no such port")
        # One opener at a time, as a serial port allows.
        with self.server.lock:
            if name in self.server.in_use:
                return self.send_error(409, "port in use")
            self.server.in_use.add(name)
        try:
            self.serve_terminal(name, key)
        finally:
            with self.server.lock:
                self.server.in_use.discard(name)

    def serve_terminal(self, name, key):
        try:
            fd = open_terminal(self.terminals[name])
        except OSError as error:
            return self.send_error(503, "cannot open %s: %s" % (name, error.strerror))
        accept = base64.b64encode(hashlib.sha1((key + WEBSOCKET_GUID).encode()).digest()).decode()
        self.send_response(101, "Switching Protocols")
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        super().end_headers()
        self.wfile.flush()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.close_connection = True
        try:
            close_code = self.pump(fd)
        finally:
            os.close(fd)
        # The terminal is closed before the page hears that the port is: a
        # port opened again at once finds no earlier reader on it.
        try:
            self.connection.sendall(frame(OP_CLOSE, close_code))
        except OSError:
            pass

    def pump(self, fd):
        """Carries bytes both ways; returns the payload of the closing frame."""
        connection = self.connection
        while True:
            ready, _, _ = select.select([connection, fd], [], [])
            if fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError as error:
                    if error.errno in (errno.EAGAIN, errno.EINTR):
                        continue
                    data = b""
                if not data:  # the terminal hung up: the cable is pulled
                    return struct.pack(">H", 1001)
                connection.sendall(frame(OP_BINARY, data))
            if connection in ready:
                try:
                    opcode, payload = read_frame(connection)
                except (ConnectionError, OSError):
                    return b""
                if opcode in (OP_BINARY, OP_TEXT, OP_CONTINUATION):
                    write_all(fd, payload)
                elif opcode == OP_PING:
                    connection.sendall(frame(OP_PONG, payload))
                elif opcode == OP_CLOSE:
                    return payload[:2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the page's folder")
    parser.add_argument("--listen", default="127.0.0.1:8090", help="HOST:PORT (port 0: any free port)")
    parser.add_argument("--port", action="append", default=[], metavar="NAME=PATH",
                        help="a serial port the page may use (repeatable)")
    parser.add_argument("--verbose", action="store_true", help="log every request")
    args = parser.parse_args()

    for entry in args.port:
        name, _, path = entry.partition("=")
        if not name or not path:
            parser.error("--port wants NAME=PATH, got %r" % entry)
        BridgeHandler.terminals[name] = path
    host, _, port = args.listen.rpartition(":")

    def handler(*handler_args, **handler_kwargs):
        return BridgeHandler(*handler_args, directory=args.root, **handler_kwargs)

    server = http.server.ThreadingHTTPServer((host or "127.0.0.1", int(port)), handler)
    server.daemon_threads = True
    server.lock = threading.Lock()
    server.in_use = set()
    server.verbose = args.verbose
    print("http://%s:%d/" % (host or "127.0.0.1", server.server_address[1]), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
