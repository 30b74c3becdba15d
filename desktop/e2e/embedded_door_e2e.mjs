// The embedded server of the real window, in headless Chromium: kavo under
// Xvfb with automation on (the desktop's core and server controller), its
// server started on a loopback port through the window's own commands, and
// Chromium on the served port. The page pairs from its form with the code
// the window issued, keeps its cookie from scripts, reads /api/devices, a
// page of another loopback port is refused; a shell opened over the page's
// socket shows kavo-42; the window revokes the device: the page's socket
// closes and a new one is refused, as is the API.
//
//   node embedded_door_e2e.mjs <kavo> <frontend folder> <screenshot folder>
//
// Exits 0 on success, 1 on failure (the web build missing beside kavo
// included), 77 when no X server can be started or Chromium or the client's
// packages are missing.
import { dirname, resolve } from "node:path";
import { BOUND, freePort, openPage, runInWindow, shellEnv, skipFirstRun, startKavo, until } from "./webdriver.mjs";
import {
  Skip,
  chromiumPath,
  launchChromium,
  loadPuppeteer,
  openTerminalFromPage,
  pageReconnects,
  pageSocketClosed,
  pageTerminalOutput,
  pairFromPage,
  pairedDoorChecks,
  requireWebBuild,
  typeInPageTerminal,
  watchedPage,
} from "./browser_door.mjs";

const [kavo, frontend, shots] = process.argv.slice(2).map((arg) => resolve(arg));
const DEVICE = "Chromium de recette";

await runInWindow({ prefix: "embedded-door", shots }, async ({ processes, display, home, check, screenshot }) => {
  let puppeteer;
  try {
    puppeteer = loadPuppeteer(frontend);
    chromiumPath();
    requireWebBuild(dirname(kavo), frontend);
  } catch (error) {
    if (!(error instanceof Skip)) throw error;
    console.log(`skipped: ${error.message}`);
    return 77;
  }
  const env = shellEnv(display, home);
  delete env.KAVO_WEB_ROOT;
  skipFirstRun(env);
  const { wd, app } = await startKavo(processes, kavo, env);
  const window = await openPage(wd, kavo);
  const invoke = async (command, args = {}) => {
    const answer = await window.invoke(command, args);
    if (answer.err) throw new Error(`${command}: ${JSON.stringify(answer.err)}`);
    return answer.ok;
  };

  const port = await freePort();
  await invoke("save_server_exposure_settings", { settings: { mode: "localOnly", autoStart: false, port } });
  await invoke("embedded_server_start");
  const status = await until("the window's server to run", async () => {
    const s = await invoke("embedded_server_status");
    return s.state === "running" || s.state === "failed" ? s : null;
  }, BOUND.start);
  if (!check(status.state === "running", `the window's server runs (${JSON.stringify(status)})`)) return;
  const origin = `http://127.0.0.1:${port}`;
  const issued = await invoke("create_pairing_code");
  const code = issued.code ?? issued;

  const browser = await launchChromium(puppeteer);
  try {
    const { page, errors } = await watchedPage(browser);
    await page.setViewport({ width: 420, height: 900 });
    await pairFromPage(page, origin, code, DEVICE);
    check(true, "the page pairs with the window's code through its form");
    await screenshot("paired");
    await pairedDoorChecks({ browser, page, origin, deviceName: DEVICE, check, serverOutput: () => app.output });

    const opened = await openTerminalFromPage(page, home);
    if (!check(Boolean(opened.session), `a shell opens over the page's socket (${JSON.stringify(opened.errors)})`)) return;
    await typeInPageTerminal(page, "echo kavo-$((6*7))\r");
    const shown = await until("kavo-42 in the output", async () => (await pageTerminalOutput(page)).includes("kavo-42")).catch(() => false);
    check(shown, `echo kavo-$((6*7)) shows kavo-42 (${JSON.stringify((await pageTerminalOutput(page)).slice(-200))})`);

    // The host's side: the device as the window lists it, then revoked.
    const listed = (await invoke("list_devices")).devices;
    const device = listed.find((d) => d.name === DEVICE);
    if (!check(Boolean(device), `the window lists the paired device (${JSON.stringify(listed)})`)) return;
    const before = await page.evaluate(() => performance.now());
    await invoke("revoke_device", { request: { deviceId: device.deviceId } });
    const closed = await until("the page's socket to close", () => pageSocketClosed(page)).catch(() => null);
    check(closed !== null, `the revoked device's socket closes (code ${closed?.code}, ${closed ? Math.round(closed.at - before) : "-"} ms after the revoke was asked)`);
    const again = await pageReconnects(page);
    check(again !== "open", `a new socket from the page is refused (${again})`);
    const api = await page.evaluate(() => fetch("/api/devices").then((r) => r.status));
    check(api === 401, `the API answers 401 to the revoked device (${api})`);
    // A refused upgrade is the browser's own console error, not the page's.
    const own = errors.filter((e) => !/WebSocket connection to .* failed/.test(e));
    check(own.length === 0, `no page error or policy violation (${JSON.stringify(own)}; the browser's own: ${JSON.stringify(errors.length - own.length)} refused upgrade)`);
  } finally {
    await browser.close();
  }
});
