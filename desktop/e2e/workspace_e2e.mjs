// A user's day in the real window, end to end: kavo under Xvfb with
// automation on, driven through WebKitWebDriver by clicks and typing.
// Before the start a configured profile is stored through the real profile
// store (kavo_e2e_seed); its command is a fake agent program. Then, through
// the page: a project is created and opened in a temporary folder, a shell
// cell runs a command, an agent on that profile is created and chosen in a
// cell (its banner, then the number of MCP tools it listed), a background
// `sleep` it owns is started through the page's bridge, and the main window
// is closed: the exit dialog shows, the user confirms, and kavo ends in
// order. A screenshot of the screen at each step.
//   node workspace_e2e.mjs <kavo> <kavo_e2e_seed> <fake agent program> <screenshot folder>
// Exits 0 on success, 77 when no X server can be started, 1 on failure.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const [kavo, seed, fakeAgent, shots] = process.argv.slice(2).map((arg) => resolve(arg));
const CALL_TIMEOUT_MS = 30_000;
const children = [];
const failures = [];
const folders = [];
let screenshot = async () => {};

function check(condition, what) {
  console.log(`${condition ? "ok" : "FAILED"}: ${what}`);
  if (!condition) failures.push(what);
  return condition;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function start(cmd, args, env, name) {
  const child = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  child.output = "";
  child.stdout.on("data", (d) => (child.output += d));
  child.stderr.on("data", (d) => (child.output += d));
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  child.name = name;
  children.push(child);
  return child;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function within(ms, promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)));
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Polls `probe` until it answers something true; a minute at most.
async function until(what, probe, ms = 60_000) {
  const end = Date.now() + ms;
  let last;
  let failure = "";
  for (;;) {
    try {
      last = await probe();
    } catch (error) {
      last = undefined;
      failure = ` (${error.message})`;
    }
    if (last) return last;
    if (Date.now() >= end) throw new Error(`timed out: ${what}${failure}`);
    await sleep(250);
  }
}

// The screen's frame buffer is kept as an XWD file in `fbdir`.
async function startXvfb(fbdir) {
  const child = start(
    "Xvfb",
    ["-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-fbdir", fbdir],
    process.env,
    "Xvfb",
  );
  return within(
    10_000,
    new Promise((resolve, reject) => {
      child.stdout.on("data", () => {
        const n = child.output.match(/^(\d+)\n/m);
        if (n) resolve(`:${n[1]}`);
      });
      child.exited.then(() => reject(new Error("Xvfb ended")));
    }),
    "Xvfb start",
  );
}

class WebDriver {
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
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// What a user does in one session of the driver.
class Page {
  constructor(wd, id) {
    this.wd = wd;
    this.id = id;
  }
  run(script, ...args) {
    return this.wd.call("POST", `/session/${this.id}/execute/sync`, { script, args });
  }
  // Through the page's own bridge, as its client code calls a command.
  invoke(command, args) {
    return this.wd.call("POST", `/session/${this.id}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        window.__KAVO_SHELL_BRIDGE__.invoke(arguments[0], arguments[1])
          .then((r) => done({ ok: r }), (e) => done({ err: e }));`,
      args: [command, args],
    });
  }
  async find(xpath) {
    const found = await this.wd.call("POST", `/session/${this.id}/elements`, { using: "xpath", value: xpath });
    if (process.env.E2E_DEBUG) console.log("find", xpath, JSON.stringify(found));
    return found.length > 0 ? found[0][ELEMENT] : null;
  }
  // The first element the path names, once it is there and enabled.
  element(xpath, what = xpath) {
    return until(what, async () => {
      const el = await this.find(xpath);
      if (!el) return null;
      return (await this.wd.call("GET", `/session/${this.id}/element/${el}/enabled`)) ? el : null;
    });
  }
  async click(xpath, what) {
    const el = await this.element(xpath, what);
    await this.wd.call("POST", `/session/${this.id}/element/${el}/click`, {});
  }
  async type(xpath, text, what) {
    const el = await this.element(xpath, what);
    await this.wd.call("POST", `/session/${this.id}/element/${el}/value`, { text });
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
  text(xpath) {
    return this.run(
      `const r = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null);
       return r.singleNodeValue ? r.singleNodeValue.textContent : null;`,
      xpath,
    );
  }
}

// The processes whose environment holds this run's HOME, kavo's web
// processes and agents included, less the harness's own helpers.
function processesOf(home, spare) {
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

async function main() {
  const fbdir = mkdtempSync(join(tmpdir(), "kavo-ws-e2e-screen-"));
  folders.push(fbdir);
  let display;
  try {
    display = await startXvfb(fbdir);
  } catch (error) {
    console.log(`skipped: no X server could be started (${error.message})`);
    return 77;
  }
  const home = mkdtempSync(join(tmpdir(), "kavo-ws-e2e-"));
  folders.push(home);
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    SHELL: "/bin/sh",
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  delete env.WAYLAND_DISPLAY;
  delete env.ENV;
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  mkdirSync(shots, { recursive: true });
  const dataDir = join(env.XDG_DATA_HOME, "app.kavo.ide");

  let step = 0;
  screenshot = async (name) => {
    // Xvfb writes its frame buffer as it draws; a moment lets the page paint.
    await sleep(400);
    const file = join(shots, `workspace-${String(++step).padStart(2, "0")}-${name}.xwd`);
    copyFileSync(join(fbdir, "Xvfb_screen0"), file);
    console.log(`screenshot: ${file}`);
  };

  const seeded = spawnSync(seed, [dataDir, "Fake agent", fakeAgent], { env, encoding: "utf8" });
  if (!check(seeded.status === 0, `the profile is stored (${seeded.stderr.trim()})`)) return 1;
  const profileId = seeded.stdout.trim();

  const inspector = await freePort();
  const app = start(kavo, ["--automation"], { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` }, "kavo");
  const driverPort = await freePort();
  const driver = start("WebKitWebDriver", [`--port=${driverPort}`, `--target=127.0.0.1:${inspector}`], env, "WebKitWebDriver");
  const wd = new WebDriver(`http://127.0.0.1:${driverPort}`);

  // The driver and the inspector server take a moment to listen.
  const openSession = async () => {
    let session;
    for (let attempt = 0; attempt < 40 && !session; attempt++) {
      try {
        session = await wd.call("POST", "/session", {
          capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: kavo, args: ["--automation"] } } },
        });
      } catch (error) {
        if (attempt === 39) throw error;
        await sleep(500);
      }
    }
    return session;
  };
  const page = new Page(wd, (await openSession()).sessionId);
  await until("the client to render", () => page.run("return document.getElementById('root')?.childElementCount ?? 0"));
  await screenshot("started");

  // A project in a folder that does not exist yet.
  const root = join(home, "projects", "demo");
  await page.type("//input[@aria-label='project name']", "Demo", "the project name field");
  await page.type("//input[@aria-label='project root']", root, "the project root field");
  await page.click("//button[@type='submit' and normalize-space(.)='Create project']", "the create button");
  await until("the project's tab", () => page.find("//*[normalize-space(.)='Demo']"));
  check(existsSync(join(root, ".kavoi", "project.json")), "the project's meta document is written");
  await screenshot("project-created");

  // Opened from the projects panel as well, which reconciles its state.
  await page.click("//button[@aria-label='open projects panel']", "the projects panel button");
  await page.click("//button[@aria-label='open Demo']", "the project's open button");
  await page.click("//button[@aria-label='Fermé — Projects']", "the projects panel's close button");
  await screenshot("project-opened");

  // A plain cell runs the user's shell.
  const cell = "(//div[@data-testid='layout-cell'])[1]";
  const rows = `${cell}//div[contains(@class,'xterm-rows')]`;
  await until("the shell's prompt", async () => (await page.rows(rows)).some((r) => r.trim() !== ""));
  await page.click(`${cell}//div[contains(@class,'xterm-screen')]`, "the cell's screen");
  await page.type(`${cell}//textarea[contains(@class,'xterm-helper-textarea')]`, "echo kavo-$((6*7))\n", "the cell's input");
  const shellSaw = await until("kavo-42 in the cell", async () => {
    const shown = await page.rows(rows);
    return shown.some((r) => r.trim() === "kavo-42") ? shown : null;
  }).catch((e) => e.message);
  check(Array.isArray(shellSaw), `the shell answered kavo-42 in a row of its own (${JSON.stringify(shellSaw)})`);
  await screenshot("shell-echo");

  // An agent on the stored profile, made in the agents panel.
  await page.click("//button[@aria-haspopup='menu' and normalize-space(.)='Panneaux']", "the panels menu");
  // The pointer's arrival opens the submenu and a click toggles it: click
  // until it shows.
  const floatingAgents = "//div[@role='menu' and @aria-label='Agents']//button[contains(., 'Flottant')]";
  await until("the agents submenu", async () => {
    if (await page.find(floatingAgents)) return true;
    await page.click("//div[@role='menu']//button[@role='menuitem'][contains(., 'Agents')]", "the agents item");
    return false;
  });
  await page.click(floatingAgents, "floating agents");
  await page.type("//input[@aria-label='agent name']", "Scout", "the agent name field");
  const profileChoice = await page.find("//select[@aria-label='agent profile']");
  if (profileChoice) await page.select("//select[@aria-label='agent profile']", "Fake agent", "the profile option");
  else await page.type("//input[@aria-label='agent profile']", profileId, "the profile id field");
  await page.click("//button[@aria-label='create agent']", "the create agent button");
  const manifest = join(root, ".kavoi", "agents.json");
  await until("the agent in the manifest", () => existsSync(manifest) && readFileSync(manifest, "utf8").includes("Scout"));
  const agentId = JSON.parse(readFileSync(manifest, "utf8")).agents.find((a) => a.name === "Scout")?.agentId;
  check(typeof agentId === "string", `the agent is created (${agentId})`);
  await screenshot("agent-created");
  await page.click("//button[@aria-label='Fermé — Agents']", "the agents panel's close button");

  // Chosen in the cell: the agent starts there.
  await page.select(`${cell}//select[starts-with(@aria-label,'agent selector')]`, "Scout", "the cell's agent option");
  // The banner first, then the count: both in the rows, in that order.
  const shown = await until("the agent's banner and tool count", async () => {
    const text = (await page.rows(rows)).map((r) => r.trim());
    return text.some((r) => /^fake-agent: kavo lists/.test(r)) ? text : null;
  }).catch((e) => e.message);
  const lines = Array.isArray(shown) ? shown : [];
  const bannerAt = lines.indexOf("fake-agent: ready");
  const listedAt = lines.findIndex((r) => /^fake-agent: kavo lists \d+ tools$/.test(r));
  check(bannerAt >= 0, `the agent's banner shows (${JSON.stringify(shown)})`);
  check(listedAt > bannerAt && Number(/(\d+) tools/.exec(lines[listedAt] ?? "")?.[1]) > 0, `then the number of MCP tools it listed (${lines[listedAt]})`);
  await screenshot("agent-running");

  // A background command the agent owns.
  const projectId = JSON.parse(readFileSync(join(root, ".kavoi", "project.json"), "utf8")).id;
  const spawned = await page.invoke("spawn_background_command", {
    request: { projectId, ownerAgentId: agentId, label: "nap", command: "sleep", args: ["317"], cwd: root },
  });
  check(spawned?.ok?.state === "running", `the background sleep runs (${JSON.stringify(spawned)})`);
  await screenshot("background-task");

  // Closing the main window with work running asks first.
  await wd.call("DELETE", `/session/${page.id}/window`).catch(() => undefined);
  // The driver forgets the window it asked to close; the window stays
  // while kavo asks, and a new session drives it.
  const dialog = await until("the exit dialog", async () => {
    try {
      return await page.find("//*[@role='alertdialog']");
    } catch {
      await wd.call("DELETE", `/session/${page.id}`).catch(() => undefined);
      page.id = (await openSession()).sessionId;
      return null;
    }
  }).catch((e) => e.message);
  check(typeof dialog === "string" && !dialog.startsWith("timed out"), `the exit dialog shows (${dialog})`);
  const said = await page.text("//*[@id='app-exit-confirm-desc']").catch(() => null);
  check(said === "1 travail actif sera interrompu si vous quittez Kavo maintenant.", `the dialog counts the task (${said})`);
  await screenshot("exit-dialog");
  // The window may close before the driver answers the click: its error
  // counts for nothing, kavo's exit below says whether the click took.
  await page
    .click("//*[@role='alertdialog']//button[normalize-space(.)='Quitter quand même']", "the dialog's quit button")
    .catch((e) => console.log(`the quit click answered: ${e.message}`));

  const exit = await within(60_000, app.exited, "kavo to exit");
  check(exit.code === 0, `kavo exits 0 (${JSON.stringify(exit)})`);
  const windowsFile = join(dataDir, "windows.json");
  const saved = existsSync(windowsFile) ? JSON.parse(readFileSync(windowsFile, "utf8")) : null;
  check(saved?.windows?.some((w) => w.label === "main") === true, `windows.json lists main (${JSON.stringify(saved)})`);
  const layoutsFile = join(root, ".kavoi", "layouts.json");
  const layouts = existsSync(layoutsFile) ? readFileSync(layoutsFile, "utf8") : "";
  const leaves = [];
  const walk = (node) => {
    if (!node || typeof node !== "object") return;
    if (node.agent === agentId) leaves.push(node);
    for (const value of Object.values(node)) walk(value);
  };
  walk(layouts ? JSON.parse(layouts) : null);
  check(leaves.length === 1 && leaves[0].agentWasRunning === true, `the agent's cell is marked running (${JSON.stringify(leaves)})`);

  const spare = new Set([driver.pid, process.pid]);
  let left = [];
  for (let i = 0; i < 40; i++) {
    left = processesOf(home, spare);
    if (left.length === 0) break;
    await sleep(250);
  }
  check(left.length === 0, `no process is left (${JSON.stringify(left)})`);
  await screenshot("after-exit");
  return failures.length === 0 ? 0 : 1;
}

let code = 1;
try {
  code = await main();
} catch (error) {
  console.log(`FAILED: ${error.stack ?? error}`);
  await screenshot("failed").catch(() => undefined);
  code = 1;
} finally {
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    const ended = await Promise.race([child.exited, sleep(5000).then(() => null)]);
    if (ended === null) {
      child.kill("SIGKILL");
      await child.exited;
    }
    if (code !== 0) console.log(`--- ${child.name}\n${child.output}`);
  }
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
}
process.exit(code);
