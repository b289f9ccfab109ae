// The simulated ZR90 as a serial port of the page: the device model of
// zr90-sim (zr90-sim.wasm) behind a port with Web Serial's own interface
// (open, close, readable and writable byte streams, a disconnect event when
// the cable is pulled), so the page's serial-port layer (web_serial.js) takes
// it exactly as a real port. The device paces the line itself: the bytes the
// tool writes reach it at the line's speed, and each answer is handed to the
// page's reader when its last bit has arrived, after the device's own
// latency, pauses and erase times.
"use strict";

// The devices a user may pick, each as zr90-sim's options (one table; the
// page's list, the ?simulated=NAME setting and the tests read it).
const kSimulatedDevices = [
  { name: "gen2", options: "--software 3.3 --bootloader 1.3",
    english: "Needs all three phases, protocol generation 2 (software 3.3, BootLoader 1.3)",
    chinese: "需要全部三個階段, 第 2 代協定(軟體 3.3, BootLoader 1.3)" },
  { name: "gen1", options: "--software 3.3 --bootloader 1.2",
    english: "Needs all three phases, protocol generation 1 (software 3.3, BootLoader 1.2)",
    chinese: "需要全部三個階段, 第 1 代協定(軟體 3.3, BootLoader 1.2)" },
  { name: "software-only", options: "--software 3.3 --bootloader 1.4",
    english: "Needs its software only (software 3.3, BootLoader 1.4)",
    chinese: "只需要軟體(軟體 3.3, BootLoader 1.4)" },
  { name: "up-to-date", options: "--software 99.0 --bootloader 99.0",
    english: "Already up to date (software 99.0, BootLoader 99.0)",
    chinese: "已是最新版本(軟體 99.0, BootLoader 99.0)" },
  { name: "refused", options: "--software 3.3 --bootloader 1.3 --fault final-status=EE",
    english: "Refuses the authentication", chinese: "拒絕認證" },
  { name: "erase-failed", options: "--software 3.3 --bootloader 1.3 --fault spi-erase-echo=EE",
    english: "Fails the SPI erase", chinese: "SPI 清除失敗" },
  { name: "cable-pulled", options: "--software 3.3 --bootloader 1.3 --gone-after 13000",
    english: "Its cable is pulled during the upgrade (after 13,000 bytes)",
    chinese: "升級中途拔除 USB 線(收到 13,000 位元組後)" },
];

// A wait shorter than this is not left to a timer: browsers let a timer
// run late by a millisecond or more (and clamp nested ones to 4 ms), which
// would stretch every exchange; the rest of a wait yields to the page's
// other work through a message channel until the byte's time has come.
const kTimerSlackMs = 1.5;

function lineLostError() {
  return new DOMException("The device has been lost.", "NetworkError");
}

// Wakes a callback at a time given in performance.now() milliseconds. The
// time spent yielding until then keeps the page's thread busy for the
// simulated line's sake alone: it is handed to account(ms), so that the
// page's own processor time can be told apart.
class PreciseWake {
  constructor(account) {
    this.account = account;
    this.channel = new MessageChannel();
    this.channel.port1.onmessage = () => this.check();
    this.timer = null;
    this.at = null;
    this.callback = null;
    this.yieldingSince = null;
  }

  set(atMs, callback) {
    this.cancel();
    this.at = atMs;
    this.callback = callback;
    const early = atMs - performance.now() - kTimerSlackMs;
    if (early > 0) this.timer = setTimeout(() => this.fire(), early);
    else this.yieldOnce();
  }

  fire() {
    this.timer = null;
    this.check();
  }

  yieldOnce() {
    if (this.yieldingSince === null) this.yieldingSince = performance.now();
    this.channel.port2.postMessage(0);
  }

  check() {
    if (this.at === null) return;
    if (performance.now() < this.at) {
      this.yieldOnce();
      return;
    }
    const callback = this.callback;
    this.cancel();
    callback();
  }

  cancel() {
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.yieldingSince !== null) this.account(performance.now() - this.yieldingSince);
    this.timer = null;
    this.at = null;
    this.callback = null;
    this.yieldingSince = null;
  }
}

// The device model in its wasm module, with the clock the page's line
// keeps: microseconds since the device was made.
class SimulatedDevice {
  constructor(module, options) {
    this.module = module;
    this.buffer = module._zr90_sim_buffer();
    this.bufferSize = module._zr90_sim_buffer_size();
    this.epochMs = performance.now();
    this.busyMs = 0;  // time spent inside the device model and waiting for its bytes' time
    const text = new TextEncoder().encode(options);
    if (text.length + 1 > this.bufferSize) throw new Error("the simulated ZR90's options are too long");
    module.HEAPU8.set(text, this.buffer);
    module.HEAPU8[this.buffer + text.length] = 0;
    if (!module._zr90_sim_create(this.buffer)) throw new Error(module.UTF8ToString(module._zr90_sim_text()));
  }

  nowUs() {
    return (performance.now() - this.epochMs) * 1000;
  }

  msAt(us) {
    return this.epochMs + us / 1000;
  }

  receive(bytes) {
    const began = performance.now();
    for (let at = 0; at < bytes.length; at += this.bufferSize) {
      const part = bytes.subarray(at, at + this.bufferSize);
      this.module.HEAPU8.set(part, this.buffer);
      this.module._zr90_sim_receive(part.length, this.nowUs());
    }
    this.busyMs += performance.now() - began;
  }

  // The answer bytes whose time has come, and when the next one is due
  // (null: none is queued).
  takeDue() {
    const began = performance.now();
    const count = this.module._zr90_sim_take_output(this.nowUs());
    const bytes = this.module.HEAPU8.slice(this.buffer, this.buffer + count);
    const next = this.module._zr90_sim_next_output_us();
    this.busyMs += performance.now() - began;
    return { bytes, nextMs: next < 0 ? null : this.msAt(next) };
  }

  vanished() {
    return this.module._zr90_sim_vanished() === 1;
  }

  session() {
    return this.module.UTF8ToString(this.module._zr90_sim_session());
  }
}

// The one port of the simulated ZR90, with the members of a Web Serial port
// that the page uses.
class SimulatedPort extends EventTarget {
  constructor(serial, device) {
    super();
    this.serial = serial;
    this.device = device;
    this.connected = true;
    this.readable = null;
    this.writable = null;
    this.incoming = null;
    this.wake = new PreciseWake((ms) => {
      device.busyMs += ms;
    });
  }

  getInfo() {
    return { simulated: true };
  }

  async open(options) {
    if (!options || !(options.baudRate > 0)) throw new TypeError("A baud rate is required.");
    if (this.readable || this.writable) throw new DOMException("The port is already open.", "InvalidStateError");
    if (!this.connected) throw lineLostError();
    this.readable = new ReadableStream({
      start: (controller) => {
        this.incoming = controller;
      },
      cancel: () => {
        this.incoming = null;
      },
    });
    this.writable = new WritableStream(
      { write: (chunk) => this.toDevice(chunk) },
      new CountQueuingStrategy({ highWaterMark: 1 }),
    );
    // What the device said while the port was closed is lost, as on a
    // USB serial port nobody holds open.
    this.device.takeDue();
    this.deliver();
  }

  toDevice(chunk) {
    if (!this.connected) throw lineLostError();
    this.device.receive(chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk));
    if (this.device.vanished()) {
      this.pulled();
      return;
    }
    this.deliver();
  }

  // Hands the reader the answers that have arrived and waits for the next.
  deliver() {
    if (!this.incoming) return;
    const { bytes, nextMs } = this.device.takeDue();
    if (bytes.length > 0) this.incoming.enqueue(bytes);
    if (nextMs === null) this.wake.cancel();
    else this.wake.set(nextMs, () => this.deliver());
  }

  // The cable is pulled: the streams fail, the port goes from the list.
  pulled() {
    this.wake.cancel();
    this.connected = false;
    try {
      if (this.incoming) this.incoming.error(lineLostError());
    } catch (error) {
      // the stream was already cancelled
    }
    this.incoming = null;
    this.readable = null;
    this.writable = null;
    this.serial.announce(this, "disconnect");
  }

  async setSignals() {
    if (!this.readable) throw new DOMException("The port is closed.", "InvalidStateError");
  }

  async close() {
    if (!this.readable) throw new DOMException("The port is already closed.", "InvalidStateError");
    if (this.readable.locked) throw new TypeError("Cannot cancel a locked stream");
    if (this.writable.locked) throw new TypeError("Cannot close a locked stream");
    this.wake.cancel();
    await this.readable.cancel().catch(() => {});
    await this.writable.close().catch(() => {});
    this.incoming = null;
    this.readable = null;
    this.writable = null;
  }

  async forget() {
    this.connected = false;
  }
}

// A navigator.serial with the simulated ZR90 as its one port, always
// granted while its cable is in.
class SimulatedSerial extends EventTarget {
  constructor(module, options) {
    super();
    this.device = new SimulatedDevice(module, options);
    this.port = new SimulatedPort(this, this.device);
  }

  async getPorts() {
    return this.port.connected ? [this.port] : [];
  }

  async requestPort() {
    if (!this.port.connected) throw new DOMException("No port selected by the user.", "NotFoundError");
    return this.port;
  }

  announce(port, type) {
    const event = new Event(type);
    Object.defineProperty(event, "target", { value: port });
    port.dispatchEvent(new Event(type));
    this.dispatchEvent(event);
  }
}

// The simulated device's module, loaded only when the page is asked for it.
function loadSimulatedZr90Module() {
  return new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = "zr90-sim.js";
    script.onload = () => createZr90SimModule().then(resolve, reject);
    script.onerror = () => reject(new Error("zr90-sim.js could not be loaded"));
    document.head.appendChild(script);
  });
}
