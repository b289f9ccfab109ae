// The upgrade page: the browser's side of the tool's console, key reads and
// endless wait, and the page's controls (the serial ports are web_serial.js).
// The upgrade itself runs in zr90-upgrade.wasm, the same code as the console
// program.
"use strict";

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

function findElements() {
  return {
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
function toolPlatform(elements, screenConsole, serial) {
  return {
    serial,
    showText: (text) => screenConsole.showText(text),
    readKey: () => screenConsole.readKey(),
    waitForReload: () => {
      setStatus(elements, "stopped", "The upgrade has stopped. Read the messages above, download the log if needed, then reload the page to start again.");
      return new Promise(() => {});
    },
  };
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
  keepSettings(elements);
  if (!("serial" in navigator)) {
    setStatus(elements, "unsupported", "This browser has no Web Serial: open the page in Chrome or Edge (version 89 or later), served from https or localhost.");
    elements.connect.disabled = true;
    return;
  }

  const screenConsole = new PageConsole(elements);
  const serial = new WebSerialPorts(navigator.serial);
  const module = await loadTool(elements, toolPlatform(elements, screenConsole, serial));
  if (!module) return;

  const showPorts = async () => {
    const names = await serial.listPorts();
    elements.ports.textContent = names.length === 0 ? "No port chosen yet." : "Ports: " + names.join(", ");
  };
  // One run per page, as one run per start of the console program.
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
  elements.download.addEventListener("click", () => downloadLog(module));
  takeKeys(elements, screenConsole);

  await showPorts();
  setStatus(elements, "ready", "Connect the ZR90 with its USB cable, choose its port with Connect, then press Start.");
  elements.start.disabled = false;
  if (new URLSearchParams(location.search).has("autostart")) run();
}

startPage();
