// How long `make run` takes with nothing changed, from the command to the
// window's first rendered page, beside starting the built `kavo` directly;
// both under one Xvfb, in turns, each with fresh HOME and XDG folders, the
// page watched through WebKitWebDriver (`--automation`).
//   node bench/run_time.mjs [rounds] [kavo]     (default: 5, build/run/desktop/kavo)
// Run `make run` once first, so that there is nothing left to build.
import { spawn } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Processes, WebDriver, freePort, kavoEnv, sleep, until } from "../desktop/e2e/webdriver.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const rounds = Number(process.argv[2] ?? 5);
const kavo = resolve(process.argv[3] ?? join(root, "build/run/desktop/kavo"));
const processes = new Processes();

// Milliseconds from the start of `cmd` to a page whose #root has content.
async function firstPage(cmd, args, env) {
  const inspector = await freePort();
  const driverPort = await freePort();
  const driver = processes.start("WebKitWebDriver", [`--port=${driverPort}`, `--target=127.0.0.1:${inspector}`], env);
  const wd = new WebDriver(`http://127.0.0.1:${driverPort}`);
  await until("the driver", () => fetch(`http://127.0.0.1:${driverPort}/status`).then((r) => r.ok));
  const start = performance.now();
  // Its own process group: `make` and the kavo it starts end together.
  const app = spawn(cmd, args, {
    cwd: root,
    env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  let output = "";
  app.stderr.on("data", (d) => (output += d));
  const exited = new Promise((r) => app.on("exit", r));
  try {
    const session = await until(
      "a session",
      async () =>
        (await wd.call("POST", "/session", {
          capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: kavo, args: ["--automation"] } } },
        }, 2000)).sessionId,
      120_000,
    );
    await until(
      "the first page",
      async () =>
        (await wd.call("POST", `/session/${session}/execute/sync`, {
          script: "return document.getElementById('root')?.childElementCount ?? 0",
          args: [],
        })) > 0,
      120_000,
    );
    return performance.now() - start;
  } catch (error) {
    throw new Error(`${error.message}\n${output.slice(-2000)}`);
  } finally {
    process.kill(-app.pid, "SIGTERM");
    await Promise.race([exited, sleep(20_000)]);
    driver.kill("SIGTERM");
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const fbdir = processes.folder("kavo-run-time-screen-");
  const display = await processes.startXvfb(fbdir);
  const times = { "make run": [], kavo: [] };
  for (let i = 0; i < rounds; i++) {
    for (const [name, cmd, args] of [
      ["make run", "make", ["-s", "run", "ARGS=--automation"]],
      ["kavo", kavo, ["--automation"]],
    ]) {
      const env = kavoEnv(display, processes.folder("kavo-run-time-"));
      times[name].push(await firstPage(cmd, args, env));
    }
  }
  for (const [name, xs] of Object.entries(times))
    console.log(`${name.padEnd(8)} median ${(median(xs) / 1000).toFixed(2)} s  (${xs.map((x) => (x / 1000).toFixed(2)).join(", ")})`);
  console.log(`make run adds ${((median(times["make run"]) - median(times.kavo)) / 1000).toFixed(2)} s`);
} finally {
  await processes.end(null);
}
