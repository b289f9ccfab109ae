// The page's own speed: the upgrade page in headless Chromium against the
// ZR90 simulated inside it, beside the console program against zr90-sim,
// both paced at 115200 baud with the same device options, all four runs at
// once: a full generation-2 upgrade and a software-only one. For each page
// run: its wall time from Start to the final key over the console's from
// start to exit, the page's turnarounds (an answer's last chunk reaching the
// page's reader to the next write leaving its writer: median, 99th
// percentile) and its processor time (the renderer's main-thread tasks,
// the simulated device's own share taken out: its model's work and the
// yielding that wakes its answers on time). Called by zr90_bench.py;
// prints one JSON object.
//
// Usage: node page_bench.mjs --page DIR --tool PROGRAM --sim ZR90_SIM --work DIR
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { serveFolder } from "../tests/web/static_server.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { chromium } = createRequire(path.join(root, "web", "package.json"))("playwright-core");

const kPacing = "--baud 115200 --latency-us 0";
const kUpgrades = {
  full: "--software 3.3 --bootloader 1.3",
  "software-only": "--software 3.3 --bootloader 1.4",
};

function parseArguments(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) options[argv[i].replace(/^--/, "")] = path.resolve(argv[i + 1]);
  for (const name of ["page", "tool", "sim", "work"]) if (!options[name]) throw new Error(`--${name} is required`);
  return options;
}

// The console program against its own zr90-sim: start to exit, with Y and
// then the end of input as the keys.
async function runConsole(options, upgrade, work) {
  mkdirSync(work, { recursive: true });
  const sim = spawn(options.sim, [...`${kUpgrades[upgrade]} ${kPacing}`.split(" "), "--exit-when-done"],
    { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let text = "";
    sim.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.split("\n")[0]);
    });
    sim.on("exit", () => reject(new Error("zr90-sim ended before it named its terminal")));
  });
  const began = performance.now();
  const tool = spawn(options.tool, ["--port", port], { cwd: work, stdio: ["pipe", "ignore", "ignore"] });
  tool.stdin.end("Y");
  const status = await new Promise((resolve) => tool.on("exit", (code) => resolve(code)));
  const wallS = (performance.now() - began) / 1000;
  sim.kill("SIGTERM");
  if (status !== 0) throw new Error(`the console program ended with status ${status}`);
  return { wallS };
}

function percentile(sorted, fraction) {
  return sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

// The page against its simulated ZR90: Start (autostart) to the final key
// the page asks for; the turnarounds and processor time of that span.
async function runPage(address, upgrade) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-timer-throttling", "--disable-renderer-backgrounding"],
  });
  try {
    const page = await browser.newPage();
    const devtools = await page.context().newCDPSession(page);
    await devtools.send("Performance.enable", { timeDomain: "threadTicks" });
    const taskSeconds = async () =>
      (await devtools.send("Performance.getMetrics")).metrics.find((metric) => metric.name === "TaskDuration").value;
    const device = encodeURIComponent(`${kUpgrades[upgrade]} ${kPacing}`);
    await page.goto(`${address}index.html?simulated=${device}&autostart&measure`);
    await page.waitForSelector("button[data-key]:not([disabled])", { timeout: 120000 });
    const tasksBefore = await taskSeconds();
    const simBefore = await page.evaluate(() => window.zr90Page.simulated.serial.device.busyMs);
    await page.keyboard.press("Y");
    await page.waitForSelector("body[data-state=complete] button[data-key]:not([disabled])", { timeout: 900000 });
    // Start to the final key the page asks for, less the time the question
    // waited for the benchmark's Y (the console reads its Y at once).
    const end = await page.evaluate(() => ({
      runMs: window.zr90Page.console.keyAskedMs - window.zr90Page.startedMs - window.zr90Page.console.keyWaitedMs,
      state: document.body.dataset.state,
      turnarounds: window.zr90Page.measure.turnarounds,
      simMs: window.zr90Page.simulated.serial.device.busyMs,
      session: window.zr90Page.simulated.serial.device.session(),
    }));
    const tasks = (await taskSeconds()) - tasksBefore;
    if (end.state !== "complete" || !/outcome completed/.test(end.session)) {
      throw new Error(`the page's ${upgrade} upgrade did not complete: ${end.state}, ${end.session}`);
    }
    const sorted = end.turnarounds.slice().sort((a, b) => a - b);
    return {
      wallS: end.runMs / 1000,
      exchanges: sorted.length,
      turnaroundMedianMs: percentile(sorted, 0.5),
      turnaroundP99Ms: percentile(sorted, 0.99),
      turnaroundMaxMs: sorted.at(-1),
      cpuS: tasks - (end.simMs - simBefore) / 1000,
      simCpuS: (end.simMs - simBefore) / 1000,
    };
  } finally {
    await browser.close();
  }
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  // A cross-origin isolated page reads its clock to 5 microseconds instead
  // of 100, which the turnarounds need.
  const { server, address } = await serveFolder(options.page,
    { "Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp" });
  try {
    const names = Object.keys(kUpgrades);
    const runs = await Promise.all(names.flatMap((upgrade) => [
      runPage(address, upgrade),
      runConsole(options, upgrade, path.join(options.work, `console-${upgrade}`)),
    ]));
    const result = {};
    names.forEach((upgrade, index) => {
      result[upgrade] = { page: runs[2 * index], console: runs[2 * index + 1] };
    });
    console.log(JSON.stringify(result));
  } finally {
    server.close();
  }
}

main().catch((error) => {
  console.error(`page_bench: ${error.message}`);
  process.exit(2);
});
