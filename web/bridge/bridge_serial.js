// navigator.serial for a page served by bridge.py: ports that carry their
// bytes over a WebSocket to a serial terminal on the serving machine (for
// example zr90-sim's), with the standard interface of Web Serial: getPorts,
// requestPort, connect/disconnect events, and ports with open, close,
// setSignals, getInfo and readable/writable byte streams. bridge.py puts the
// names of its ports in window.zr90BridgePorts before this script.
"use strict";

(() => {
  const bridgeUrl = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/serial?port=";

  function lostError() {
    return new DOMException("The device has been lost.", "NetworkError");
  }

  class BridgedSerial extends EventTarget {
    constructor(names) {
      super();
      this.onconnect = null;
      this.ondisconnect = null;
      this.all = names.map((name) => new BridgedPort(this, name));
    }

    async getPorts() {
      return this.all.filter((port) => port.connected);
    }

    // No chooser: the first port still connected stands for the user's pick.
    async requestPort() {
      const port = this.all.find((candidate) => candidate.connected);
      if (!port) throw new DOMException("No port selected by the user.", "NotFoundError");
      return port;
    }

    announce(port, type) {
      const handler = this["on" + type];
      for (const target of [port, this]) {
        const event = new Event(type, { bubbles: true });
        Object.defineProperty(event, "target", { value: port });
        target.dispatchEvent(event);
      }
      if (typeof handler === "function") handler.call(this, { type, target: port });
    }
  }

  class BridgedPort extends EventTarget {
    constructor(serial, name) {
      super();
      this.serial = serial;
      this.name = name;
      this.connected = true;
      this.readable = null;
      this.writable = null;
      this.socket = null;
      this.closing = false;
    }

    getInfo() {
      return {};
    }

    async open(options) {
      if (!options || !(options.baudRate > 0)) throw new TypeError("A baud rate is required.");
      if (this.socket) throw new DOMException("The port is already open.", "InvalidStateError");
      if (!this.connected) throw lostError();
      const socket = new WebSocket(bridgeUrl + encodeURIComponent(this.name));
      socket.binaryType = "arraybuffer";
      this.socket = socket;
      try {
        await new Promise((resolve, reject) => {
          socket.onopen = resolve;
          socket.onerror = () => reject(new DOMException("Failed to open serial port.", "NetworkError"));
        });
      } catch (error) {
        this.socket = null;
        throw error;
      }
      this.closing = false;
      let incoming = null;
      this.readable = new ReadableStream({
        start: (controller) => {
          incoming = controller;
        },
      });
      this.writable = new WritableStream(
        {
          write: (chunk) => {
            if (socket.readyState !== WebSocket.OPEN) throw lostError();
            socket.send(chunk);
          },
        },
        new CountQueuingStrategy({ highWaterMark: 1 }),
      );
      socket.onmessage = (event) => {
        if (!this.closing) incoming.enqueue(new Uint8Array(event.data));
      };
      socket.onclose = () => {
        if (this.closing) return;
        // The far end hung up: the cable is pulled.
        try {
          incoming.error(lostError());
        } catch (error) {
          // the stream was already cancelled
        }
        this.readable = null;
        this.writable = null;
        this.socket = null;
        this.connected = false;
        this.serial.announce(this, "disconnect");
      };
    }

    async setSignals() {
      if (!this.socket) throw new DOMException("The port is closed.", "InvalidStateError");
    }

    async getSignals() {
      if (!this.socket) throw new DOMException("The port is closed.", "InvalidStateError");
      return { dataCarrierDetect: false, clearToSend: false, ringIndicator: false, dataSetReady: false };
    }

    async close() {
      if (!this.socket) throw new DOMException("The port is already closed.", "InvalidStateError");
      if (this.readable && this.readable.locked) throw new TypeError("Cannot cancel a locked stream");
      if (this.writable && this.writable.locked) throw new TypeError("Cannot close a locked stream");
      this.closing = true;
      if (this.readable) await this.readable.cancel().catch(() => {});
      if (this.writable) await this.writable.close().catch(() => {});
      // Closed once the bridge has let go of the terminal, so that the port
      // can be opened again at once.
      const socket = this.socket;
      const closed = new Promise((resolve) => socket.addEventListener("close", resolve));
      socket.close();
      await closed;
      this.socket = null;
      this.readable = null;
      this.writable = null;
    }

    async forget() {
      this.connected = false;
    }
  }

  const serial = new BridgedSerial(window.zr90BridgePorts || []);
  Object.defineProperty(navigator, "serial", { value: serial, configurable: true });
})();
