// The serial ports of the upgrade page over Web Serial, as the tool's
// serial_web.cpp and port_list_web.cpp ask for them: the granted ports by
// name, and open ports by number, each with a read loop that keeps the
// received bytes until the tool takes them, and a writer that takes bytes
// while its stream has room. A port is gone once the browser reports it
// disconnected or a read fails for good.
"use strict";

const kBaudRate = 115200;
// Answers of open() besides a port number; the tool maps them to its
// "not found", "busy" and "other" open errors.
const kOpenNotFound = -1;
const kOpenBusy = -2;
const kOpenFailed = -3;
// Answers of takeByte() and tryWrite() besides a byte or a count.
const kNothingPending = -1;
const kPortGone = -2;
const kMustWait = -1;
const kWriteFailed = -2;
// The system error code the tool shows for a port that has gone.
const kErrorNotReady = 21;
const kLongestTimerMs = 0x7fffffff;

function sleepMs(ms) {
  return new Promise((resolve) => setTimeout(resolve, Math.min(ms, kLongestTimerMs)));
}

// One open port: a read loop that keeps the received bytes until the tool
// takes them, and a writer that takes bytes while the stream has room.
class OpenLink {
  constructor(port, baudRate, measure) {
    this.port = port;
    this.baudRate = baudRate;
    this.pending = [];
    this.pendingStart = 0;
    this.gone = false;
    this.lastError = 0;
    this.closing = false;
    this.reader = null;
    this.wake = null;
    this.measure = measure;
    this.writer = port.writable.getWriter();
    this.readDone = this.readLoop();
  }

  async readLoop() {
    while (!this.closing && !this.gone) {
      const readable = this.port.readable;
      if (!readable) return this.markGone();
      this.reader = readable.getReader();
      try {
        for (;;) {
          const { value, done } = await this.reader.read();
          if (done) break;
          if (value && value.length > 0) this.receive(value);
        }
      } catch (error) {
        // A break, framing, parity or overrun error loses bytes but leaves a
        // new stream; only a port without one is gone.
        if (!this.closing && !this.port.readable) this.markGone();
      } finally {
        this.reader.releaseLock();
        this.reader = null;
      }
      if (!this.closing && !this.port.readable) this.markGone();
    }
  }

  receive(bytes) {
    if (this.measure) this.measure.lastReadMs = performance.now();
    for (const byte of bytes) this.pending.push(byte);
    this.notify();
  }

  notify() {
    const wake = this.wake;
    this.wake = null;
    if (wake) wake();
  }

  markGone() {
    if (this.gone) return;
    this.gone = true;
    this.lastError = kErrorNotReady;
    this.notify();
  }

  takeByte() {
    if (this.pendingStart < this.pending.length) {
      const byte = this.pending[this.pendingStart++];
      if (this.pendingStart === this.pending.length) {
        this.pending = [];
        this.pendingStart = 0;
      }
      return byte;
    }
    return this.gone ? kPortGone : kNothingPending;
  }

  async waitForByte(ms) {
    if (this.pendingStart < this.pending.length || this.gone) return;
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, Math.min(ms, kLongestTimerMs));
      this.wake = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  }

  tryWrite(bytes) {
    if (this.gone || this.writer.desiredSize === null) {
      this.markGone();
      return kWriteFailed;
    }
    if (this.writer.desiredSize <= 0) return kMustWait;
    if (this.measure && this.measure.lastReadMs !== null) {
      this.measure.turnarounds.push(performance.now() - this.measure.lastReadMs);
      this.measure.lastReadMs = null;
    }
    this.writer.write(bytes).catch(() => this.markGone());
    return bytes.length;
  }

  async waitForRoom(ms) {
    const room = this.writer.ready.catch(() => this.markGone());
    await (ms < 0 ? room : Promise.race([room, sleepMs(ms)]));
  }

  discard() {
    this.pending = [];
    this.pendingStart = 0;
  }

  bytesWaiting() {
    return this.gone ? 0 : this.pending.length - this.pendingStart;
  }

  async close() {
    this.closing = true;
    this.notify();
    if (this.reader) await this.reader.cancel().catch(() => {});
    await this.readDone;
    this.writer.releaseLock();
    await this.port.close().catch(() => {});
  }
}

// The ports the site may use, named port1, port2, ... (or with another
// prefix) in the order the page first saw them, and the open links by
// number. measure, when given, collects the page's turnarounds.
class WebSerialPorts {
  constructor(serial, namePrefix = "port", measure = null) {
    this.serial = serial;
    this.namePrefix = namePrefix;
    this.measure = measure;
    this.names = new Map();
    this.ports = new Map();
    this.links = new Map();
    this.nextLinkId = 1;
    serial.addEventListener("disconnect", (event) => this.lost(event.target));
  }

  nameOf(port) {
    if (!this.names.has(port)) {
      const name = this.namePrefix + (this.names.size + 1);
      this.names.set(port, name);
      this.ports.set(name, port);
    }
    return this.names.get(port);
  }

  async listPorts() {
    const granted = await this.serial.getPorts();
    return granted.map((port) => this.nameOf(port));
  }

  lost(port) {
    for (const link of this.links.values()) {
      if (link.port === port) link.markGone();
    }
  }

  async openPort(port, baudRate) {
    try {
      await port.open({ baudRate, dataBits: 8, stopBits: 1, parity: "none", flowControl: "none" });
    } catch (error) {
      if (error && error.name === "InvalidStateError") return kOpenBusy;
      if (error && error.name === "NotFoundError") return kOpenNotFound;
      return kOpenFailed;
    }
    // DTR and RTS held off; a port without modem lines may refuse.
    await port.setSignals({ dataTerminalReady: false, requestToSend: false }).catch(() => {});
    const id = this.nextLinkId++;
    this.links.set(id, new OpenLink(port, baudRate, this.measure));
    return id;
  }

  async open(name) {
    const port = this.ports.get(name);
    if (!port) return kOpenNotFound;
    return this.openPort(port, kBaudRate);
  }

  // The line settings are given at open; another rate means opening again.
  async configure(id, baudRate) {
    const link = this.links.get(id);
    if (!link || link.gone) return false;
    if (baudRate === link.baudRate) return true;
    await this.close(id);
    const reopened = await this.openPort(link.port, baudRate);
    if (reopened < 0) return false;
    this.links.set(id, this.links.get(reopened));
    this.links.delete(reopened);
    return true;
  }

  async close(id) {
    const link = this.links.get(id);
    this.links.delete(id);
    if (link) await link.close();
  }

  link(id) {
    return this.links.get(id);
  }

  takeByte(id) {
    const link = this.link(id);
    return link ? link.takeByte() : kPortGone;
  }

  async waitForByte(id, ms) {
    const link = this.link(id);
    if (link) await link.waitForByte(ms);
  }

  tryWrite(id, bytes) {
    const link = this.link(id);
    return link ? link.tryWrite(bytes) : kWriteFailed;
  }

  async waitForRoom(id, ms) {
    const link = this.link(id);
    if (link) await link.waitForRoom(ms);
  }

  discard(id) {
    const link = this.link(id);
    if (link) link.discard();
  }

  bytesWaiting(id) {
    const link = this.link(id);
    return link ? link.bytesWaiting() : 0;
  }

  isGone(id) {
    const link = this.link(id);
    return !link || link.gone;
  }

  lastError(id) {
    const link = this.link(id);
    return link ? link.lastError : kErrorNotReady;
  }
}
