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
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Page, Processes, kavoEnv, startKavo, until, within } from "../desktop/e2e/webdriver.mjs";

const [kavo, keysText, catFile, catSizeText] = process.argv.slice(2);
const keys = Number(keysText);
const catSize = Number(catSizeText);
const processes = new Processes();

async function main() {
  const fbdir = processes.folder("kavo-echo-screen-");
  let display;
  try {
    display = await processes.startXvfb(fbdir);
  } catch (error) {
    console.error(`no X server: ${error.message}`);
    return 77;
  }
  const home = processes.folder("kavo-echo-");
  const env = { ...kavoEnv(display, home), SHELL: "/bin/sh" };
  delete env.ENV;
  // Past the first run: a profile document, even an empty one, says so.
  const dataDir = join(env.XDG_DATA_HOME, "app.kavo.ide");
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, "profiles.json"), '{"version":1,"profiles":[]}\n');

  const { app, wd } = await startKavo(processes, kavo, env);
  const session = await wd.openSession(kavo);
  const page = new Page(wd, session.sessionId);
  const s = `/session/${session.sessionId}`;
  const call = (method, path, body, ms) => wd.call(method, path, body, ms);
  await call("POST", `${s}/timeouts`, { script: 240_000 });
  const run = (script, ...args) => page.run(script, ...args);
  const runAsync = (script, ...args) => page.runAsync(script, args, 250_000);
  await until("the client to render", () => run("return document.getElementById('root')?.childElementCount ?? 0"));

  // Before any terminal opens, so that the cell's handle is seen binding.
  await run(`window.__kavoBench = { handles: [], onChunk: null };
    window.__KAVO_TERMINAL_PROBE__ = {
      bound: (h) => window.__kavoBench.handles.push(h),
      written: (id, bytes) => window.__kavoBench.onChunk?.(id, bytes),
    };
    return null;`);
  await page.type("//input[@aria-label='project name']", "Echo");
  await page.type("//input[@aria-label='project root']", join(home, "echo"));
  await page.click("//button[@type='submit' and normalize-space(.)='Create project']");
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

  await call("DELETE", `${s}/window`).catch(() => undefined);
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
  await processes.end(code === 0 ? null : (child) => console.error(child.output));
}
process.exit(code);
