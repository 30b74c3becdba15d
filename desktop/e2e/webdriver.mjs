// What the scripts that drive the real window share: the processes around
// it (Xvfb, kavo with automation on, WebKitWebDriver), temporary HOME and
// XDG folders, and a small W3C WebDriver client over fetch in which every
// call has a timeout (a refused session hangs).
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { BOUND } from "../../frontend/e2e/bounds.mjs";

export { BOUND };

export const CALL_TIMEOUT_MS = BOUND.call;
export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function within(ms, promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)));
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Polls `probe` until it answers something true, at the bound for what a
// page shows by default. A timeout names the last probe's error only: one
// thrown early (an element not there yet) says nothing of why the wait
// ended; `shown`, when given, tells what there was instead.
export async function until(what, probe, ms = BOUND.shown, shown = null) {
  const end = Date.now() + ms;
  let last;
  let failure = "";
  for (;;) {
    try {
      last = await probe();
      failure = "";
    } catch (error) {
      last = undefined;
      failure = ` (${error.message})`;
    }
    if (last) return last;
    if (Date.now() >= end) {
      const seen = shown ? await Promise.resolve().then(shown).then((s) => `; shown: ${s}`, (e) => `; shown: (unreadable: ${e.message})`) : "";
      throw new Error(`timed out: ${what}${failure}${seen}`);
    }
    await sleep(250);
  }
}

// A port a child will listen on later. It is drawn below the kernel's
// ephemeral range: a port the kernel handed out could be given again, to
// another test's listener or to an outgoing connection's local end, in the
// moment between this check and the child's own bind.
function ephemeralLow() {
  try {
    return Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
}

function canListen(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

export async function freePort() {
  const high = Math.max(ephemeralLow() - 1, 2048);
  const low = Math.max(1024, high - 12_000);
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = low + Math.floor(Math.random() * (high - low));
    if (await canListen(port)) return port;
  }
  throw new Error("no free port below the ephemeral range");
}

// The children and temporary folders of one run; `end` stops and removes
// them all, last started first.
export class Processes {
  constructor() {
    this.children = [];
    this.folders = [];
  }

  start(cmd, args, env, name = cmd) {
    const child = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    child.output = "";
    child.stdout.on("data", (d) => (child.output += d));
    child.stderr.on("data", (d) => (child.output += d));
    child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    child.name = name;
    this.children.push(child);
    return child;
  }

  folder(prefix) {
    const made = mkdtempSync(join(tmpdir(), prefix));
    this.folders.push(made);
    return made;
  }

  // The display's name; the screen's frame buffer is kept as an XWD file
  // in `fbdir`. Two servers starting at once can pick the same free
  // display, and the loser ends ("server already running"): it tries again.
  async startXvfb(fbdir) {
    for (let attempt = 1; ; ++attempt) {
      try {
        return await this.startXvfbOnce(fbdir);
      } catch (error) {
        if (attempt === 5) throw error;
        await sleep(100 + Math.floor(Math.random() * 400));
      }
    }
  }

  startXvfbOnce(fbdir) {
    const child = this.start(
      "Xvfb",
      ["-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-fbdir", fbdir],
      process.env,
      "Xvfb",
    );
    return within(
      BOUND.start,
      new Promise((resolve, reject) => {
        child.stdout.on("data", () => {
          const n = child.output.match(/^(\d+)\n/m);
          if (n) resolve(`:${n[1]}`);
        });
        child.exited.then(() => reject(new Error(`Xvfb ended: ${child.output.slice(-300)}`)));
      }),
      "Xvfb start",
    );
  }

  // Each child's output goes to `show` (none when it is null).
  async end(show) {
    for (const child of this.children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const ended = await Promise.race([child.exited, sleep(5000).then(() => null)]);
      if (ended === null) {
        child.kill("SIGKILL");
        await child.exited;
      }
      show?.(child);
    }
    this.children = [];
    for (const folder of this.folders) rmSync(folder, { recursive: true, force: true });
    this.folders = [];
  }
}

// One run of a script that drives the window, from Xvfb's start to the
// end of every child and folder, whatever happens: `body(run)` answers the
// exit code (0 by default when every `run.check` held). Findings and what
// goes wrong go to `log` (a benchmark keeps stdout for its figures);
// `run.screenshot(name)` keeps the screen as `<prefix>-NN-<name>.xwd` in
// `shots`, and one more is taken when the body throws. Exits 77 when no X
// server can be started, 1 on failure.
export async function runInWindow({ prefix, shots = null, log = console.log }, body) {
  const processes = new Processes();
  const failures = [];
  let step = 0;
  let fbdir = null;
  const run = {
    processes,
    display: null,
    home: null,
    check(condition, what) {
      log(`${condition ? "ok" : "FAILED"}: ${what}`);
      if (!condition) failures.push(what);
      return condition;
    },
    async screenshot(name) {
      if (!shots || !fbdir) return;
      // Xvfb writes its frame buffer as it draws; a moment lets the page paint.
      await sleep(400);
      const file = join(shots, `${prefix}-${String(++step).padStart(2, "0")}-${name}.xwd`);
      copyFileSync(join(fbdir, "Xvfb_screen0"), file);
      log(`screenshot: ${file}`);
    },
  };
  let code = 1;
  try {
    fbdir = processes.folder(`kavo-${prefix}-screen-`);
    try {
      run.display = await processes.startXvfb(fbdir);
    } catch (error) {
      log(`skipped: no X server could be started (${error.message})`);
      code = 77;
      return;
    }
    run.home = processes.folder(`kavo-${prefix}-`);
    if (shots) mkdirSync(shots, { recursive: true });
    code = (await body(run)) ?? (failures.length === 0 ? 0 : 1);
  } catch (error) {
    log(`FAILED: ${error.stack ?? error}`);
    await run.screenshot("failed").catch(() => undefined);
    code = 1;
  } finally {
    await processes.end(code === 0 ? null : (child) => log(`--- ${child.name}\n${child.output.slice(-20000)}`));
    process.exit(code);
  }
}

// kavo's environment on `display` with its HOME and XDG folders in `home`.
export function kavoEnv(display, home) {
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  delete env.WAYLAND_DISPLAY;
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return env;
}

// kavo's environment with /bin/sh as the user's shell and no ENV file, so
// that a cell's shell prints nothing but its prompt.
export function shellEnv(display, home) {
  const env = { ...kavoEnv(display, home), SHELL: "/bin/sh" };
  delete env.ENV;
  return env;
}

// Past the first run without its wizard: a profile document, even an empty
// one, says the first run is done.
export function skipFirstRun(env) {
  const dataDir = join(env.XDG_DATA_HOME, "app.kavo.ide");
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, "profiles.json"), '{"version":1,"profiles":[]}\n');
}

// The last rows a terminal shows, blank ones left out, for a failure to quote.
export function shownRows(rows, last = 12) {
  return JSON.stringify(rows.map((r) => r.trimEnd()).filter((r) => r !== "").slice(-last));
}

// The n-th cell (from 1) of the project's layout, and its terminal's rows
// and input.
export const cellPath = (n) => `(//div[@data-testid='layout-cell'])[${n}]`;
export const cellRows = (n) => `${cellPath(n)}//div[contains(@class,'xterm-rows')]`;
export const cellInput = (n) => `${cellPath(n)}//textarea[contains(@class,'xterm-helper-textarea')]`;

export class WebDriver {
  constructor(base) {
    this.base = base;
  }

  async call(method, path, body, timeoutMs = CALL_TIMEOUT_MS) {
    const response = await within(
      timeoutMs,
      fetch(this.base + path, {
        method,
        headers: { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      }),
      `${method} ${path}`,
    );
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // The new session's answer. The driver and the inspector server take a
  // moment to listen.
  async openSession(binary) {
    const end = Date.now() + BOUND.start;
    for (;;) {
      try {
        return await this.call("POST", "/session", {
          capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
        });
      } catch (error) {
        if (Date.now() >= end) throw error;
        await sleep(500);
      }
    }
  }
}

// kavo with automation on and a driver attached to its inspector server.
export function startKavo(processes, kavo, env) {
  return startAutomated(processes, kavo, env, "kavo");
}

// A WebKitGTK program (kavo, or another window taking `--automation`) and
// a driver attached to its inspector server.
export async function startAutomated(processes, binary, env, name) {
  const inspector = await freePort();
  const app = processes.start(binary, ["--automation"], { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` }, name);
  const driverPort = await freePort();
  const driver = processes.start(
    "WebKitWebDriver",
    [`--port=${driverPort}`, `--target=127.0.0.1:${inspector}`],
    env,
    "WebKitWebDriver",
  );
  return { app, driver, wd: new WebDriver(`http://127.0.0.1:${driverPort}`) };
}

// A page of a new driver session, once the client has rendered.
export async function openPage(wd, kavo) {
  const page = new Page(wd, (await wd.openSession(kavo)).sessionId);
  await until("the client to render", () => page.run("return document.getElementById('root')?.childElementCount ?? 0"), BOUND.start);
  return page;
}

// What a user does in one session of the driver.
export class Page {
  constructor(wd, id) {
    this.wd = wd;
    this.id = id;
  }
  run(script, ...args) {
    return this.wd.call("POST", `/session/${this.id}/execute/sync`, { script, args });
  }
  // The script's last argument is its callback.
  runAsync(script, args = [], timeoutMs = CALL_TIMEOUT_MS) {
    return this.wd.call("POST", `/session/${this.id}/execute/async`, { script, args }, timeoutMs);
  }
  // Through the page's own bridge, as its client code calls a command.
  invoke(command, args, timeoutMs = CALL_TIMEOUT_MS) {
    return this.runAsync(
      `const done = arguments[arguments.length - 1];
        window.__KAVO_SHELL_BRIDGE__.invoke(arguments[0], arguments[1])
          .then((r) => done({ ok: r }), (e) => done({ err: e }));`,
      [command, args],
      timeoutMs,
    );
  }
  // A script that calls its last argument when done, started on a timer
  // and polled for its answer: one call held open for minutes would
  // outlast fetch's own limits, and a script that prepares much before its
  // first wait would hold the driver's call.
  async runLong(script, args = [], ms = 900_000) {
    await this.run(
      `window.__kavoLong = undefined;
       const args = [...arguments, (r) => { window.__kavoLong = r; }];
       setTimeout(() => (function () { ${script} }).apply(null, args), 0);
       return null;`,
      ...args,
    );
    return until("the page's answer", () => this.run("return window.__kavoLong ?? null"), ms);
  }
  async find(xpath) {
    const found = await this.wd.call("POST", `/session/${this.id}/elements`, { using: "xpath", value: xpath });
    if (process.env.E2E_DEBUG) console.log("find", xpath, JSON.stringify(found));
    return found.length > 0 ? found[0][ELEMENT] : null;
  }
  // The first element the path names, once it is there and enabled; a
  // timeout quotes the end of what the page showed.
  element(xpath, what = xpath) {
    return until(
      what,
      async () => {
        const el = await this.find(xpath);
        if (!el) return null;
        return (await this.wd.call("GET", `/session/${this.id}/element/${el}/enabled`)) ? el : null;
      },
      BOUND.shown,
      () => this.shownText(),
    );
  }
  // The end of the page's text, for a failure to quote.
  async shownText(chars = 1500) {
    const text = String(await this.run("return document.body ? document.body.innerText : '';")).replace(/\s+/g, " ").trim();
    return JSON.stringify(text.length > chars ? `…${text.slice(-chars)}` : text);
  }
  // Clicks once nothing covers the element: a menu or a panel on its way out
  // may still lie over it, and a hand would wait for it to go. The element is
  // found again each time, as the page may have drawn it anew meanwhile.
  async click(xpath, what) {
    const end = Date.now() + BOUND.shown;
    for (;;) {
      const el = await this.element(xpath, what);
      try {
        await this.wd.call("POST", `/session/${this.id}/element/${el}/click`, {});
        return;
      } catch (error) {
        if (!/element click intercepted|stale element reference/.test(error.message) || Date.now() >= end)
          throw new Error(`${what}: ${error.message}`);
      }
      await sleep(250);
    }
  }
  async type(xpath, text, what) {
    const el = await this.element(xpath, what);
    await this.wd.call("POST", `/session/${this.id}/element/${el}/value`, { text });
  }
  // Presses the mouse on the element's middle, moves it by (dx, dy) in a
  // few steps, and lets go, as a hand drags.
  async drag(xpath, dx, dy, what) {
    const origin = { [ELEMENT]: await this.element(xpath, what) };
    const steps = [1, 2, 3, 4].map((k) => ({ type: "pointerMove", duration: 50, origin: "pointer", x: Math.round(dx / 4), y: Math.round(dy / 4) }));
    await this.wd.call("POST", `/session/${this.id}/actions`, {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", duration: 0, origin, x: 0, y: 0 }, { type: "pointerDown", button: 0 }, ...steps, { type: "pointerUp", button: 0 }],
        },
      ],
    });
    await this.wd.call("DELETE", `/session/${this.id}/actions`);
  }
  // Turns the mouse wheel over the element's middle by `deltaY` pixels.
  async wheel(xpath, deltaY, what) {
    const origin = { [ELEMENT]: await this.element(xpath, what) };
    await this.wd.call("POST", `/session/${this.id}/actions`, {
      actions: [{ type: "wheel", id: "wheel", actions: [{ type: "scroll", duration: 0, origin, x: 0, y: 0, deltaX: 0, deltaY }] }],
    });
    // Held, the driver's wheel sends nothing at the same place again.
    await this.wd.call("DELETE", `/session/${this.id}/actions`);
  }
  // Gives the window this outer size, as a hand dragging its border does.
  async resizeWindow(width, height) {
    await this.wd.call("POST", `/session/${this.id}/window/rect`, { width, height });
  }
  async select(xpath, optionText, what) {
    await this.click(`${xpath}/option[contains(., ${JSON.stringify(optionText)})]`, what);
  }
  // The text of each row the terminal under `xpath` shows.
  rows(xpath) {
    return this.run(
      `const r = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null);
       return r.singleNodeValue ? [...r.singleNodeValue.children].map((row) => row.textContent) : [];`,
      xpath,
    );
  }
  // A row under `xpath` (trimmed) that `test` accepts, once one shows; a
  // timeout quotes the last rows shown.
  rowShown(xpath, what, test, ms = BOUND.shown) {
    return until(what, async () => (await this.rows(xpath)).map((r) => r.trim()).find(test), ms, async () => shownRows(await this.rows(xpath)));
  }
  text(xpath) {
    return this.run(
      `const r = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null);
       return r.singleNodeValue ? r.singleNodeValue.textContent : null;`,
      xpath,
    );
  }
}

// Stand-ins for the agent CLIs that the first run looks for, in `bin`:
// `claude` answers its version and otherwise runs `agent` (the test's
// agent program), `codex` only answers its version, and no `opencode` is
// there. The environment with `bin` first on PATH.
export function withFakeAgentClis(env, bin, agent) {
  mkdirSync(bin, { recursive: true });
  const script = (name, body) => {
    writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(bin, name), 0o755);
  };
  script("claude", `if [ "$1" = --version ]; then echo "1.0.0 (fake)"; exit 0; fi\nexec ${JSON.stringify(agent)} "$@"`);
  script("codex", `echo "codex-cli 0.0.0 (fake)"`);
  return { ...env, PATH: `${bin}:${env.PATH ?? "/usr/bin:/bin"}` };
}

const FIRST_RUN = "//section[@aria-label='first run setup']";

// Whether the first-run wizard is on screen.
export async function firstRunShown(page) {
  return (await page.find(FIRST_RUN)) !== null;
}

// The first run as a user passes it: the wizard shows, detection marks the
// fake CLIs (Claude Code and the Codex CLI found, OpenCode not) and selects
// what it found, the user saves, and the wizard closes. Each finding goes
// to `check(condition, what)`.
export async function passFirstRun(page, check) {
  await until("the first-run wizard", () => page.find(FIRST_RUN));
  const availability = (name) => page.text(`//*[@aria-label=${JSON.stringify(`${name} availability`)}]`);
  const found = await until("the detection's results", async () => {
    const marks = await Promise.all(["Claude Code", "OpenAI Codex CLI", "OpenCode + llama.cpp"].map(availability));
    return marks.every((m) => m && m !== "—") ? marks : null;
  }).catch((e) => e.message);
  check(
    JSON.stringify(found) === JSON.stringify(["✓ installed", "✓ installed", "✗ not found"]),
    `detection finds the fake Claude and Codex CLIs and no OpenCode (${JSON.stringify(found)})`,
  );
  const chosen = await page.run(
    `return [...document.querySelectorAll("section[aria-label='first run setup'] input[type=checkbox][aria-label^='use ']")]
       .filter((box) => box.checked).map((box) => box.getAttribute("aria-label"));`,
  );
  check(JSON.stringify(chosen) === JSON.stringify(["use Claude Code", "use OpenAI Codex CLI"]), `what was found is selected (${JSON.stringify(chosen)})`);
  await page.click(`${FIRST_RUN}//button[normalize-space(.)='Save and continue']`, "the wizard's save button");
  const closed = await until("the wizard to close", async () => !(await firstRunShown(page))).catch((e) => e.message);
  const alert = await page.text(`${FIRST_RUN}//*[@role='alert']`).catch(() => null);
  check(closed === true, `the wizard closes after the save (${closed}; ${alert})`);
}

// The live processes whose environment holds `home` (kavo's web processes
// and agents included), less the pids in `spare`, as "<pid> <command line>".
export function processesOf(home, spare) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || spare.has(Number(entry))) continue;
    try {
      const environ = readFileSync(`/proc/${entry}/environ`, "latin1").split("\0");
      if (!environ.includes(`HOME=${home}`)) continue;
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, "latin1").replaceAll("\0", " ").trim();
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      if (stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) continue;
      out.push(`${entry} ${cmdline}`);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return out;
}

// Proportional set size of a process in KiB, 0 once it is gone.
function pss(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, "latin1").match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// The PSS of kavo and its web processes together, in MiB; `parts` gets
// each one's largest figure so far.
export function windowPss(kavoPid, home, spare, parts = {}) {
  const note = (name, kib) => {
    parts[name] = Math.max(parts[name] ?? 0, kib / 1024);
    return kib;
  };
  let kib = note("kavo", pss(kavoPid));
  for (const line of processesOf(home, spare)) {
    const [pid, ...cmd] = line.split(" ");
    const kind = cmd.join(" ").match(/WebKit(Web|Network)Process/)?.[0];
    if (kind) kib += note(kind, pss(Number(pid)));
  }
  return kib / 1024;
}

// The PSS of kavo and its web processes (`windowPss`) now, then sampled
// every `everyMs` until `stop`, which answers the peak; each process's
// figures go to `idleParts` and `peakParts`.
export function samplePss(kavoPid, home, spare, everyMs = 200) {
  const idleParts = {};
  const peakParts = {};
  const idle = windowPss(kavoPid, home, spare, idleParts);
  let peak = idle;
  let sampling = true;
  const loop = (async () => {
    while (sampling) {
      peak = Math.max(peak, windowPss(kavoPid, home, spare, peakParts));
      await sleep(everyMs);
    }
  })();
  return {
    idle,
    idleParts,
    peakParts,
    async stop() {
      sampling = false;
      await loop;
      return peak;
    },
  };
}

// A project in the folder `root` (made if missing), through the start
// page's form; answers once its tab shows.
export async function createProject(page, name, root) {
  await page.type("//input[@aria-label='project name']", name, "the project name field");
  await page.type("//input[@aria-label='project root']", root, "the project root field");
  await page.click("//button[@type='submit' and normalize-space(.)='Create project']", "the create button");
  await until("the project's tab", () => page.find(`//*[normalize-space(.)=${JSON.stringify(name)}]`));
}

// The panel `title` (as the panels menu names it) opened floating.
export async function openFloatingPanel(page, title) {
  await page.click("//button[@aria-haspopup='menu' and normalize-space(.)='Panneaux']", "the panels menu");
  // The pointer's arrival opens the submenu and a click toggles it: click
  // until it shows.
  const floating = `//div[@role='menu' and @aria-label=${JSON.stringify(title)}]//button[contains(., 'Flottant')]`;
  await until(`the ${title} submenu`, async () => {
    if (await page.find(floating)) return true;
    await page.click(`//div[@role='menu']//button[@role='menuitem'][contains(., ${JSON.stringify(title)})]`, `the ${title} item`);
    return false;
  });
  await page.click(floating, `floating ${title}`);
}

// An agent on the stored profile, made in the floating agents panel, which
// is closed again; answers once `manifest` (the project's agents.json)
// names it.
export async function createAgent(page, { name, profileName, profileId, manifest }) {
  await openFloatingPanel(page, "Agents");
  await page.type("//input[@aria-label='agent name']", name, "the agent name field");
  if (await page.find("//select[@aria-label='agent profile']"))
    await page.select("//select[@aria-label='agent profile']", profileName, "the profile option");
  else await page.type("//input[@aria-label='agent profile']", profileId, "the profile id field");
  await page.click("//button[@aria-label='create agent']", "the create agent button");
  const has = () => {
    try {
      return JSON.parse(readFileSync(manifest, "utf8")).agents.find((a) => a.name === name)?.agentId;
    } catch {
      return undefined;
    }
  };
  const agentId = await until("the agent in the manifest", has);
  await page.click("//button[@aria-label='Fermé — Agents']", "the agents panel's close button");
  return agentId;
}
