// One run of the upgrade page in headless Chromium against zr90-sim: starts
// the simulator and web/bridge/bridge.py (which gives the page a navigator.serial
// whose one port reaches the simulator), opens the page with ?autostart,
// presses the given keys when the page asks for one, waits for the page's
// final state, downloads Log.txt through the page's button and stops the
// simulator so that it writes its dump.
//
// Usage: node run_page.mjs --page DIR --sim BINARY --work DIR
//          [--keys kbd:Y,btn:13] [--end finished|stopped] [--timeout SECONDS]
//          [--access-code TEXT] [--missing-port] [--buttons] [--plain-server]
//          [-- zr90-sim options]
// --access-code stores the page's engineering setting before it loads;
// --missing-port adds a second granted port, after the simulator's in the
// list, whose terminal does not exist; --buttons starts the run with the
// page's Connect and Start buttons instead of ?autostart; --plain-server
// serves the page with Python's plain static server instead, with no
// simulator and the browser's own navigator.serial (no port granted).
// Leaves in WORK: shown.txt (the page's screen), Log.txt, state.txt,
// progress.txt, errors.txt (the page's script errors), sim.out, wire.txt,
// dump/.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const { chromium } = createRequire(path.join(root, "web", "package.json"))("playwright-core");

function parseArguments(argv) {
  const options = { keys: [], end: "finished", timeout: 300, simArgs: [] };
  const switches = { "--missing-port": "missingPort", "--buttons": "buttons", "--plain-server": "plainServer" };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    if (name === "--") {
      options.simArgs = argv.slice(i + 1);
      break;
    }
    if (name in switches) {
      options[switches[name]] = true;
      continue;
    }
    const value = argv[++i];
    if (name === "--keys") options.keys = value.split(",").filter(Boolean);
    else if (name === "--timeout") options.timeout = Number(value);
    else options[name.replace(/^--/, "")] = value;
  }
  for (const required of ["page", "sim", "work"]) {
    if (!options[required]) throw new Error(`--${required} is required`);
  }
  return options;
}

// Starts a process and resolves with it and the first line it prints.
async function startWithFirstLine(command, args, outFile) {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  const firstLine = await new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const end = output.indexOf("\n");
      if (end >= 0) resolve(output.slice(0, end));
    });
    child.on("exit", (code) => reject(new Error(`${command} ended (${code}) before it said where it is`)));
  });
  child.stdout.on("data", (chunk) => (output += chunk));
  child.on("exit", () => writeFileSync(outFile, output));
  return { child, firstLine };
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  await once(child, "exit");
}

// Each key waits until the page asks for one (its key buttons are enabled).
async function pressKeys(page, keys, deadline) {
  for (const key of keys) {
    const [how, what] = key.split(":");
    await page.waitForSelector("button[data-key]:not([disabled])", { timeout: deadline - Date.now() });
    if (how === "kbd") await page.keyboard.press(what);
    else await page.click(`button[data-key="${what}"]`);
    await page.waitForSelector("button[data-key][disabled]", { timeout: deadline - Date.now() });
  }
}

async function downloadLog(page, file) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  if (download.suggestedFilename() !== "Log.txt") throw new Error(`download named ${download.suggestedFilename()}`);
  await download.saveAs(file);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const work = path.resolve(options.work);
  mkdirSync(work, { recursive: true });
  const deadline = Date.now() + options.timeout * 1000;
  const errors = [];
  let sim = null;
  let server = null;
  let browser = null;
  try {
    let address;
    if (options.plainServer) {
      server = await startWithFirstLine(
        "python3",
        ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", options.page],
        path.join(work, "server.out"),
      );
      address = server.firstLine.match(/\((http:[^)]+)\)/)[1];
    } else {
      sim = await startWithFirstLine(
        options.sim,
        ["--transcript", path.join(work, "wire.txt"), "--dump", path.join(work, "dump"), ...options.simArgs],
        path.join(work, "sim.out"),
      );
      const ports = ["--port", `zr90=${sim.firstLine}`];
      if (options.missingPort) ports.push("--port", `missing=${path.join(work, "no-such-terminal")}`);
      server = await startWithFirstLine(
        "python3",
        [path.join(root, "web", "bridge", "bridge.py"), "--root", options.page, "--listen", "127.0.0.1:0", ...ports],
        path.join(work, "server.out"),
      );
      address = server.firstLine;
    }
    browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: ["--no-sandbox"] });
    const context = await browser.newContext({ acceptDownloads: true });
    if (options["access-code"] !== undefined) {
      await context.addInitScript((code) => localStorage.setItem("zr90.engineeringAccessCode", code), options["access-code"]);
    }
    const page = await context.newPage();
    page.on("pageerror", (error) => errors.push(error.message));
    if (options.buttons) {
      await page.goto(address);
      await page.click("#connect");
      await page.waitForSelector("#start:not([disabled])", { timeout: deadline - Date.now() });
      await page.click("#start");
    } else {
      await page.goto(address + "?autostart");
    }

    await pressKeys(page, options.keys, deadline);
    await page.waitForSelector(`body[data-state="${options.end}"]`, { timeout: deadline - Date.now() });
    writeFileSync(path.join(work, "shown.txt"), await page.textContent("#screen"));
    writeFileSync(path.join(work, "state.txt"), (await page.getAttribute("body", "data-state")) + "\n");
    writeFileSync(path.join(work, "status.txt"), (await page.textContent("#status")) + "\n");
    writeFileSync(path.join(work, "progress.txt"), String(await page.$eval("#progress", (bar) => bar.value)) + "\n");
    await downloadLog(page, path.join(work, "Log.txt"));
  } finally {
    writeFileSync(path.join(work, "errors.txt"), errors.join("\n"));
    if (browser) await browser.close();
    if (server) await stop(server.child);
    if (sim) await stop(sim.child);
  }
}

main().catch((error) => {
  console.error(`run_page: ${error.message}`);
  process.exit(1);
});
