// Drives the real window for key_echo_bench.cpp: kavo under Xvfb with
// automation on, through WebKitWebDriver. A project is created through the
// page so that its first cell opens a shell; the page's terminal probe hands
// over that cell's terminal handle and tells when xterm has parsed each
// chunk. Timed inside the page (performance.now):
//   - a key written through the handle until xterm's write callback for
//     its echo, `keys` times;
//   - the bare IPC ping (`health` through the page's bridge), `keys` times;
//   - `cat` of the given file through the cell until xterm parsed its bytes.
//   node key_echo_window.mjs <kavo> <keys> <file to cat> <its size>
// Prints one JSON line {"echo":[ms...],"ping":[ms...],"catMs":ms,"catBytes":n};
// exits 77 when no X server can be started, 1 on failure.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [kavo, keysText, catFile, catSizeText] = process.argv.slice(2);
const keys = Number(keysText);
const catSize = Number(catSizeText);
const children = [];
const folders = [];
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

function start(cmd, args, env) {
  const child = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  child.output = "";
  child.stdout.on("data", (d) => (child.output += d));
  child.stderr.on("data", (d) => (child.output += d));
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  children.push(child);
  return child;
}

async function within(ms, promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)));
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

async function until(what, probe, ms = 60_000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await probe().catch(() => null);
    if (got) return got;
    if (Date.now() >= end) throw new Error(`timed out: ${what}`);
    await sleep(250);
  }
}

async function call(base, method, path, body, ms = 30_000) {
  const response = await within(
    ms,
    fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    }),
    `${method} ${path}`,
  );
  const json = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

async function main() {
  const fbdir = mkdtempSync(join(tmpdir(), "kavo-echo-screen-"));
  folders.push(fbdir);
  const xvfb = start("Xvfb", ["-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-fbdir", fbdir], process.env);
  let display;
  try {
    display = await within(
      10_000,
      new Promise((resolve, reject) => {
        xvfb.stdout.on("data", () => {
          const n = xvfb.output.match(/^(\d+)\n/m);
          if (n) resolve(`:${n[1]}`);
        });
        xvfb.exited.then(() => reject(new Error("Xvfb ended")));
      }),
      "Xvfb start",
    );
  } catch (error) {
    console.error(`no X server: ${error.message}`);
    return 77;
  }
  const home = mkdtempSync(join(tmpdir(), "kavo-echo-"));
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
  // Past the first run: a profile document, even an empty one, says so.
  const dataDir = join(env.XDG_DATA_HOME, "app.kavo.ide");
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, "profiles.json"), '{"version":1,"profiles":[]}\n');

  const inspector = await freePort();
  const app = start(kavo, ["--automation"], { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` });
  const driverPort = await freePort();
  start("WebKitWebDriver", [`--port=${driverPort}`, `--target=127.0.0.1:${inspector}`], env);
  const base = `http://127.0.0.1:${driverPort}`;
  let session;
  for (let attempt = 0; attempt < 40 && !session; attempt++) {
    try {
      session = await call(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: kavo, args: ["--automation"] } } },
      });
    } catch (error) {
      if (attempt === 39) throw error;
      await sleep(500);
    }
  }
  const s = `/session/${session.sessionId}`;
  await call(base, "POST", `${s}/timeouts`, { script: 240_000 });
  const run = (script, ...args) => call(base, "POST", `${s}/execute/sync`, { script, args });
  const runAsync = (script, ...args) => call(base, "POST", `${s}/execute/async`, { script, args }, 250_000);
  const element = (xpath) =>
    until(xpath, async () => {
      const found = await call(base, "POST", `${s}/elements`, { using: "xpath", value: xpath });
      return found.length > 0 ? found[0][ELEMENT] : null;
    });
  await until("the client to render", () => run("return document.getElementById('root')?.childElementCount ?? 0"));

  // Before any terminal opens, so that the cell's handle is seen binding.
  await run(`window.__kavoBench = { handles: [], onChunk: null };
    window.__KAVO_TERMINAL_PROBE__ = {
      bound: (h) => window.__kavoBench.handles.push(h),
      written: (id, bytes) => window.__kavoBench.onChunk?.(id, bytes),
    };
    return null;`);
  const name = await element("//input[@aria-label='project name']");
  await call(base, "POST", `${s}/element/${name}/value`, { text: "Echo" });
  const root = await element("//input[@aria-label='project root']");
  await call(base, "POST", `${s}/element/${root}/value`, { text: join(home, "echo") });
  const create = await element("//button[@type='submit' and normalize-space(.)='Create project']");
  await call(base, "POST", `${s}/element/${create}/click`, {});
  const rows = "(//div[@data-testid='layout-cell'])[1]//div[contains(@class,'xterm-rows')]";
  await until("the shell's prompt", () =>
    run(
      `const r = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null);
       return window.__kavoBench.handles.length > 0 && (r.singleNodeValue?.textContent ?? "").trim() !== "";`,
      rows,
    ),
  );

  const figures = await runAsync(
    `const [keys, done] = arguments;
     const bench = window.__kavoBench;
     const h = bench.handles[bench.handles.length - 1];
     const bridge = window.__KAVO_SHELL_BRIDGE__;
     // Resolves once a parsed chunk of this session satisfies \`test\`.
     const next = (test) => new Promise((resolve) => {
       bench.onChunk = (id, bytes) => {
         if (id === h.sessionId && test(bytes)) { bench.onChunk = null; resolve(); }
       };
     });
     (async () => {
       try {
         const echo = [];
         for (let i = 0; i < keys; i++) {
           const key = 97 + (i % 26);
           const echoed = next((bytes) => bytes.includes(key));
           const t0 = performance.now();
           h.write(new Uint8Array([key]));
           await echoed;
           echo.push(performance.now() - t0);
         }
         const cleared = next(() => true);
         await h.write(new Uint8Array([21]));
         await cleared;
         const ping = [];
         for (let i = 0; i < keys; i++) {
           const t0 = performance.now();
           await bridge.invoke("health", { request: { note: "ping" } });
           ping.push(performance.now() - t0);
         }
         done({ echo, ping });
       } catch (e) {
         done({ error: String(e) });
       }
     })();`,
    keys,
  );
  if (figures.error) throw new Error(figures.error);

  // The page may stop answering under the flood; what it managed is kept.
  const cat = await runAsync(
    `const [catFile, catSize, done] = arguments;
     const bench = window.__kavoBench;
     const h = bench.handles[bench.handles.length - 1];
     let seen = 0;
     const t0 = performance.now();
     bench.onChunk = (id, bytes) => {
       if (id !== h.sessionId) return;
       seen += bytes.length;
       if (seen >= catSize) { bench.onChunk = null; done({ catMs: performance.now() - t0, catBytes: seen }); }
     };
     h.write(new TextEncoder().encode("cat '" + catFile + "'\\r")).catch((e) => done({ catError: String(e) }));`,
    catFile,
    catSize,
  ).catch((error) => ({ catError: error.message.slice(0, 200) }));
  console.log(JSON.stringify({ ...figures, ...cat }));

  await call(base, "DELETE", `${s}/window`).catch(() => undefined);
  await within(60_000, app.exited, "kavo to exit").catch(() => undefined);
  return 0;
}

let code = 1;
try {
  code = await main();
} catch (error) {
  console.error(`failed: ${error.stack ?? error}`);
  code = 1;
} finally {
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    const ended = await Promise.race([child.exited, sleep(5000).then(() => null)]);
    if (ended === null) {
      child.kill("SIGKILL");
      await child.exited;
    }
    if (code !== 0) console.error(child.output);
  }
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
}
process.exit(code);
