// The upgrade page: the browser's side of the tool's platform (serial ports
// over Web Serial, the console, the key reads, the endless wait) and the
// page's controls. The upgrade itself runs in zr90-upgrade.wasm, the same
// code as the console program.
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
  constructor(port, baudRate) {
    this.port = port;
    this.baudRate = baudRate;
    this.pending = [];
    this.pendingStart = 0;
    this.gone = false;
    this.lastError = 0;
    this.closing = false;
    this.reader = null;
    this.wake = null;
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

  async close() {
    this.closing = true;
    this.notify();
    if (this.reader) await this.reader.cancel().catch(() => {});
    await this.readDone;
    this.writer.releaseLock();
    await this.port.close().catch(() => {});
  }
}

// The ports the site may use, named port1, port2, ... in the order the page
// first saw them, and the open links by number.
class WebSerialPorts {
  constructor(serial) {
    this.serial = serial;
    this.names = new Map();
    this.ports = new Map();
    this.links = new Map();
    this.nextLinkId = 1;
    serial.addEventListener("disconnect", (event) => this.lost(event.target));
  }

  nameOf(port) {
    if (!this.names.has(port)) {
      const name = "port" + (this.names.size + 1);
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
    this.links.set(id, new OpenLink(port, baudRate));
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

  isGone(id) {
    const link = this.link(id);
    return !link || link.gone;
  }

  lastError(id) {
    const link = this.link(id);
    return link ? link.lastError : kErrorNotReady;
  }
}

// The page's console: the tool's texts, the progress bar, the key reads and
// the final states.
class PageConsole {
  constructor(elements) {
    this.elements = elements;
    this.keyWaiter = null;
  }

  showText(text) {
    const screen = this.elements.screen;
    screen.textContent += text;
    screen.scrollTop = screen.scrollHeight;
    for (const match of text.matchAll(/Updated (\d+)%/g)) {
      this.elements.progress.value = Number(match[1]);
    }
  }

  // Keys count only while the tool asks for one.
  readKey() {
    setKeysEnabled(this.elements, true);
    return new Promise((resolve) => {
      this.keyWaiter = resolve;
    });
  }

  pressKey(code) {
    const waiter = this.keyWaiter;
    if (!waiter) return false;
    this.keyWaiter = null;
    setKeysEnabled(this.elements, false);
    waiter(code);
    return true;
  }
}

function setKeysEnabled(elements, enabled) {
  for (const button of elements.keyButtons) button.disabled = !enabled;
}

function setStatus(elements, state, text) {
  document.body.dataset.state = state;
  elements.status.textContent = text;
}

// Log.txt as the Windows program writes it: its text-mode file turns each
// line feed into CR LF; the Chinese texts stay Big5.
function logWithWindowsLineEnds(bytes) {
  let lineFeeds = 0;
  for (const byte of bytes) if (byte === 0x0a) lineFeeds++;
  const out = new Uint8Array(bytes.length + lineFeeds);
  let at = 0;
  for (const byte of bytes) {
    if (byte === 0x0a) out[at++] = 0x0d;
    out[at++] = byte;
  }
  return out;
}

const kSettingsKey = "zr90.engineeringAccessCode";
const kSettingsFile = "/Vantorel_ZR90.ini";

// The settings file beside the program, written from the page's stored
// setting; no setting, no file, so engineering mode is off.
function writeSettingsFile(module) {
  const code = localStorage.getItem(kSettingsKey) || "";
  if (code === "") return;
  module.FS.writeFile(kSettingsFile, "[Vantorel]\nFactory2=" + code + "\n");
}

// What a console's unbuffered key read gives for a key: its character's
// byte, or one value for every key that types no character (arrows, function
// keys); a modifier alone is no key press.
const kKeyWithoutCharacter = 0x100;
const kControlKeys = { Enter: 13, Escape: 27, Backspace: 8, Tab: 9 };
const kModifierKeys = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock", "ScrollLock", "Fn"]);

function keyFromKeyboard(event) {
  if (event.ctrlKey || event.altKey || event.metaKey || kModifierKeys.has(event.key)) return null;
  if (event.key in kControlKeys) return kControlKeys[event.key];
  if (event.key.length === 1 && event.key.charCodeAt(0) < 128) return event.key.charCodeAt(0);
  return kKeyWithoutCharacter;
}

async function startPage() {
  const elements = {
    screen: document.getElementById("screen"),
    progress: document.getElementById("progress"),
    status: document.getElementById("status"),
    connect: document.getElementById("connect"),
    start: document.getElementById("start"),
    download: document.getElementById("download"),
    ports: document.getElementById("ports"),
    accessCode: document.getElementById("access-code"),
    keyButtons: Array.from(document.querySelectorAll("button[data-key]")),
  };
  setKeysEnabled(elements, false);
  elements.accessCode.value = localStorage.getItem(kSettingsKey) || "";
  elements.accessCode.addEventListener("change", () => {
    localStorage.setItem(kSettingsKey, elements.accessCode.value.trim());
  });

  if (!("serial" in navigator)) {
    setStatus(elements, "unsupported", "This browser has no Web Serial: open the page in Chrome or Edge (version 89 or later), served from https or localhost.");
    elements.connect.disabled = true;
    elements.start.disabled = true;
    return;
  }

  const screenConsole = new PageConsole(elements);
  const serial = new WebSerialPorts(navigator.serial);
  let module = null;
  const platform = {
    serial,
    showText: (text) => screenConsole.showText(text),
    readKey: () => screenConsole.readKey(),
    waitForReload: () => {
      setStatus(elements, "stopped", "The upgrade has stopped. Read the messages above, download the log if needed, then reload the page to start again.");
      return new Promise(() => {});
    },
  };

  const showPorts = async () => {
    const names = await serial.listPorts();
    elements.ports.textContent = names.length === 0 ? "No port chosen yet." : "Ports: " + names.join(", ");
  };

  const run = async () => {
    elements.start.disabled = true;
    elements.download.disabled = false;
    setStatus(elements, "running", "Upgrade running. Keep this page open and the cable connected.");
    writeSettingsFile(module);
    await module.ccall("zr90_run_upgrade", "number", [], [], { async: true });
    setStatus(elements, "finished", "The upgrade tool has finished. Reload the page to run it again.");
  };

  elements.connect.addEventListener("click", async () => {
    try {
      await navigator.serial.requestPort();
    } catch (error) {
      // The user closed the chooser without picking a port.
    }
    await showPorts();
  });
  elements.start.addEventListener("click", run);
  elements.download.addEventListener("click", () => {
    let bytes = new Uint8Array();
    try {
      bytes = module.FS.readFile("/Log.txt");
    } catch (error) {
      // No log yet.
    }
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([logWithWindowsLineEnds(bytes)], { type: "text/plain" }));
    link.download = "Log.txt";
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  });
  for (const button of elements.keyButtons) {
    button.addEventListener("click", () => screenConsole.pressKey(Number(button.dataset.key)));
  }
  document.addEventListener("keydown", (event) => {
    if (event.target instanceof HTMLInputElement) return;
    const code = keyFromKeyboard(event);
    if (code !== null && screenConsole.pressKey(code)) event.preventDefault();
  });

  setStatus(elements, "loading", "Loading…");
  module = await createZr90Module({ zr90: platform });
  await showPorts();
  setStatus(elements, "ready", "Connect the ZR90 with its USB cable, choose its port with Connect, then press Start.");
  elements.start.disabled = false;
  if (new URLSearchParams(location.search).has("autostart")) run();
}

startPage();
