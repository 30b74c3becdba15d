// The web build in headless Chromium against `kavo --serve --new-code` on a
// loopback port with a temporary data folder and an agent on the fake CLI:
// the policy of the page, a wrong code refused and the right one paired, an
// agent's terminal driven from the page with the key bar's Ctrl-C, a ticket
// edited through a conflict, and the logout; no console error, no policy
// violation.
//
//   node serve_e2e.mjs <kavo> <fake agent program> <frontend folder>
//
// Exits 0 on success, 1 on failure, and 77 with its reason while something
// the journey needs is not there yet (the server's WebSocket, a command of
// the remote dispatcher, Chromium, the client's packages).
import { request } from "node:http";
import { dirname, join, resolve } from "node:path";
import { Processes, freePort, sleep, until, withFakeAgentClis } from "./webdriver.mjs";
import { Skip, chromiumPath, launchChromium, loadPuppeteer, requireWebBuild, skip } from "./browser_door.mjs";

const [kavo, fakeAgent, frontend] = process.argv.slice(2).map((arg) => resolve(arg));
const POLICY =
  "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; base-uri 'self'; frame-ancestors 'none'";

const failures = [];
const check = (condition, what) => {
  console.log(`${condition ? "ok" : "FAILED"}: ${what}`);
  if (!condition) failures.push(what);
};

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
  const env = withFakeAgentClis({ ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data") }, join(home, "bin"), fakeAgent);
  delete env.KAVO_WEB_ROOT;
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const server = processes.start(kavo, ["--serve", "--new-code", "--listen", `127.0.0.1:${port}`, "--app-data-dir", join(home, "app")], env, "kavo --serve");
  await until("the listener", () => /Kavo server listening on/.test(server.output) || server.exitCode !== null, 30_000);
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

  // A project with one agent on the fake CLI, made through the same door.
  const reference = await invoke("reference_profiles");
  const claude = reference.find((p) => /claude/i.test(p.name)) ?? skip("no Claude reference profile");
  await invoke("configure_profiles", { request: { profiles: [claude] } });
  const root = processes.folder("kavo-serve-project-");
  const project = await invoke("create_project", { request: { name: "Atelier", root } });
  await invoke("create_agent", { request: { projectId: project.id, name: "Ada", profileId: claude.id, initialContent: null } });

  const browser = await launchChromium(puppeteer);
  const consoleErrors = [];
  try {
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(() => {
      document.addEventListener("securitypolicyviolation", (e) => console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`));
    });
    page.on("console", (m) => {
      if (m.type() === "error" && !/^Failed to load resource: /.test(m.text())) consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => consoleErrors.push(String(e)));
    await page.setViewport({ width: 420, height: 900 });
    const text = (t, timeout = 15_000) => page.waitForFunction((s) => document.body.textContent?.includes(s), { timeout }, t);
    const click = async (label) => {
      const selector = `xpath/.//button[normalize-space()='${label}']`;
      await page.waitForSelector(selector, { timeout: 15_000 });
      await page.click(selector);
    };
    const codeField = "xpath/.//label[normalize-space()=\"Code d'appairage\"]/following::input[1]";

    const response = await page.goto(origin + "/", { waitUntil: "load" });
    check(response.headers()["content-security-policy"] === POLICY, "index.html comes with the page policy");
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
    await page.waitForSelector("[data-testid=web-workspace]", { timeout: 15_000 });

    await click(`Atelier${root}`);
    await text("Panneaux : Travail");
    await click("Ouvrir");
    const rows = () => page.$eval("[data-testid=web-agent-cell] .xterm-rows", (e) => e.textContent ?? "");
    await until("the fake agent's banner", async () => (await rows()).includes("fake-agent: ready"), 30_000);
    await page.click("[data-testid=web-agent-cell] .xterm");
    await page.keyboard.type("first line");
    await page.keyboard.press("Enter");
    await until("the echo of the typed line", async () => (await rows()).split("first line").length > 2, 15_000);
    await page.click("[aria-label='Ctrl-C (interrompre)']");
    await until("the session's end after Ctrl-C", async () => (await rows()).includes("session terminée"), 15_000);
    check(true, "typed keys, then the key bar's Ctrl-C, reach the agent in order");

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
    await text("Ce ticket a été modifié ailleurs et rechargé. Réappliquez votre modification.");
    await click("Enregistrer");
    await until("the edit saved after the conflict", async () => {
      const t = await invoke("ticket_read", { request: { projectId: project.id, ref: "#1", includeCarnet: false } });
      return t.title === "Export CSV v2" && t.description === "changed elsewhere";
    });
    check(true, "a ticket is created, then edited through a conflict");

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
