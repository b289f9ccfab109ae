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
    // When the tool last asked for a key, and how long its questions have
    // waited for the user so far (the benchmark leaves that time out).
    this.keyAskedMs = null;
    this.keyWaitedMs = 0;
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
    this.keyAskedMs = performance.now();
    return new Promise((resolve) => {
      this.keyWaiter = resolve;
    });
  }

  pressKey(code) {
    const waiter = this.keyWaiter;
    if (!waiter) return false;
    this.keyWaiter = null;
    this.keyWaitedMs += performance.now() - this.keyAskedMs;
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

// The page's own words in both languages; the carried release's language
// chooses (the tool's texts follow it too). Each ending says what happened
// and, with the step that follows it, what to do.
const kPageTexts = {
  english: {
    endings: {
      complete: "Upgrade complete: the ZR90 has received and accepted its new firmware.",
      "nothing-needed": (carried) => `No upgrade needed: the ZR90 already has ${carried} or later (its versions are in the messages below). Nothing was written to it.`,
      declined: "Upgrade declined: nothing was written to the ZR90.",
      refused: "The ZR90 refused the upgrade: nothing was written to it. ErrorCode_12 (authentication refused): this page's firmware is not meant for this ZR90; check with support which release it needs. ErrorCode_1 or ErrorCode_2: restart the ZR90 and reload the page; if it happens again, the ZR90 needs service.",
      "phase-failed": "Upgrade failed: a phase did not complete, so the ZR90 must be upgraded again. The error is in the messages below.",
      "cable-pulled": "Connection lost: the ZR90's cable was pulled or the ZR90 switched off before the upgrade ended.",
      "no-device": "No ZR90 found: none of the ports this page may use answered as a ZR90.",
      "not-verified": "Not verified: read back after its upgrade, the ZR90 did not answer with the new versions. Restart it and upgrade it again.",
    },
    next: {
      key: "Press any key (or the Any key button) to close the upgrade tool.",
      closed: "The upgrade tool has closed; reload the page to run it again.",
      stopped: "Download the log if needed, restart the ZR90, then reload the page to run the upgrade again.",
      "no-device": "Connect the ZR90 with its USB cable and switch it on, then reload the page, press Connect and choose its port.",
    },
    running: "Upgrade running. Keep this page open and the cable connected.",
    question: "The upgrade tool waits for a key: answer its question below with a key or the buttons.",
    writing: (seconds) => `The ZR90 is writing its BootLoader: ${seconds} s left. Keep the cable connected and the ZR90 switched on.`,
    noPort: "Connect the ZR90 with its USB cable, then press Connect and choose its port.",
    ready: "Press Start to upgrade the ZR90. Keep the cable connected until this line says the upgrade has ended.",
    noPortChosen: "No port chosen yet.",
    ports: (names) => "Ports: " + names.join(", "),
    carriedVersions: (software, bootLoader) => `software ${software} and BootLoader ${bootLoader}`,
    carries: (carried) => `This page carries ZR90 ${carried}.`,
    unsupported: "This browser has no Web Serial: open the page in Chrome or Edge (version 89 or later), served from https or localhost.",
    loadFailed: (why) => `The upgrade program could not be loaded (${why}). Serve this folder with a web server and open it over http://localhost or https.`,
    framed: (address) => `This page does not run inside another page. Open ${address} in a browser tab of its own.`,
    loading: "Loading…",
    labels: { title: "ZR90 upgrade", connect: "Connect", start: "Start", download: "Download Log.txt", anyKey: "Any key",
              settings: "Settings", accessCode: "Engineering access code (empty: off)" },
    simulated: {
      banner: "Simulated ZR90: this page is opened to try the upgrade on a ZR90 simulated inside the page. No real ZR90 is upgraded while this is chosen.",
      device: "Simulated device:",
      options: "Its zr90-sim options:",
      target: "Upgrade:",
      targetSimulated: "the simulated ZR90",
      targetReal: "a real ZR90 (the ports chosen with Connect)",
      ready: "Press Start to upgrade the simulated ZR90.",
      badOptions: (why) => `The simulated ZR90's options are wrong (${why}); correct them and press Start again.`,
      session: (text) => `The simulated ZR90 recorded: ${text}.`,
      port: "simulated ZR90",
    },
  },
  chinese: {
    endings: {
      complete: "升級完成: ZR90 已收到並接受新的韌體。",
      "nothing-needed": (carried) => `不需升級: ZR90 已有${carried}或更新的版本(其版本見下方訊息)。沒有寫入任何資料。`,
      declined: "已取消升級: 沒有寫入任何資料到 ZR90。",
      refused: "ZR90 拒絕升級: 沒有寫入任何資料。ErrorCode_12(認證被拒): 本網頁的韌體不適用於此 ZR90, 請洽客服確認所需的版本。ErrorCode_1 或 ErrorCode_2: 請重開 ZR90 並重新載入網頁; 若再次發生, ZR90 需要送修。",
      "phase-failed": "升級失敗: 有一個階段未完成, ZR90 必須重新升級。錯誤訊息見下方。",
      "cable-pulled": "連線中斷: 升級結束前 ZR90 的 USB 線被拔除或 ZR90 已關機。",
      "no-device": "找不到 ZR90: 本網頁可使用的連接埠都沒有 ZR90 回應。",
      "not-verified": "未能確認: 升級後讀回的 ZR90 版本不是新的版本。請重開 ZR90 並重新升級。",
    },
    next: {
      key: "請按任意鍵(或「任意鍵」按鈕)關閉升級程式。",
      closed: "升級程式已關閉; 請重新載入網頁再次執行。",
      stopped: "如有需要請下載記錄檔, 重開 ZR90, 再重新載入網頁執行升級。",
      "no-device": "請以 USB 線連接 ZR90 並開機, 再重新載入網頁, 按「連接」並選擇其連接埠。",
    },
    running: "升級進行中。請保持本網頁開啟, 勿拔除 USB 線。",
    question: "升級程式等待按鍵: 請以鍵盤或下方按鈕回答問題。",
    writing: (seconds) => `ZR90 正在寫入 BootLoader: 尚餘 ${seconds} 秒。請勿拔除 USB 線, 勿關閉 ZR90。`,
    noPort: "請以 USB 線連接 ZR90, 再按「連接」並選擇其連接埠。",
    ready: "按「開始」升級 ZR90。在本行顯示升級結束前, 請勿拔除 USB 線。",
    noPortChosen: "尚未選擇連接埠。",
    ports: (names) => "連接埠: " + names.join(", "),
    carriedVersions: (software, bootLoader) => `軟體 ${software} 及 BootLoader ${bootLoader}`,
    carries: (carried) => `本網頁附有 ZR90 ${carried}。`,
    unsupported: "此瀏覽器沒有 Web Serial: 請以 Chrome 或 Edge(89 版或更新)開啟由 https 或 localhost 提供的本網頁。",
    loadFailed: (why) => `無法載入升級程式(${why})。請以網頁伺服器提供此資料夾, 並經由 http://localhost 或 https 開啟。`,
    framed: (address) => `本網頁不能在其他網頁之內執行。請在獨立的瀏覽器分頁開啟 ${address}。`,
    loading: "載入中…",
    labels: { title: "ZR90 升級", connect: "連接", start: "開始", download: "下載 Log.txt", anyKey: "任意鍵",
              settings: "設定", accessCode: "工程模式密碼(空白: 關閉)" },
    simulated: {
      banner: "模擬的 ZR90: 本網頁以網頁內模擬的 ZR90 試用升級。選擇此項時不會升級任何真正的 ZR90。",
      device: "模擬裝置:",
      options: "其 zr90-sim 選項:",
      target: "升級:",
      targetSimulated: "模擬的 ZR90",
      targetReal: "真正的 ZR90(以「連接」選擇的連接埠)",
      ready: "按「開始」升級模擬的 ZR90。",
      badOptions: (why) => `模擬 ZR90 的選項有誤(${why}); 請更正後再按「開始」。`,
      session: (text) => `模擬的 ZR90 記錄: ${text}。`,
      port: "模擬的 ZR90",
    },
  },
};
// The language of the carried release, read once the tool has loaded.
let gTexts = kPageTexts.english;
let gCarried = "";

function endingText(name) {
  const text = gTexts.endings[name];
  return typeof text === "function" ? text(gCarried) : text;
}

// The status line while the tool runs: running, a key awaited, the device
// writing its BootLoader (counted down), then the ending the tool names.
class StatusLine {
  constructor(elements) {
    this.elements = elements;
    this.ending = null;
    this.countdown = null;
    this.onOver = null;
  }

  show(state, text) {
    this.stopCountdown();
    setStatus(this.elements, state, text);
  }

  running() {
    this.show("running", gTexts.running);
  }

  waitingForKey() {
    if (this.ending) this.show(this.ending, endingText(this.ending) + " " + gTexts.next.key);
    else this.show("question", gTexts.question);
  }

  keyTaken() {
    if (!this.ending) this.running();
  }

  // A complete upgrade fills the bar: the tool's last percentage line comes
  // before its final blocks.
  endedAs(name) {
    this.ending = name in gTexts.endings ? name : "phase-failed";
    if (this.ending === "complete") this.elements.progress.value = this.elements.progress.max;
  }

  // The page counts the seconds down; the tool's own texts say the rest.
  deviceWriting(waitMs) {
    const end = performance.now() + waitMs;
    const tick = () => {
      const left = Math.max(0, Math.ceil((end - performance.now()) / 1000));
      setStatus(this.elements, "device-writing", gTexts.writing(left));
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
    const next = ending === "no-device" && how === "stopped" ? gTexts.next["no-device"] : gTexts.next[how];
    this.show(ending, endingText(ending) + " " + next);
    if (this.onOver) this.onOver();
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
    simulated: document.getElementById("simulated"),
    simDevice: document.getElementById("sim-device"),
    simOptions: document.getElementById("sim-options"),
    simTargetSimulated: document.getElementById("sim-target-simulated-input"),
    simTargetReal: document.getElementById("sim-target-real-input"),
    simSession: document.getElementById("sim-session"),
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
  return gTexts.carriedVersions(version(0), version(1));
}

// The carried release's language (the tool's rule: its configuration block).
const kLanguageChinese = 1;

function chooseLanguage(module) {
  const chinese = module.ccall("zr90_carried_language", "number", [], []) === kLanguageChinese;
  gTexts = chinese ? kPageTexts.chinese : kPageTexts.english;
  document.documentElement.lang = chinese ? "zh-Hant" : "en";
  const labels = gTexts.labels;
  document.title = labels.title;
  for (const [id, text] of Object.entries({ title: labels.title, connect: labels.connect, start: labels.start,
    download: labels.download, "any-key": labels.anyKey, "settings-summary": labels.settings,
    "access-code-label": labels.accessCode })) {
    const element = document.getElementById(id);
    if (element) element.textContent = text;
  }
}

// Before the tool has loaded, the page does not know the release's
// language: what it says then, it says in both.
function inBothLanguages(pick) {
  return pick(kPageTexts.english) + " / " + pick(kPageTexts.chinese);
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
  setStatus(elements, "loading", inBothLanguages((texts) => texts.loading));
  try {
    return await createZr90Module({ zr90: platform });
  } catch (error) {
    // Opened as a file, the browser does not hand the page its .wasm.
    setStatus(elements, "unsupported", inBothLanguages((texts) => texts.loadFailed(error.message)));
    return null;
  }
}

// The simulated ZR90, offered only when the page is opened with
// ?simulated (or ?simulated=NAME, a device of kSimulatedDevices, or
// ?simulated=OPTIONS, zr90-sim's own device options): its choices, and the
// ports of the run, the simulated one or the real ones, never both.
class SimulatedChoice {
  constructor(elements, setting) {
    this.elements = elements;
    this.module = null;
    this.serial = null;
    const select = elements.simDevice;
    for (const device of kSimulatedDevices) {
      const option = document.createElement("option");
      option.value = device.name;
      option.textContent = device.english;
      select.appendChild(option);
    }
    const named = kSimulatedDevices.find((device) => device.name === setting);
    select.value = named ? named.name : kSimulatedDevices[0].name;
    elements.simOptions.value = named || setting === "" ? (named || kSimulatedDevices[0]).options : setting;
    select.addEventListener("change", () => {
      elements.simOptions.value = kSimulatedDevices.find((device) => device.name === select.value).options;
    });
    elements.simulated.hidden = false;
    // A browser without Web Serial can still try the simulated device.
    elements.simTargetReal.disabled = !("serial" in navigator);
    document.body.dataset.device = "simulated";
  }

  labelTexts() {
    const texts = gTexts.simulated;
    for (const [id, text] of Object.entries({ "simulated-banner": texts.banner, "sim-device-label": texts.device,
      "sim-options-label": texts.options, "sim-target-label": texts.target, "sim-target-simulated": texts.targetSimulated,
      "sim-target-real": texts.targetReal })) {
      document.getElementById(id).textContent = text;
    }
    const chinese = gTexts === kPageTexts.chinese;
    for (const option of this.elements.simDevice.options) {
      const device = kSimulatedDevices.find((candidate) => candidate.name === option.value);
      option.textContent = chinese ? device.chinese : device.english;
    }
  }

  chosen() {
    return this.elements.simTargetSimulated.checked;
  }

  async load() {
    this.module = await loadSimulatedZr90Module();
  }

  // The device made from the options as they stand at Start; an error
  // message when they are wrong.
  makeDevice() {
    try {
      this.serial = new SimulatedSerial(this.module, this.elements.simOptions.value);
      return null;
    } catch (error) {
      return error.message;
    }
  }

  lockChoices() {
    for (const control of [this.elements.simDevice, this.elements.simOptions, this.elements.simTargetSimulated,
      this.elements.simTargetReal]) control.disabled = true;
  }

  // What the device recorded, shown when the run is over.
  showSession() {
    if (!this.serial) return;
    this.elements.simSession.textContent = gTexts.simulated.session(this.serial.device.session());
  }
}

// The turnarounds of the page, for the benchmark (?measure): the time from
// the answer's last chunk reaching the page's reader to the next write
// leaving its writer, in milliseconds.
function measurement() {
  return new URLSearchParams(location.search).has("measure") ? { lastReadMs: null, turnarounds: [] } : null;
}

async function startPage() {
  const elements = findElements();
  setKeysEnabled(elements, false);
  if (isFramed()) {
    setStatus(elements, "framed", inBothLanguages((texts) => texts.framed(location.origin + location.pathname)));
    elements.connect.disabled = true;
    elements.start.disabled = true;
    elements.start.hidden = true;
    return;
  }
  keepSettings(elements);
  const settings = new URLSearchParams(location.search);
  const simulated = settings.has("simulated") ? new SimulatedChoice(elements, settings.get("simulated")) : null;
  if (!("serial" in navigator) && !simulated) {
    setStatus(elements, "unsupported", inBothLanguages((texts) => texts.unsupported));
    elements.connect.disabled = true;
    return;
  }

  const statusLine = new StatusLine(elements);
  const screenConsole = new PageConsole(elements, statusLine);
  const measure = measurement();
  const realPorts = "serial" in navigator ? new WebSerialPorts(navigator.serial, "port", measure) : null;
  const platform = toolPlatform(screenConsole, statusLine, realPorts);
  const [module] = await Promise.all([loadTool(elements, platform), simulated ? simulated.load() : null]);
  if (!module) return;
  chooseLanguage(module);
  gCarried = carriedVersions(module);
  elements.carried.textContent = gTexts.carries(gCarried);
  if (simulated) simulated.labelTexts();

  let started = false;
  const simulatedChosen = () => simulated !== null && simulated.chosen();
  // Start only once the site may use a port: without one the search could
  // only end in the no-device screen.
  const showPorts = async () => {
    if (simulatedChosen()) {
      elements.ports.textContent = gTexts.ports([gTexts.simulated.port]);
      if (!started) {
        elements.start.disabled = false;
        setStatus(elements, "ready", gTexts.simulated.ready);
      }
      return [gTexts.simulated.port];
    }
    const names = realPorts ? await realPorts.listPorts() : [];
    elements.ports.textContent = names.length === 0 ? gTexts.noPortChosen : gTexts.ports(names);
    if (started) return names;
    elements.start.disabled = names.length === 0;
    setStatus(elements, names.length === 0 ? "no-port" : "ready", names.length === 0 ? gTexts.noPort : gTexts.ready);
    return names;
  };
  // One run per page, as one run per start of the console program.
  const run = async () => {
    if (started) return;
    if (simulatedChosen()) {
      const wrong = simulated.makeDevice();
      if (wrong) {
        setStatus(elements, "ready", gTexts.simulated.badOptions(wrong));
        return;
      }
      platform.serial = new WebSerialPorts(simulated.serial, "simulated-zr90-", measure);
      simulated.lockChoices();
    } else if (simulated) {
      simulated.lockChoices();
      document.body.dataset.device = "real";
    }
    window.zr90Page = { measure, ports: platform.serial, simulated, console: screenConsole, startedMs: performance.now() };
    started = true;
    elements.start.disabled = true;
    elements.connect.disabled = true;
    elements.download.disabled = false;
    statusLine.running();
    writeSettingsFile(module);
    await module.ccall("zr90_run_upgrade", "number", [], [], { async: true });
    statusLine.over("closed");
  };
  statusLine.onOver = () => {
    if (simulatedChosen()) simulated.showSession();
  };

  elements.connect.addEventListener("click", async () => {
    if (!realPorts) return;
    try {
      await navigator.serial.requestPort();
    } catch (error) {
      // The user closed the chooser without picking a port.
    }
    await showPorts();
  });
  if (realPorts) {
    navigator.serial.addEventListener("connect", showPorts);
    navigator.serial.addEventListener("disconnect", showPorts);
  }
  if (simulated) {
    elements.simTargetSimulated.addEventListener("change", showPorts);
    elements.simTargetReal.addEventListener("change", showPorts);
  }
  elements.start.addEventListener("click", run);
  elements.download.addEventListener("click", () => downloadLog(module));
  takeKeys(elements, screenConsole);

  const names = await showPorts();
  if (names.length > 0 && settings.has("autostart")) run();
}

startPage();
