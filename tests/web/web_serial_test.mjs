// The page's Web Serial ports (web/page/web_serial.js) against a fake port in
// Node: bytes taken once and in order, a port gone after a disconnect event
// or a read that fails for good (and not after a read error that leaves a new
// stream), writes under back-pressure and their time-out, read waits on mock
// timers, the open errors, stable port names, and a port opened again after
// closing. Run: node --test tests/web/web_serial_test.mjs
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { mock, test } from "node:test";
import vm from "node:vm";

const source = readFileSync(new URL("../../web/page/web_serial.js", import.meta.url), "utf8");
// The timers are looked up at each call, so that mock timers reach the script.
const context = vm.createContext({
  setTimeout: (...args) => globalThis.setTimeout(...args),
  clearTimeout: (...args) => globalThis.clearTimeout(...args),
  DOMException,
});
const api = vm.runInContext(
  `${source}
  ({ WebSerialPorts, kOpenNotFound, kOpenBusy, kOpenFailed, kNothingPending, kPortGone, kMustWait, kWriteFailed })`,
  context,
);

// A port whose incoming bytes, read errors and write completions the test
// decides. holdWrites keeps every write pending until release().
class FakePort {
  constructor({ openError = null, holdWrites = false } = {}) {
    this.openError = openError;
    this.holdWrites = holdWrites;
    this.heldWrites = [];
    this.written = [];
    this.readable = null;
    this.writable = null;
    this.opens = 0;
  }

  async open(options) {
    if (this.openError) throw new DOMException("refused", this.openError);
    if (this.readable) throw new DOMException("already open", "InvalidStateError");
    this.options = options;
    this.opens++;
    this.newReadable();
    this.writable = new WritableStream(
      {
        write: (chunk) => {
          this.written.push(...chunk);
          if (this.holdWrites) return new Promise((resolve) => this.heldWrites.push(resolve));
          return undefined;
        },
      },
      new CountQueuingStrategy({ highWaterMark: 1 }),
    );
  }

  newReadable() {
    this.readable = new ReadableStream({ start: (controller) => (this.incoming = controller) });
  }

  async setSignals() {}

  async close() {
    if (this.readable.locked || this.writable.locked) throw new TypeError("locked");
    await this.readable.cancel();
    this.readable = null;
    this.writable = null;
  }

  send(...bytes) {
    this.incoming.enqueue(Uint8Array.from(bytes));
  }

  // A break or framing error: bytes lost, a new stream follows.
  failReadForNow() {
    this.incoming.error(new DOMException("framing", "FramingError"));
    this.newReadable();
  }

  // The device is lost: no stream follows.
  failReadForGood() {
    this.incoming.error(new DOMException("lost", "NetworkError"));
    this.readable = null;
  }

  release() {
    for (const resolve of this.heldWrites.splice(0)) resolve();
  }
}

class FakeSerial extends EventTarget {
  constructor(ports) {
    super();
    this.ports = ports;
  }

  async getPorts() {
    return this.ports;
  }

  disconnect(port) {
    this.ports = this.ports.filter((candidate) => candidate !== port);
    const event = new Event("disconnect");
    Object.defineProperty(event, "target", { value: port });
    this.dispatchEvent(event);
  }
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// Mock timers for setTimeout alone. Node 18 takes the list of timers itself,
// Node 20.11 and later an options record; newer ones refuse the list.
function mockSetTimeout(t) {
  try {
    t.mock.timers.enable({ apis: ["setTimeout"] });
  } catch (error) {
    if (error.code !== "ERR_INVALID_ARG_TYPE") throw error;
    t.mock.timers.enable(["setTimeout"]);
  }
}

async function openOne(options) {
  const port = new FakePort(options);
  const serial = new FakeSerial([port]);
  const ports = new api.WebSerialPorts(serial);
  const [name] = await ports.listPorts();
  const id = await ports.open(name);
  assert.ok(id > 0, `open answered ${id}`);
  return { port, serial, ports, id };
}

test("bytes are taken once, in the order they came, at 115200 8N1", async () => {
  const { port, ports, id } = await openOne();
  assert.deepEqual({ ...port.options }, { baudRate: 115200, dataBits: 8, stopBits: 1, parity: "none", flowControl: "none" });
  assert.equal(ports.takeByte(id), api.kNothingPending);
  port.send(0x55, 0xaa);
  port.send(0x99);
  await settle();
  assert.deepEqual([ports.takeByte(id), ports.takeByte(id), ports.takeByte(id)], [0x55, 0xaa, 0x99]);
  assert.equal(ports.takeByte(id), api.kNothingPending);
  assert.equal(ports.isGone(id), false);
});

test("a port is gone after a disconnect event or a read that fails for good, not after a passing read error", async () => {
  const cases = [
    { name: "disconnect event", pull: ({ serial, port }) => serial.disconnect(port), gone: true },
    { name: "read fails for good", pull: ({ port }) => port.failReadForGood(), gone: true },
    { name: "framing error", pull: ({ port }) => port.failReadForNow(), gone: false },
  ];
  for (const entry of cases) {
    const opened = await openOne();
    const { port, ports, id } = opened;
    port.send(0x01);
    await settle();
    entry.pull(opened);
    await settle();
    assert.equal(ports.isGone(id), entry.gone, entry.name);
    // A byte received before the cable was pulled is still there.
    assert.equal(ports.takeByte(id), 0x01, entry.name);
    if (entry.gone) {
      assert.equal(ports.takeByte(id), api.kPortGone, entry.name);
      assert.equal(ports.tryWrite(id, Uint8Array.of(0xaa)), api.kWriteFailed, entry.name);
      await ports.waitForByte(id, 60000);  // returns at once: nothing to wait for
    } else {
      port.send(0x02);
      await settle();
      assert.equal(ports.takeByte(id), 0x02, entry.name);
    }
  }
});

test("a read wait ends at its limit, or at once when a byte or the disconnect comes", async (t) => {
  mockSetTimeout(t);
  const { port, serial, ports, id } = await openOne();
  let ended = false;
  ports.waitForByte(id, 1000).then(() => (ended = true));
  t.mock.timers.tick(999);
  await settle();
  assert.equal(ended, false);
  t.mock.timers.tick(1);
  await settle();
  assert.equal(ended, true);

  ended = false;
  ports.waitForByte(id, 60000).then(() => (ended = true));
  port.send(0x42);
  await settle();
  assert.equal(ended, true, "a byte ends the wait");

  ended = false;
  ports.takeByte(id);
  ports.waitForByte(id, 60000).then(() => (ended = true));
  serial.disconnect(port);
  await settle();
  assert.equal(ended, true, "the disconnect ends the wait");
});

test("a write is taken while the stream has room; without room it waits up to its limit", async (t) => {
  mockSetTimeout(t);
  const { port, ports, id } = await openOne({ holdWrites: true });
  assert.equal(ports.tryWrite(id, Uint8Array.of(1, 2, 3)), 3);
  await settle();
  assert.equal(ports.tryWrite(id, Uint8Array.of(4)), api.kMustWait);

  let ended = false;
  ports.waitForRoom(id, 500).then(() => (ended = true));
  t.mock.timers.tick(499);
  await settle();
  assert.equal(ended, false);
  t.mock.timers.tick(1);
  await settle();
  assert.equal(ended, true, "the write time-out ends the wait");
  assert.equal(ports.tryWrite(id, Uint8Array.of(4)), api.kMustWait);

  ended = false;
  ports.waitForRoom(id, 500).then(() => (ended = true));
  port.release();
  await settle();
  assert.equal(ended, true, "room ends the wait");
  assert.equal(ports.tryWrite(id, Uint8Array.of(4)), 1);
  port.release();
  await settle();
  assert.deepEqual(port.written, [1, 2, 3, 4]);
});

test("open errors: unknown name, a port open elsewhere, any other refusal", async () => {
  const cases = [
    { port: null, expected: api.kOpenNotFound },
    { port: new FakePort({ openError: "InvalidStateError" }), expected: api.kOpenBusy },
    { port: new FakePort({ openError: "NetworkError" }), expected: api.kOpenFailed },
  ];
  for (const { port, expected } of cases) {
    const ports = new api.WebSerialPorts(new FakeSerial(port ? [port] : []));
    const [name] = await ports.listPorts();
    assert.equal(await ports.open(name || "port1"), expected);
  }
});

test("a port keeps its name while others come and go", async () => {
  const first = new FakePort();
  const second = new FakePort();
  const serial = new FakeSerial([first, second]);
  const ports = new api.WebSerialPorts(serial);
  assert.deepEqual(await ports.listPorts(), ["port1", "port2"]);
  serial.ports = [second];
  assert.deepEqual(await ports.listPorts(), ["port2"]);
  serial.ports = [new FakePort(), second, first];
  assert.deepEqual(await ports.listPorts(), ["port3", "port2", "port1"]);
});

test("a closed port opens again at once, with nothing left from before", async () => {
  const { port, ports, id } = await openOne();
  port.send(0x07);
  await settle();
  await ports.close(id);
  assert.equal(port.readable, null);
  const again = await ports.open("port1");
  assert.ok(again > 0);
  assert.equal(port.opens, 2);
  assert.equal(ports.takeByte(again), api.kNothingPending);
  assert.equal(ports.isGone(id), true, "the closed number names no port");
});
