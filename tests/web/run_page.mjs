// One run of the upgrade page in headless Chromium against zr90-sim: starts
// the simulator and web/bridge/bridge.py (which gives the page a navigator.serial
// whose one port reaches the simulator), opens the page with ?autostart,
// presses the given keys when the page asks for one, waits for the page's
// final state (the run's ending, and the run over), downloads Log.txt
// through the page's button and stops the simulator so that it writes its
// dump. Screenshots are taken at each key the page asks for, while the
// device writes its BootLoader, and at the end.
//
// Usage: node run_page.mjs --page DIR --sim BINARY --work DIR
//          [--keys kbd:Y,btn:13] [--end STATE] [--timeout SECONDS]
//          [--access-code TEXT] [--missing-port] [--buttons] [--countdown]
//          [--no-device | --plain-server | --framed] [-- zr90-sim options]
// --end names the page's final state: an ending the tool names (complete,
// nothing-needed, declined, refused, phase-failed, cable-pulled, no-device),
// or no-port and framed for a page that must not start a run;
// --access-code stores the page's engineering setting before it loads;
// --missing-port adds a second granted port, after the simulator's in the
// list, whose terminal does not exist; --buttons starts the run with the
// page's Connect and Start buttons instead of ?autostart; --countdown reads
// the status line twice while the device writes its BootLoader;
// --no-device gives the bridge only a port whose terminal does not exist
// (no simulator); --plain-server serves the page with Python's plain static
// server instead, with no simulator and the browser's own navigator.serial
// (no port granted); --framed opens a page of another origin that frames
// the page, once from the plain server and once from the bridge.
// Leaves in WORK: shown.txt (the page's screen), Log.txt, state.txt,
// status.txt, carried.txt, prompts.json (state and status at each key the
// page asked for), countdown.json, framed.json, progress.txt, errors.txt
// (the page's script errors), *.png, sim.out, wire.txt, dump/.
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
  const switches = {
    "--missing-port": "missingPort",
    "--buttons": "buttons",
    "--plain-server": "plainServer",
    "--no-device": "noDevice",
    "--framed": "framed",
    "--countdown": "countdown",
  };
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

// Each key waits until the page asks for one (its key buttons are enabled);
// what the status line says then is kept, with a screenshot.
async function pressKeys(page, keys, deadline, work) {
  const prompts = [];
  for (const [index, key] of keys.entries()) {
    const [how, what] = key.split(":");
    await page.waitForSelector("button[data-key]:not([disabled])", { timeout: deadline - Date.now() });
    prompts.push(await statusNow(page));
    await page.screenshot({ path: path.join(work, `key-${index + 1}.png`), fullPage: true });
    if (how === "kbd") await page.keyboard.press(what);
    else await page.click(`button[data-key="${what}"]`);
    await page.waitForSelector("button[data-key][disabled]", { timeout: deadline - Date.now() });
  }
  writeFileSync(path.join(work, "prompts.json"), JSON.stringify(prompts, null, 1));
}

async function statusNow(page) {
  return {
    state: await page.getAttribute("body", "data-state"),
    status: await page.textContent("#status"),
  };
}

// The status line while the device writes its BootLoader, read twice some
// seconds apart.
async function watchCountdown(page, deadline, work) {
  await page.waitForSelector('body[data-state="device-writing"]', { timeout: deadline - Date.now() });
  const readings = [await statusNow(page)];
  await page.screenshot({ path: path.join(work, "device-writing.png"), fullPage: true });
  await new Promise((resolve) => setTimeout(resolve, 2500));
  readings.push(await statusNow(page));
  writeFileSync(path.join(work, "countdown.json"), JSON.stringify(readings, null, 1));
}

// A page of another origin frames the upgrade page twice: served by the
// plain server (the page itself must refuse) and by the bridge (the browser
// must refuse, told by the bridge's headers).
async function checkFramed(page, framingAddress, plainAddress, bridgeAddress, work) {
  await page.goto(framingAddress);
  const plain = page.frameLocator("#plain");
  await plain.locator('body[data-state="framed"]').waitFor({ timeout: 30000 });
  await page.waitForTimeout(1500);  // a page that went on would have started by now
  const frames = page.frames();
  const framed = {
    plain: {
      state: await plain.locator("body").getAttribute("data-state"),
      status: await plain.locator("#status").textContent(),
      startVisible: await plain.locator("#start").isVisible(),
      connectVisible: await plain.locator("#connect").isVisible(),
      screen: await plain.locator("#screen").textContent(),
    },
    bridgeAddress,
    frameUrls: frames.filter((frame) => frame !== page.mainFrame()).map((frame) => frame.url()),
    bridged: await bridgedFrame(page),
  };
  writeFileSync(path.join(work, "framed.json"), JSON.stringify(framed, null, 1));
  await page.screenshot({ path: path.join(work, "framed.png"), fullPage: true });
}

// The frame the bridge's page was asked into: where it ended up, and the
// page state in it if any page ran there.
async function bridgedFrame(page) {
  const frame = await (await page.$("#bridged")).contentFrame();
  if (!frame) return { url: null, state: null };
  const state = await frame.evaluate(() => (document.body && document.body.dataset.state) || null).catch(() => null);
  return { url: frame.url(), state };
}

function framingPage(folder, plainAddress, bridgeAddress) {
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    path.join(folder, "index.html"),
    `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Another site</title></head><body>
<h1>Another site</h1><p>It frames the upgrade page: from a plain server, then from the bridge.</p>
<iframe id="plain" src="${plainAddress}index.html?autostart" width="900" height="420"></iframe>
<iframe id="bridged" src="${bridgeAddress}index.html?autostart" width="900" height="200"></iframe>
</body></html>\n`,
  );
}

async function startPlainServer(folder, outFile) {
  const server = await startWithFirstLine(
    "python3",
    ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder],
    outFile,
  );
  return { server, address: server.firstLine.match(/\((http:[^)]+)\)/)[1] };
}

async function startBridge(page, ports, outFile) {
  const server = await startWithFirstLine(
    "python3",
    [path.join(root, "web", "bridge", "bridge.py"), "--root", page, "--listen", "127.0.0.1:0", ...ports],
    outFile,
  );
  return { server, address: server.firstLine };
}

async function downloadLog(page, file) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  if (download.suggestedFilename() !== "Log.txt") throw new Error(`download named ${download.suggestedFilename()}`);
  await download.saveAs(file);
}

// The states in which the page must not have started a run.
const kNoRunStates = new Set(["no-port", "framed"]);

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const work = path.resolve(options.work);
  mkdirSync(work, { recursive: true });
  const deadline = Date.now() + options.timeout * 1000;
  const errors = [];
  const servers = [];
  let sim = null;
  let browser = null;
  try {
    let address;
    let framing = null;
    if (options.plainServer || options.framed) {
      const plain = await startPlainServer(options.page, path.join(work, "server.out"));
      servers.push(plain.server);
      address = plain.address;
      if (options.framed) {
        const bridge = await startBridge(options.page, [], path.join(work, "bridge.out"));
        servers.push(bridge.server);
        framingPage(path.join(work, "site"), plain.address, bridge.address);
        const site = await startPlainServer(path.join(work, "site"), path.join(work, "site.out"));
        servers.push(site.server);
        framing = { address: site.address, plain: plain.address, bridge: bridge.address };
      }
    } else {
      const ports = [];
      if (!options.noDevice) {
        sim = await startWithFirstLine(
          options.sim,
          ["--transcript", path.join(work, "wire.txt"), "--dump", path.join(work, "dump"), ...options.simArgs],
          path.join(work, "sim.out"),
        );
        ports.push("--port", `zr90=${sim.firstLine}`);
      }
      if (options.missingPort || options.noDevice) ports.push("--port", `missing=${path.join(work, "no-such-terminal")}`);
      const bridge = await startBridge(options.page, ports, path.join(work, "server.out"));
      servers.push(bridge.server);
      address = bridge.address;
    }
    browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: ["--no-sandbox"] });
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1000, height: 900 } });
    if (options["access-code"] !== undefined) {
      await context.addInitScript((code) => localStorage.setItem("zr90.engineeringAccessCode", code), options["access-code"]);
    }
    const page = await context.newPage();
    page.on("pageerror", (error) => errors.push(error.message));
    if (framing) {
      await checkFramed(page, framing.address, framing.plain, framing.bridge, work);
      return;
    }
    if (options.buttons) {
      await page.goto(address);
      await page.click("#connect");
      await page.waitForSelector("#start:not([disabled])", { timeout: deadline - Date.now() });
      await page.screenshot({ path: path.join(work, "before-start.png"), fullPage: true });
      await page.click("#start");
    } else {
      await page.goto(address + "?autostart");
    }

    const countdown = options.countdown ? watchCountdown(page, deadline, work) : Promise.resolve();
    await pressKeys(page, options.keys, deadline, work);
    await countdown;
    if (kNoRunStates.has(options.end)) {
      await page.waitForSelector(`body[data-state="${options.end}"]`, { timeout: deadline - Date.now() });
      await page.waitForTimeout(1500);  // a run that started anyway would show by now
    } else {
      await page.waitForSelector(`body[data-state="${options.end}"][data-run="over"]`, { timeout: deadline - Date.now() });
    }
    await page.screenshot({ path: path.join(work, "end.png"), fullPage: true });
    writeFileSync(path.join(work, "shown.txt"), await page.textContent("#screen"));
    writeFileSync(path.join(work, "state.txt"), (await page.getAttribute("body", "data-state")) + "\n");
    writeFileSync(path.join(work, "status.txt"), (await page.textContent("#status")) + "\n");
    writeFileSync(path.join(work, "carried.txt"), (await page.textContent("#carried")) + "\n");
    writeFileSync(path.join(work, "start.txt"), (await page.isDisabled("#start") ? "disabled" : "enabled") + "\n");
    writeFileSync(path.join(work, "progress.txt"), String(await page.$eval("#progress", (bar) => bar.value)) + "\n");
    if (!kNoRunStates.has(options.end)) await downloadLog(page, path.join(work, "Log.txt"));
  } finally {
    writeFileSync(path.join(work, "errors.txt"), errors.join("\n"));
    if (browser) await browser.close();
    for (const server of servers) await stop(server.child);
    if (sim) await stop(sim.child);
  }
}

main().catch((error) => {
  console.error(`run_page: ${error.message}`);
  process.exit(1);
});
