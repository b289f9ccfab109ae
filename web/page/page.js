// The upgrade page: the browser's side of the tool's console, key reads and
// endless wait, and the page's controls (the serial ports are web_serial.js).
// The upgrade itself runs in zr90-upgrade.wasm, the same code as the console
// program.
"use strict";

// The page's console: the tool's texts, the progress bar and the key reads.
class PageConsole {
  constructor(elements, statusLine) {
    this.elements = elements;
    this.statusLine = statusLine;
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
    this.statusLine.waitingForKey();
    return new Promise((resolve) => {
      this.keyWaiter = resolve;
    });
  }

  pressKey(code) {
    const waiter = this.keyWaiter;
    if (!waiter) return false;
    this.keyWaiter = null;
    setKeysEnabled(this.elements, false);
    this.statusLine.keyTaken();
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

// How a run ended, as the tool names it (RunEnding): what happened. The
// tool's own messages stand below the status line, on the page's screen.
const kEndings = {
  complete: "Upgrade complete: the ZR90 has received and accepted its new firmware.",
  "nothing-needed": "No upgrade needed: the ZR90 already has newer firmware than this page carries (its versions are in the messages below). Nothing was written to it.",
  declined: "Upgrade declined: nothing was written to the ZR90.",
  refused: "The ZR90 refused the upgrade: the error code is in the messages below.",
  "phase-failed": "Upgrade failed: a phase did not complete, so the ZR90 must be upgraded again. The error is in the messages below.",
  "cable-pulled": "Connection lost: the ZR90's cable was pulled or the ZR90 switched off before the upgrade ended.",
  "no-device": "No ZR90 found: none of the ports this page may use answered as a ZR90.",
};
// What to do next, by how the run waits at its end.
const kNextSteps = {
  key: "Press any key (or the Any key button) to close the upgrade tool.",
  closed: "The upgrade tool has closed; reload the page to run it again.",
  stopped: "Download the log if needed, restart the ZR90, then reload the page to run the upgrade again.",
  "no-device": "Connect the ZR90 with its USB cable and switch it on, then reload the page, press Connect and choose its port.",
};
const kRunning = "Upgrade running. Keep this page open and the cable connected.";

// The status line while the tool runs: running, a key awaited, the device
// writing its BootLoader (counted down), then the ending the tool names.
class StatusLine {
  constructor(elements) {
    this.elements = elements;
    this.ending = null;
    this.countdown = null;
  }

  show(state, text) {
    this.stopCountdown();
    setStatus(this.elements, state, text);
  }

  running() {
    this.show("running", kRunning);
  }

  waitingForKey() {
    if (this.ending) this.show(this.ending, kEndings[this.ending] + " " + kNextSteps.key);
    else this.show("question", "The upgrade tool waits for a key: answer its question below with a key or the buttons.");
  }

  keyTaken() {
    if (!this.ending) this.running();
  }

  endedAs(name) {
    this.ending = name in kEndings ? name : "phase-failed";
  }

  // The page counts the seconds down; the tool's own texts say the rest.
  deviceWriting(waitMs) {
    const end = performance.now() + waitMs;
    const tick = () => {
      const left = Math.max(0, Math.ceil((end - performance.now()) / 1000));
      setStatus(this.elements, "device-writing",
        `The ZR90 is writing its BootLoader: ${left} s left. Keep the cable connected and the ZR90 switched on.`);
    };
    this.show("device-writing", "");
    tick();
    this.countdown = setInterval(tick, 250);
  }

  stopCountdown() {
    if (this.countdown !== null) clearInterval(this.countdown);
    this.countdown = null;
  }

  // The run will not go on: the tool waits without end, or has returned.
  over(how) {
    const ending = this.ending || "phase-failed";
    const next = ending === "no-device" && how === "stopped" ? kNextSteps["no-device"] : kNextSteps[how];
    this.show(ending, kEndings[ending] + " " + next);
    document.body.dataset.run = "over";
  }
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

function findElements() {
  return {
    screen: document.getElementById("screen"),
    progress: document.getElementById("progress"),
    status: document.getElementById("status"),
    connect: document.getElementById("connect"),
    start: document.getElementById("start"),
    download: document.getElementById("download"),
    ports: document.getElementById("ports"),
    carried: document.getElementById("carried"),
    accessCode: document.getElementById("access-code"),
    keyButtons: Array.from(document.querySelectorAll("button[data-key]")),
  };
}

function keepSettings(elements) {
  elements.accessCode.value = localStorage.getItem(kSettingsKey) || "";
  elements.accessCode.addEventListener("change", () => {
    localStorage.setItem(kSettingsKey, elements.accessCode.value.trim());
  });
}

function downloadLog(module) {
  let bytes = new Uint8Array();
  try {
    bytes = module.FS.readFile("/Log.txt");
  } catch (error) {
    // No log yet: an empty file.
  }
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([logWithWindowsLineEnds(bytes)], { type: "text/plain" }));
  link.download = "Log.txt";
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// Keys from the page's buttons and from the keyboard (not while typing in
// the settings).
function takeKeys(elements, screenConsole) {
  for (const button of elements.keyButtons) {
    button.addEventListener("click", () => screenConsole.pressKey(Number(button.dataset.key)));
  }
  document.addEventListener("keydown", (event) => {
    if (event.target instanceof HTMLInputElement) return;
    const code = keyFromKeyboard(event);
    if (code !== null && screenConsole.pressKey(code)) event.preventDefault();
  });
}

// What the tool's browser files call (Module.zr90).
function toolPlatform(screenConsole, statusLine, serial) {
  return {
    serial,
    showText: (text) => screenConsole.showText(text),
    readKey: () => screenConsole.readKey(),
    showEnding: (name) => statusLine.endedAs(name),
    showDeviceWriting: (waitMs) => statusLine.deviceWriting(waitMs),
    waitForReload: () => {
      statusLine.over("stopped");
      return new Promise(() => {});
    },
  };
}

// The versions of the firmware the page carries, as the tool shows them.
function carriedVersions(module) {
  const version = (image) => {
    const word = module.ccall("zr90_carried_version", "number", ["number"], [image]) >>> 0;
    return `${word >>> 8}.${word & 0xff}`;
  };
  return `This page carries ZR90 software ${version(0)} and BootLoader ${version(1)}.`;
}

// A page in another site's frame could be clicked through without the user
// seeing it, so the page runs only as a page of its own.
function isFramed() {
  try {
    return window.top !== window.self;
  } catch (error) {
    return true;
  }
}

async function loadTool(elements, platform) {
  setStatus(elements, "loading", "Loading…");
  try {
    return await createZr90Module({ zr90: platform });
  } catch (error) {
    // Opened as a file, the browser does not hand the page its .wasm.
    setStatus(elements, "unsupported", "The upgrade program could not be loaded (" + error.message + "). Serve this folder with a web server and open it over http://localhost or https.");
    return null;
  }
}

async function startPage() {
  const elements = findElements();
  setKeysEnabled(elements, false);
  if (isFramed()) {
    setStatus(elements, "framed", `This page does not run inside another page. Open ${location.origin}${location.pathname} in a browser tab of its own.`);
    elements.connect.disabled = true;
    elements.start.disabled = true;
    elements.start.hidden = true;
    return;
  }
  keepSettings(elements);
  if (!("serial" in navigator)) {
    setStatus(elements, "unsupported", "This browser has no Web Serial: open the page in Chrome or Edge (version 89 or later), served from https or localhost.");
    elements.connect.disabled = true;
    return;
  }

  const statusLine = new StatusLine(elements);
  const screenConsole = new PageConsole(elements, statusLine);
  const serial = new WebSerialPorts(navigator.serial);
  const module = await loadTool(elements, toolPlatform(screenConsole, statusLine, serial));
  if (!module) return;
  elements.carried.textContent = carriedVersions(module);

  let started = false;
  // Start only once the site may use a port: without one the search could
  // only end in the no-device screen.
  const showPorts = async () => {
    const names = await serial.listPorts();
    elements.ports.textContent = names.length === 0 ? "No port chosen yet." : "Ports: " + names.join(", ");
    if (started) return names;
    elements.start.disabled = names.length === 0;
    if (names.length === 0) {
      setStatus(elements, "no-port", "Connect the ZR90 with its USB cable, then press Connect and choose its port.");
    } else {
      setStatus(elements, "ready", "Press Start to upgrade the ZR90. Keep the cable connected until this line says the upgrade has ended.");
    }
    return names;
  };
  // One run per page, as one run per start of the console program.
  const run = async () => {
    if (started) return;
    started = true;
    elements.start.disabled = true;
    elements.connect.disabled = true;
    elements.download.disabled = false;
    statusLine.running();
    writeSettingsFile(module);
    await module.ccall("zr90_run_upgrade", "number", [], [], { async: true });
    statusLine.over("closed");
  };

  elements.connect.addEventListener("click", async () => {
    try {
      await navigator.serial.requestPort();
    } catch (error) {
      // The user closed the chooser without picking a port.
    }
    await showPorts();
  });
  navigator.serial.addEventListener("connect", showPorts);
  navigator.serial.addEventListener("disconnect", showPorts);
  elements.start.addEventListener("click", run);
  elements.download.addEventListener("click", () => downloadLog(module));
  takeKeys(elements, screenConsole);

  const names = await showPorts();
  if (names.length > 0 && new URLSearchParams(location.search).has("autostart")) run();
}

startPage();
