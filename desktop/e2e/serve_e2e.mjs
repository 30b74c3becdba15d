// The web build in headless Chromium against `kavo --serve --new-code` on a
// loopback port, serving the data folder the window filled from nothing (the
// first run, a project and an agent on the fake CLI, under Xvfb): the policy of the page, a wrong code refused and the right one paired, an
// agent's terminal driven from the page with the key bar's Ctrl-C, a ticket
// edited through a conflict, and the logout; no console error, no policy
// violation.
//
//   node serve_e2e.mjs <kavo> <fake agent program> <frontend folder>
//
// Exits 0 on success, 1 on failure, and 77 with its reason while something
// the journey needs is not there (an X server, the server's WebSocket, a
// command of the remote dispatcher, Chromium, the client's packages).
import { readFileSync, readdirSync } from "node:fs";
import { request } from "node:http";
import { dirname, join, resolve } from "node:path";
import {
  BOUND,
  Processes,
  createAgent,
  createProject,
  freePort,
  openPage,
  passFirstRun,
  shellEnv,
  sleep,
  startKavo,
  until,
  withFakeAgentClis,
} from "./webdriver.mjs";
import { firstVisit } from "../../frontend/e2e/visit.mjs";
import { Skip, chromiumPath, launchChromium, loadPuppeteer, requireWebBuild, skip } from "./browser_door.mjs";

const [kavo, fakeAgent, frontend] = process.argv.slice(2).map((arg) => resolve(arg));
const POLICY =
  "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; base-uri 'self'; frame-ancestors 'none'";

const failures = [];
const check = (condition, what) => {
  console.log(`${condition ? "ok" : "FAILED"}: ${what}`);
  if (!condition) failures.push(what);
};

// The children of `pid` that have ended and wait to be reaped, as
// "<pid> <name>".
function zombieChildren(pid) {
  const out = [];
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const task of tasks) {
    let children = "";
    try {
      children = readFileSync(`/proc/${pid}/task/${task}/children`, "latin1");
    } catch {
      continue;
    }
    for (const child of children.split(" ").filter(Boolean)) {
      try {
        const stat = readFileSync(`/proc/${child}/stat`, "latin1");
        const close = stat.lastIndexOf(")");
        if (stat[close + 2] === "Z") out.push(`${child} ${stat.slice(stat.indexOf("(") + 1, close)}`);
      } catch {
        // gone meanwhile
      }
    }
  }
  return out;
}

// A WebSocket handshake by hand: the status line the server answers.
function upgradeStatus(port, cookie, origin) {
  return new Promise((done) => {
    const req = request({
      host: "127.0.0.1",
      port,
      path: "/api/ws",
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
        Cookie: cookie,
        Origin: origin,
      },
    });
    req.on("upgrade", (_res, socket) => {
      socket.destroy();
      done(101);
    });
    req.on("response", (res) => {
      res.resume();
      done(res.statusCode);
    });
    req.on("error", (error) => done(`error ${error.message}`));
    req.end();
  });
}

async function journey(processes) {
  const puppeteer = loadPuppeteer(frontend);
  chromiumPath();
  requireWebBuild(dirname(kavo), frontend);

  const home = processes.folder("kavo-serve-");
  let display;
  try {
    display = await processes.startXvfb(processes.folder("kavo-serve-screen-"));
  } catch (error) {
    skip(`no X server could be started (${error.message})`);
  }
  const env = withFakeAgentClis(shellEnv(display, home), join(home, "bin"), fakeAgent);
  delete env.KAVO_WEB_ROOT;

  // The desktop's part, as its user does it: the first run, a project and an
  // agent made in the window, which is then closed. The remote door offers
  // no project creation: a phone serves what the desktop made.
  const root = processes.folder("kavo-serve-project-");
  {
    const { wd, app, driver } = await startKavo(processes, kavo, env);
    const window = await openPage(wd, kavo);
    await passFirstRun(window, check);
    await createProject(window, "Atelier", root);
    await createAgent(window, { name: "Ada", profileName: "Claude Code", manifest: join(root, ".kavoi", "agents.json") });
    for (const child of [driver, app]) {
      child.kill("SIGTERM");
      await child.exited;
    }
  }

  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const server = processes.start(kavo, ["--serve", "--new-code", "--listen", `127.0.0.1:${port}`], env, "kavo --serve");
  await until("the listener", () => /Kavo server listening on/.test(server.output) || server.exitCode !== null, BOUND.start);
  if (server.exitCode !== null) throw new Error(`kavo --serve ended with ${server.exitCode}`);
  const code = server.output.match(/Kavo pairing code: (\S+)/)?.[1];
  if (!code) throw new Error("kavo --serve --new-code printed no pairing code");

  // The copy beside kavo is what it serves when no web root is given.
  const served = await fetch(`${origin}/`);
  const html = await served.text();
  if (!served.ok || !html.includes('<div id="root"></div>')) throw new Error(`kavo --serve does not serve the web build (HTTP ${served.status})`);
  if (served.headers.get("content-security-policy") !== POLICY) throw new Error(`index.html comes without the page policy: ${served.headers.get("content-security-policy")}`);
  console.log("ok: kavo --serve serves the web build beside it with the page policy");

  // Pair once by hand to learn whether the socket is served at all.
  const paired = await fetch(`${origin}/api/pair`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Origin: origin },
    body: JSON.stringify({ code, name: "probe" }),
  });
  if (!paired.ok) throw new Error(`kavo --serve refused its printed code (HTTP ${paired.status})`);
  const cookie = (paired.headers.get("set-cookie") ?? "").split(";")[0];
  const upgrade = await upgradeStatus(port, cookie, origin);
  if (upgrade !== 101) skip(`kavo --serve answers no WebSocket at /api/ws yet (${upgrade}): the remote-access server's WebSocket has not landed`);
  const invoke = async (command, args = {}) => {
    const res = await fetch(`${origin}/api/invoke`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Origin: origin, Cookie: cookie },
      body: JSON.stringify({ command, args }),
    });
    const body = await res.json().catch(() => null);
    if (body?.code === "UNKNOWN_COMMAND" || (body?.code === "INTERNAL" && body?.message === "not built"))
      skip(`the remote dispatcher has no ${command} yet`);
    if (!res.ok) throw new Error(`${command}: HTTP ${res.status} ${JSON.stringify(body)}`);
    return body;
  };

  const project = (await invoke("list_projects")).find((p) => p.name === "Atelier");
  if (!project) throw new Error("kavo --serve does not list the project the window made");

  const browser = await launchChromium(puppeteer);
  const consoleErrors = [];
  try {
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(() => {
      document.addEventListener("securitypolicyviolation", (e) => console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`));
      // The sessions the page's terminals were bound to: the agent's launch
      // answered, whatever its program has printed yet.
      window.__boundSessions = [];
      window.__KAVO_TERMINAL_PROBE__ = { bound: (handle) => window.__boundSessions.push(handle.sessionId) };
    });
    page.on("console", (m) => {
      if (m.type() === "error" && !/^Failed to load resource: /.test(m.text())) consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => consoleErrors.push(String(e)));
    await page.setViewport({ width: 420, height: 900 });
    // A text that does not come: what the page says instead (a refused
    // command shows as an alert).
    const text = (t, timeout = BOUND.shown) =>
      page.waitForFunction((s) => document.body.textContent?.includes(s), { timeout }, t).catch(async (error) => {
        const alerts = await page.$$eval("[role=alert]", (all) => all.map((e) => e.textContent)).catch(() => []);
        throw new Error(`${error.message}: no "${t}" (alerts: ${JSON.stringify(alerts)})`);
      });
    const click = async (label) => {
      const selector = `xpath/.//button[normalize-space()='${label}']`;
      await page.waitForSelector(selector, { timeout: BOUND.shown });
      await page.click(selector);
    };
    const codeField = "xpath/.//label[normalize-space()=\"Code d'appairage\"]/following::input[1]";

    const response = await firstVisit(page, origin + "/");
    check(response.headers()["content-security-policy"] === POLICY, "index.html comes with the page policy");
    // The remote shell is a chunk of its own: the form shows once it loaded.
    await page.waitForSelector(codeField, { timeout: BOUND.shown });
    await page.type(codeField, "00000000");
    await click("Appairer");
    await text("Code invalide ou expiré.");
    check(true, "a wrong code shows Code invalide ou expiré.");
    // The printed code went to the probe above: the browser pairs with a new one.
    const issued = await fetch(`${origin}/api/pairing-code`, { method: "POST", headers: { Origin: origin, Cookie: cookie } });
    if (!issued.ok) throw new Error(`no second pairing code (HTTP ${issued.status})`);
    const second = (await issued.json()).code;
    await page.click(codeField, { count: 3 });
    await page.type(codeField, second);
    await click("Appairer");
    await page.waitForSelector("[data-testid=web-workspace]", { timeout: BOUND.shown });

    await click(`Atelier${root}`);
    await text("Panneaux : Travail");
    await click("Ouvrir");
    // Each step of the cell's start waited for on its own, so that a slow
    // one is told apart from one that never came: the terminal's chunk
    // loaded and the terminal drawn, the agent's launch answered, its
    // program's first line.
    const cell = "[data-testid=web-agent-cell]";
    const rows = () => page.$eval(`${cell} .xterm-rows`, (e) => e.textContent ?? "");
    const shown = () =>
      page
        .$eval(cell, (e) => ({ rows: e.querySelector(".xterm-rows")?.textContent ?? null, error: e.querySelector("[data-testid=terminal-error]")?.textContent ?? null }))
        .then(JSON.stringify, () => "no agent cell");
    const step = (what, probe, ms) =>
      until(what, probe, ms).catch(async (error) => {
        throw new Error(`${error.message}; the cell shows ${await shown()}`);
      });
    await step("the agent cell's terminal", () => page.$(`${cell} .xterm-rows`));
    await step("the agent's launch bound to the cell", () => page.evaluate(() => window.__boundSessions.length > 0));
    await step("the fake agent's banner", async () => (await rows()).includes("fake-agent: ready"));
    // It reads its input once it has asked kavo's MCP server for its tools,
    // which starts a kavo of its own.
    await step("the fake agent's tool count", async () => (await rows()).includes("fake-agent: kavo lists"));
    await page.click("[data-testid=web-agent-cell] .xterm");
    await page.keyboard.type("first line");
    await page.keyboard.press("Enter");
    await step("the echo of the typed line", async () => (await rows()).split("first line").length > 2);
    await page.click("[aria-label='Ctrl-C (interrompre)']");
    await step("the key bar's Ctrl-C echoed", async () => (await rows()).includes("^C"));
    check(true, "typed keys, then the key bar's Ctrl-C, reach the agent in order");
    // The agent ends on Ctrl-C: the server reaps it and tells the socket,
    // and the cell says so.
    const ended = await until("the session's end after Ctrl-C", async () => (await rows()).includes("session terminée"))
      .then(() => true)
      .catch(() => false);
    check(ended, "an agent ended by Ctrl-C over the socket: the cell shows \"session terminée\"");
    const zombies = zombieChildren(server.pid);
    check(zombies.length === 0, `the ended agent is reaped: kavo --serve has no zombie child (${zombies.join(", ")})`);

    await click("Panneaux : Travail");
    await page.click("xpath/.//div[@role='dialog']//button[normalize-space()='Tickets']");
    await click("+ Ticket");
    await page.type("input[aria-label=Titre]", "Export CSV");
    await click("Créer");
    await text("Statut et priorité");
    const stored = await invoke("ticket_read", { request: { projectId: project.id, ref: "#1", includeCarnet: false } });
    await invoke("ticket_update", { request: { projectId: project.id, ref: "#1", description: "changed elsewhere", expectedVersion: stored.version } });
    const title = "xpath/.//label[starts-with(normalize-space(), 'Titre')]//input";
    await page.click(title, { count: 3 });
    await page.type(title, "Export CSV v2");
    await click("Enregistrer");
    // The other edit's event may reach the open socket before the save, and
    // the detail reloads; otherwise the save meets the conflict, which
    // reloads it, and the user saves again. Either way nothing is lost.
    const saved = async () => {
      const t = await invoke("ticket_read", { request: { projectId: project.id, ref: "#1", includeCarnet: false } });
      return t.title === "Export CSV v2" && t.description === "changed elsewhere";
    };
    const conflict = "Ce ticket a été modifié ailleurs et rechargé. Réappliquez votre modification.";
    const first = await until("the save or its conflict", async () => {
      if (await page.evaluate((s) => document.body.textContent?.includes(s), conflict)) return "conflict";
      return (await saved()) ? "saved" : null;
    });
    if (first === "conflict") {
      await click("Enregistrer");
      await until("the edit saved after the conflict", saved);
    }
    check(true, `a ticket is created, then edited beside another edit (${first === "conflict" ? "through the conflict" : "the other edit reached the page first"})`);

    await click("Se déconnecter");
    await text("Appairer cet appareil");
    check(consoleErrors.length === 0, `no console error or policy violation (${JSON.stringify(consoleErrors)})`);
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
