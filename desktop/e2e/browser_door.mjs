// What the browser journeys against the remote-access server share: Debian's
// Chromium driven through the client's puppeteer-core (never a downloaded
// browser), a page watched for errors and policy violations, and the steps
// a browser takes through the door whichever host serves it: pairing from
// the web build's page, the session kept from scripts, an API GET, a page of
// another loopback port refused, and a terminal driven over the socket.
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { join } from "node:path";
import { BOUND, until } from "./webdriver.mjs";
import { firstVisit } from "../../frontend/e2e/visit.mjs";

export class Skip extends Error {}
export const skip = (reason) => {
  throw new Skip(reason);
};

export function loadPuppeteer(frontend) {
  try {
    return createRequire(join(frontend, "package.json"))("puppeteer-core");
  } catch {
    return skip("puppeteer-core is not installed: run npm ci in frontend/");
  }
}

export const chromiumPath = () =>
  [process.env.CHROMIUM_PATH, "/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => p && existsSync(p)) ??
  skip("Chromium not found: install Debian's chromium or set CHROMIUM_PATH");

export function launchChromium(puppeteer) {
  const args = ["--disable-gpu", "--disable-dev-shm-usage", "--no-first-run"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
}

// The web build must be the copy beside kavo: that is what it serves. Every
// build of kavo (`make run`, `make test`) lays it there, so its absence is a
// failure, not a reason to skip.
export function requireWebBuild(kavoDir, frontend) {
  const copy = join(kavoDir, "web", "index.html");
  if (existsSync(copy)) {
    if (!readFileSync(copy, "utf8").includes('<meta name="kavo-build" content="web">'))
      throw new Error(`${copy} is not the web build of the client`);
    return;
  }
  if (existsSync(join(frontend, "dist-web", "index.html"))) throw new Error("the web build was not copied as web/ beside kavo");
  throw new Error("the web build is missing beside kavo: make run and make test build it (make frontend-dist-web)");
}

// A new page whose console errors, uncaught errors and policy violations
// land in the returned list. A failed load is the server's refusal, which
// the steps check themselves.
export async function watchedPage(browser) {
  const page = await browser.newPage();
  const errors = [];
  await page.evaluateOnNewDocument(() => {
    document.addEventListener("securitypolicyviolation", (e) => console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`));
  });
  page.on("console", (m) => {
    if (m.type() === "error" && !/^Failed to load resource: /.test(m.text())) errors.push(m.text());
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  return { page, errors };
}

// Pairs through the page's own form, as a person types the code; answers
// once the workspace shows.
export async function pairFromPage(page, origin, code, deviceName) {
  await firstVisit(page, origin + "/");
  const field = (label) => `xpath/.//label[normalize-space()=${JSON.stringify(label)}]/following::input[1]`;
  await page.waitForSelector(field("Code d'appairage"), { timeout: BOUND.shown });
  await page.type(field("Code d'appairage"), code);
  const name = await page.$(field("Nom de cet appareil"));
  if (name) {
    await name.click({ count: 3 });
    await name.type(deviceName);
  }
  await page.click("xpath/.//button[normalize-space()='Appairer']");
  await page.waitForSelector("[data-testid=web-workspace]", { timeout: BOUND.shown });
}

// What a paired page can and cannot see: scripts never read the session
// cookie, the same-origin GET of the devices answers and names this device,
// and a page of another loopback port that posts to /api/invoke (a simple
// request, so the browser sends it with the cookie of this site) gets 403.
// `serverOutput()` answers what the server printed so far.
export async function pairedDoorChecks({ browser, page, origin, deviceName, check, serverOutput }) {
  const cookie = await page.evaluate(() => document.cookie);
  check(!/kavo_session/.test(cookie), `document.cookie lacks the session (${JSON.stringify(cookie)})`);
  const devices = await page.evaluate(async () => {
    const r = await fetch("/api/devices");
    return { status: r.status, body: await r.text() };
  });
  check(devices.status === 200 && devices.body.includes(deviceName), `GET /api/devices answers from the page (${devices.status} ${devices.body.slice(0, 200)})`);

  const foreign = await foreignPage();
  try {
    const other = await browser.newPage();
    const answered = new Promise((resolve) =>
      other.on("response", (r) => {
        if (r.url().endsWith("/api/invoke")) resolve(r.status());
      }),
    );
    await firstVisit(other, foreign.origin + "/");
    await other.evaluate(
      (target) =>
        fetch(target + "/api/invoke", {
          method: "POST",
          mode: "no-cors",
          credentials: "include",
          headers: { "Content-Type": "text/plain" },
          body: JSON.stringify({ command: "health", args: {} }),
        }).catch(() => null),
      origin,
    );
    let timer;
    const status = await Promise.race([answered, new Promise((r) => (timer = setTimeout(() => r("no answer"), BOUND.shown)))]);
    clearTimeout(timer);
    check(status === 403, `a page of another loopback port posting to /api/invoke gets 403 (${status})`);
    const line = `origin rejected route=/api/invoke origin=${foreign.origin}`;
    const logged = await until("the refusal's line", () => serverOutput().includes(line)).catch(() => false);
    check(logged, `the server says so: ${line}`);
    await other.close();
  } finally {
    await foreign.close();
  }
}

// A page of its own on another loopback port.
function foreignPage() {
  return new Promise((resolve) => {
    const server = createServer((_req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
    });
    server.listen(0, "127.0.0.1", () =>
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        // The browser keeps its connections open; closing waits for none of them.
        close: () =>
          new Promise((r) => {
            server.close(r);
            server.closeAllConnections();
          }),
      }),
    );
  });
}

// Opens the page's own socket and a shell in `cwd` over it. The socket's
// decoded output, its close code and its error frames stay on `window`.
export async function openTerminalFromPage(page, cwd) {
  return page.evaluate(async (folder) => {
    const socket = new WebSocket(location.origin.replace(/^http/, "ws") + "/api/ws");
    const w = window;
    w.__door = { socket, output: "", closed: null, errors: [] };
    const decoder = new TextDecoder();
    socket.onclose = (e) => (w.__door.closed = { code: e.code, at: performance.now() });
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = () => reject(new Error("the socket did not open"));
    });
    const opened = new Promise((resolve) => {
      socket.onmessage = (event) => {
        const frame = JSON.parse(String(event.data));
        if (frame.kind === "terminal.output") {
          const bytes = Uint8Array.from(atob(frame.payload.bytesBase64), (c) => c.charCodeAt(0));
          w.__door.output += decoder.decode(bytes, { stream: true });
        } else if (frame.replyTo === "open-1" && frame.kind === "error") {
          w.__door.errors.push(frame.payload);
          resolve(null);
        } else if (frame.replyTo === "open-1") {
          // What the shell printed before the stream began comes first.
          for (const chunk of frame.payload.scrollback ?? [])
            w.__door.output += decoder.decode(Uint8Array.from(atob(chunk.bytesBase64), (c) => c.charCodeAt(0)), { stream: true });
          resolve(frame.payload.session.sessionId);
        } else if (frame.kind === "error") w.__door.errors.push(frame.payload);
      };
    });
    socket.send(JSON.stringify({ id: "open-1", kind: "terminal.open", payload: { cwd: folder, rows: 24, cols: 80, nodeId: null } }));
    const session = await opened;
    w.__door.session = session;
    return { session, errors: w.__door.errors };
  }, cwd);
}

// Types `text` into the page's terminal.
export function typeInPageTerminal(page, text) {
  return page.evaluate((t) => {
    const door = window.__door;
    const bytes = btoa(String.fromCharCode(...new TextEncoder().encode(t)));
    door.socket.send(JSON.stringify({ id: `input-${Date.now()}`, kind: "terminal.input", payload: { sessionId: door.session, bytesBase64: bytes } }));
  }, text);
}

export const pageTerminalOutput = (page) => page.evaluate(() => window.__door.output);
export const pageSocketClosed = (page) => page.evaluate(() => window.__door.closed);

// Whether a new socket from the page opens: "open", or how it ended.
export function pageReconnects(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const socket = new WebSocket(location.origin.replace(/^http/, "ws") + "/api/ws");
        socket.onopen = () => {
          socket.close();
          resolve("open");
        };
        socket.onclose = (e) => resolve(`closed ${e.code}`);
      }),
  );
}
