// The upgrade page against the ZR90 simulated inside it (?simulated), in
// headless Chromium with nothing else: no bridge, no pseudo-terminal, no
// Python. The page is served by a small static server here. Each run picks a
// device from the page's own list (complete, refused, failed erase, pulled
// cable, up to date, generation 1), answers the page's questions, and checks
// the ending the page shows (its own words in the release's language), the
// progress bar, the tool's last lines, the downloaded Log.txt, what the
// simulated device recorded, and that the page says throughout that the
// device is simulated. One run without the setting checks that no simulated
// port is offered then, and one with options the device cannot take.
//
// Usage: node page_simulated_test.mjs --page DIR --work DIR [--only NAME,...]
//          [--console-logs DIR]
// The page must carry the test release (Chinese). --console-logs names a
// folder holding NAME/console/Log.txt of the console program for the same
// device; the page's Log.txt must then equal it with CR LF line ends.
// Leaves each run's screenshots, Log.txt and texts in WORK/NAME.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { serveFolder } from "./static_server.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const { chromium } = createRequire(path.join(root, "web", "package.json"))("playwright-core");

// The tool's texts (Big5 in the log, UTF-8 on the screen) and the page's
// own words, in Chinese: the test release is Chinese.
const kEndingWords = {
  complete: "升級完成",
  "nothing-needed": "不需升級",
  declined: "已取消升級",
  refused: "ZR90 拒絕升級",
  "phase-failed": "升級失敗",
  "cable-pulled": "連線中斷",
};
const kClosing = "\n\n若ZR90顯示更新完成, \n才可以拔除USB線!!\n";

// name: the device picked by ?simulated=NAME; keys: what the run answers
// (each when the page asks); end: the page's final state; waits: how the
// run ends (key: a final key press; stopped: the tool waits without end);
// tail: how the tool's texts end; outcome: the simulated device's record.
const kRuns = [
  { name: "gen2", keys: ["Y", "Enter"], end: "complete", waits: "key", tail: kClosing,
    outcome: /outcome completed failed-phase 0 generation 2 app 6144 bootloader 5120/ },
  { name: "gen1", keys: ["Y", "Enter"], end: "complete", waits: "key", tail: kClosing,
    outcome: /outcome completed failed-phase 0 generation 1 app 6144 bootloader 5120/ },
  { name: "refused", keys: ["y", "x"], end: "refused", waits: "key", tail: "Updated 0%\nLegalize Error!!!!!\nErrorCode_12\n",
    outcome: /outcome auth-failed/ },
  { name: "erase-failed", keys: ["Y"], end: "phase-failed", waits: "stopped", tail: "ErrorCode_5\n",
    outcome: /outcome phase-failed failed-phase 1/, tailContains: true },
  { name: "cable-pulled", keys: ["Y"], end: "cable-pulled", waits: "stopped",
    tail: "\nErrorCode_13\n 升級失敗! 請重開ZR90與升級軟體, 重新執行升級流程,Updata2 Error\n", outcome: /outcome none/ },
  { name: "up-to-date", keys: ["Enter"], end: "nothing-needed", waits: "key", tail: "\n", outcome: /outcome decision-no/ },
];

function parseArguments(argv) {
  const options = { only: null, consoleLogs: null };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (name === "--page") options.page = path.resolve(value);
    else if (name === "--work") options.work = path.resolve(value);
    else if (name === "--only") options.only = value.split(",");
    else if (name === "--console-logs") options.consoleLogs = path.resolve(value);
    else throw new Error(`unknown option ${name}`);
  }
  if (!options.page || !options.work) throw new Error("--page and --work are required");
  return options;
}

// The page's folder, served as a static web server would (files only).
async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-timer-throttling", "--disable-renderer-backgrounding"],
  });
}

async function pageState(page) {
  return {
    state: await page.getAttribute("body", "data-state"),
    run: await page.getAttribute("body", "data-run"),
    device: await page.getAttribute("body", "data-device"),
    status: await page.textContent("#status"),
    banner: await page.isVisible("#simulated-banner"),
    title: await page.evaluate(() => getComputedStyle(document.querySelector("h1"), "::after").content),
    ports: await page.textContent("#ports"),
    progress: await page.$eval("#progress", (bar) => bar.value),
    screen: await page.textContent("#screen"),
    session: await page.textContent("#sim-session"),
  };
}

// One run: the page opened with ?simulated=NAME&autostart, the keys pressed
// as the page asks, the final state, the log downloaded.
async function runOne(address, spec, work) {
  const folder = path.join(work, spec.name);
  mkdirSync(folder, { recursive: true });
  const browser = await launch();
  const errors = [];
  try {
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1000, height: 1000 } });
    const page = await context.newPage();
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`${address}index.html?simulated=${spec.name}&autostart`);
    const prompts = [];
    for (const key of spec.keys) {
      await page.waitForSelector("button[data-key]:not([disabled])", { timeout: 240000 });
      prompts.push(await pageState(page));
      await page.keyboard.press(key);
      await page.waitForSelector("button[data-key][disabled]", { timeout: 10000 });
    }
    await page.waitForSelector(`body[data-run="over"]`, { timeout: 240000 });
    await page.screenshot({ path: path.join(folder, "end.png"), fullPage: true });
    const end = await pageState(page);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
    await download.saveAs(path.join(folder, "Log.txt"));
    writeFileSync(path.join(folder, "end.json"), JSON.stringify({ prompts, end, errors }, null, 1));
    return { spec, prompts, end, errors, log: readFileSync(path.join(folder, "Log.txt")) };
  } finally {
    await browser.close();
  }
}

function checkRun({ spec, prompts, end, errors, log }, consoleLogs) {
  const what = (text) => `${spec.name}: ${text}`;
  assert.deepEqual(errors, [], what("the page's script failed"));
  assert.equal(end.state, spec.end, what(`ended in state ${end.state}: ${end.status}`));
  assert.ok(end.status.startsWith(kEndingWords[spec.end]), what(`the status does not name the ending: ${end.status}`));
  // What to do next: reload the page (the tool has closed or waits without end).
  assert.ok(end.status.includes("重新載入網頁"), what(`the status does not say to reload: ${end.status}`));
  if (spec.waits === "key") {
    const last = prompts.at(-1);
    assert.equal(last.state, spec.end, what("the final key was asked in another state"));
    assert.ok(last.status.includes("任意鍵"), what(`the final key is not asked for: ${last.status}`));
  }
  // The page says all along that the device is simulated.
  for (const seen of [...prompts, end]) {
    assert.equal(seen.device, "simulated", what("the page does not mark the device simulated"));
    assert.ok(seen.banner, what("the simulated banner is hidden"));
    assert.ok(seen.title.includes("模擬"), what(`the title does not say simulated: ${seen.title}`));
    assert.ok(seen.ports.includes("模擬的 ZR90") && !seen.ports.includes("port1"), what(`ports: ${seen.ports}`));
  }
  assert.match(end.session, spec.outcome, what(`the simulated device recorded: ${end.session}`));
  if (spec.tailContains) assert.ok(end.screen.includes(spec.tail), what(`the tool's texts lack ${spec.tail}`));
  else assert.ok(end.screen.endsWith(spec.tail), what(`the tool's texts end ${JSON.stringify(end.screen.slice(-80))}`));
  const percents = [...end.screen.matchAll(/Updated (\d+)%/g)].map((match) => Number(match[1]));
  // A complete upgrade fills the bar; otherwise it stays at the last percentage.
  const bar = spec.end === "complete" ? 100 : percents.at(-1) || 0;
  assert.equal(end.progress, bar, what(`the bar stands at ${end.progress}, expected ${bar}`));
  // Log.txt as the Windows program writes it: CR LF, Big5; what the page showed.
  const text = log.toString("latin1");
  assert.ok(text.split("\n").length > 2 && !/[^\r]\n/.test(text), what("Log.txt lines do not all end in CR LF"));
  const logged = new TextDecoder("big5").decode(log).replaceAll("\r\n", "\n");
  const shown = end.screen.replace("Legalize Error!!!!!\n", "");
  assert.equal(logged, shown, what("Log.txt does not hold what the page showed"));
  const consoleLog = consoleLogs && path.join(consoleLogs, spec.name, "console", "Log.txt");
  if (consoleLog && existsSync(consoleLog)) {
    const windowsForm = readFileSync(consoleLog).toString("latin1").replaceAll("\n", "\r\n");
    assert.equal(text, windowsForm, what("Log.txt differs from the console program's log with CR LF line ends"));
  }
}

// Without the setting the page offers no simulated device at all.
async function checkNotOffered(address, work) {
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.goto(`${address}index.html?autostart`);
    await page.waitForFunction(() => document.getElementById("carried").textContent !== "");
    const seen = await pageState(page);
    await page.screenshot({ path: path.join(work, "not-offered.png"), fullPage: true });
    assert.equal(seen.device, "real", "without ?simulated the page marks its device simulated");
    assert.equal(seen.banner, false, "without ?simulated the simulated banner shows");
    assert.ok(!seen.ports.includes("模擬"), `without ?simulated the ports include the simulated one: ${seen.ports}`);
    assert.equal(seen.screen, "", "without ?simulated and no port a run started");
    const scripts = await page.evaluate(() => Array.from(document.scripts, (script) => script.src));
    assert.ok(!scripts.some((src) => src.endsWith("zr90-sim.js")), "the simulated device's module was loaded");
  } finally {
    await browser.close();
  }
}

// Options the device cannot take are named on the status line; no run
// starts, and Start stays offered.
async function checkBadOptions(address, work) {
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.goto(`${address}index.html?simulated=--softwar%203.3&autostart`);
    await page.waitForFunction(() => document.getElementById("status").textContent.includes("--softwar"));
    const seen = await pageState(page);
    await page.screenshot({ path: path.join(work, "bad-options.png"), fullPage: true });
    assert.ok(seen.status.includes("unknown option --softwar"), `the status does not name the option: ${seen.status}`);
    assert.equal(seen.screen, "", "a run started with options the device cannot take");
    assert.equal(await page.isDisabled("#start"), false, "Start is no longer offered");
  } finally {
    await browser.close();
  }
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  mkdirSync(options.work, { recursive: true });
  const { server, address } = await serveFolder(options.page);
  const runs = kRuns.filter((spec) => !options.only || options.only.includes(spec.name));
  let failed = 0;
  try {
    const checks = [["not-offered", checkNotOffered(address, options.work)],
      ["bad-options", checkBadOptions(address, options.work)],
      ...runs.map((spec) => [spec.name, runOne(address, spec, options.work).then((result) => checkRun(result, options.consoleLogs))])];
    const results = await Promise.allSettled(checks.map(([, check]) => check));
    for (const [index, result] of results.entries()) {
      const name = checks[index][0];
      if (result.status === "fulfilled") {
        console.log(`page simulated ${name} ok`);
      } else {
        failed = 1;
        console.log(`FAIL page simulated ${name}: ${result.reason.message}`);
      }
    }
  } finally {
    server.close();
  }
  process.exit(failed);
}

main().catch((error) => {
  console.error(`page_simulated_test: ${error.stack}`);
  process.exit(2);
});
