// The door of `kavo --serve --new-code` in headless Chromium, on the steps
// that need no workspace command: the web build's page loads with no error
// or policy violation, pairs from its own form, never sees its session
// cookie, reads /api/devices, and a page of another loopback port posting
// to /api/invoke is refused; then a shell opened over the page's socket
// answers `echo kavo-$((6*7))` with kavo-42.
//
//   node serve_door_e2e.mjs <kavo> <frontend folder>
//
// Exits 0 on success, 1 on failure (the web build missing beside kavo
// included), 77 with its reason when Chromium or the client's packages are
// missing.
import { dirname, join, resolve } from "node:path";
import { BOUND, Processes, freePort, sleep, until } from "./webdriver.mjs";
import {
  Skip,
  launchChromium,
  loadPuppeteer,
  chromiumPath,
  openTerminalFromPage,
  pageTerminalOutput,
  pairFromPage,
  pairedDoorChecks,
  requireWebBuild,
  typeInPageTerminal,
  watchedPage,
} from "./browser_door.mjs";

const [kavo, frontend] = process.argv.slice(2).map((arg) => resolve(arg));
const DEVICE = "Chromium de recette";

const failures = [];
const check = (condition, what) => {
  console.log(`${condition ? "ok" : "FAILED"}: ${what}`);
  if (!condition) failures.push(what);
  return condition;
};

async function journey(processes) {
  const puppeteer = loadPuppeteer(frontend);
  chromiumPath();
  requireWebBuild(dirname(kavo), frontend);

  const home = processes.folder("kavo-serve-door-");
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), SHELL: "/bin/sh" };
  delete env.KAVO_WEB_ROOT;
  delete env.ENV;
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const server = processes.start(kavo, ["--serve", "--new-code", "--listen", `127.0.0.1:${port}`, "--app-data-dir", join(home, "app")], env, "kavo --serve");
  await until("the listener", () => /Kavo server listening on/.test(server.output) || server.exitCode !== null, BOUND.start);
  if (server.exitCode !== null) throw new Error(`kavo --serve ended with ${server.exitCode}`);
  const code = server.output.match(/Kavo pairing code: (\S+)/)?.[1];
  if (!code) throw new Error("kavo --serve --new-code printed no pairing code");

  const browser = await launchChromium(puppeteer);
  try {
    const { page, errors } = await watchedPage(browser);
    await page.setViewport({ width: 420, height: 900 });
    await pairFromPage(page, origin, code, DEVICE);
    check(true, "the page pairs with the printed code through its form");
    await pairedDoorChecks({ browser, page, origin, deviceName: DEVICE, check, serverOutput: () => server.output });

    const opened = await openTerminalFromPage(page, home);
    if (!check(Boolean(opened.session), `a shell opens over the page's socket (${JSON.stringify(opened.errors)})`)) return;
    await typeInPageTerminal(page, "echo kavo-$((6*7))\r");
    const shown = await until("kavo-42 in the output", async () => (await pageTerminalOutput(page)).includes("kavo-42")).catch(() => false);
    check(shown, `echo kavo-$((6*7)) shows kavo-42 (${JSON.stringify((await pageTerminalOutput(page)).slice(-200))})`);
    check(errors.length === 0, `no page error or policy violation (${JSON.stringify(errors)})`);
  } finally {
    await browser.close();
  }
}

const processes = new Processes();
let exit = 1;
try {
  await journey(processes);
  exit = failures.length === 0 ? 0 : 1;
} catch (error) {
  if (error instanceof Skip) {
    console.log(`skipped: ${error.message}`);
    exit = 77;
  } else console.log(`FAILED: ${error.stack ?? error}`);
} finally {
  await processes.end(exit === 1 ? (child) => console.log(`--- ${child.name}\n${child.output.slice(-20000)}`) : null);
  await sleep(0);
  process.exit(exit);
}
