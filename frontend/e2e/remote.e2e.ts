// The web build in Chromium against the loopback stand-in: pairing, an agent
// terminal over the socket through a dropped connection, a ticket edited
// through a conflict, and the logout. No console error, no policy violation.
// Then the client's terminals against the real server: a dropped socket and
// a large paste.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect } from "vitest";
import type { Browser, Page } from "puppeteer-core";
import { WebSocket } from "ws";
import type { GatewaySet } from "../src/gateways/gateways";
import { createRemoteGateways, disconnectPageSocketClient, pageSocketClient } from "../src/transport/remote/remoteGateways";
import type { SocketLike } from "../src/transport/remote/socketClient";
import { launchChromium } from "./browser";
import { startStandIn, type StandIn } from "./remoteStandIn";
import { BOUND, elementShown, firstVisit, holds, stepsOnOnePage, terminalShows, textShown, until as waitUntil } from "./waits";

const distWeb = fileURLToPath(new URL("../dist-web", import.meta.url));
const P = "p1";

let standIn: StandIn;
let browser: Browser;
let page: Page;
const consoleErrors: string[] = [];
const pageErrors: string[] = [];

// The browser logs each failed request and refused socket itself; failed
// requests are checked one by one below, and the dropped server refuses the
// socket for a while on purpose.
const EXPECTED_NETWORK = [/^Failed to load resource: /, /^WebSocket connection to .* failed/];
const failedRequests: string[] = [];

const CELL = "[data-testid=web-agent-cell]";
const waitForText = (text: string) => textShown(page, text);
const terminalText = () => page.$eval("[data-testid=web-agent-cell] .xterm-rows", (rows) => rows.textContent ?? "");
const waitForTerminal = (text: string) => terminalShows(page, CELL, text);
async function clickButton(label: string) {
  const selector = `xpath/.//button[normalize-space()='${label}']`;
  await elementShown(page, selector);
  await page.click(selector);
}
const until = (check: () => boolean) => waitUntil(String(check), check, () => JSON.stringify(standIn.backend.terminals.map((t) => t.writtenText)));

describe("the web client against the stand-in server", () => {
  const it = stepsOnOnePage();

  beforeAll(async () => {
    standIn = await startStandIn(distWeb);
    const b = standIn.backend;
    b.firstRun = false;
    b.projects = [{ id: P, name: "Atelier", root: "/srv/atelier", remote: false, createdAt: "" }];
    b.agents.set(P, [{ id: "a1", name: "Ada", contextPath: "", profileId: "p", synchronized: false, skills: [] }]);
    b.workStates.set(P, {
      agents: [{ agentId: "a1", name: "Ada", profileId: "p", busy: { state: "idle" }, tickets: [], inbox: [], inboxDepth: 0, backgroundTasks: [] }],
      conversations: [],
    });
    browser = await launchChromium();
    page = await browser.newPage();
    await page.evaluateOnNewDocument(() => {
      document.addEventListener("securitypolicyviolation", (e) => console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`));
    });
    page.on("console", (m) => {
      if (m.type() === "error" && !EXPECTED_NETWORK.some((re) => re.test(m.text()))) consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    page.on("response", (r) => {
      const path = new URL(r.url()).pathname;
      if (r.status() >= 400 && path !== "/favicon.ico") failedRequests.push(`${r.status()} ${path} ${r.request().postData() ?? ""}`);
    });
    await page.setViewport({ width: 420, height: 900 });
  }, BOUND.test);

  afterAll(async () => {
    await browser?.close();
    await standIn?.close();
  });

  it("is served with the page policy and refuses a wrong code", async () => {
    const response = await firstVisit(page, standIn.origin + "/");
    expect(response!.headers()["content-security-policy"]).toBe(
      "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; base-uri 'self'; frame-ancestors 'none'",
    );
    expect(await page.evaluate(() => window.__KAVO_TRANSPORT__)).toBe("http");
    await waitForText("Appairer cet appareil");
    await page.type("xpath/.//label[normalize-space()=\"Code d'appairage\"]/following::input[1]", "00-00-00-00");
    await clickButton("Appairer");
    await elementShown(page, "[data-testid=pairing-error]");
    expect(await page.$eval("[data-testid=pairing-error]", (e) => e.textContent)).toBe("Code invalide ou expiré.");
  });

  it("pairs with the right code and opens the project in Travail", async () => {
    const field = "xpath/.//label[normalize-space()=\"Code d'appairage\"]/following::input[1]";
    await page.click(field, { count: 3 });
    await page.type(field, "ab12-cd34");
    await clickButton("Appairer");
    await elementShown(page, "[data-testid=web-workspace]");
    expect(standIn.liveSessions()).toBe(1);
    await clickButton("Atelier/srv/atelier");
    await waitForText("Panneaux : Travail");
    await elementShown(page, "[data-testid=web-workstate]");
  });

  it("drives the agent's terminal: keys and Ctrl-C reach the session in order, output shows", async () => {
    await clickButton("Ouvrir");
    await elementShown(page, "[data-testid=web-agent-cell] .xterm");
    await until(() => standIn.backend.terminals.length === 1);
    const session = standIn.backend.terminal();
    expect(session.agentId).toBe("a1");
    await holds(page, () => !document.querySelector("[data-testid=terminal-key-bar] button")?.hasAttribute("disabled"));
    await page.click("[data-testid=web-agent-cell] .xterm");
    await page.keyboard.type("echo hi");
    await page.click("[aria-label='Ctrl-C (interrompre)']");
    await page.keyboard.type("x");
    await until(() => session.writtenText === "echo hi\x03x");
    expect(await page.evaluate(() => document.activeElement?.classList.contains("xterm-helper-textarea"))).toBe(true);
    session.push("agent says hello\r\n");
    await waitForTerminal("agent says hello");
  });

  it("shows the banner when the socket drops, then reconnects with the missed output once", async () => {
    const session = standIn.backend.terminal();
    standIn.refuseSockets = true;
    standIn.dropSockets();
    await elementShown(page, "[data-testid=web-reconnect-banner]");
    await waitForTerminal("déconnecté — reconnexion…");
    session.push("missed while away\r\n");
    standIn.refuseSockets = false;
    await waitForTerminal("reconnecté");
    await waitForTerminal("missed while away");
    await elementShown(page, "[data-testid=web-reconnect-banner]", { hidden: true });
    expect((await terminalText()).split("missed while away").length - 1).toBe(1);
    expect((await terminalText()).split("agent says hello").length - 1).toBe(1);
  });

  it("creates a ticket, then edits it through a conflict", async () => {
    await clickButton("Panneaux : Travail");
    await page.click("xpath/.//div[@role='dialog']//button[normalize-space()='Tickets']");
    await waitForText("Aucun ticket dans ce projet.");
    await clickButton("+ Ticket");
    await page.type("input[aria-label=Titre]", "Export CSV");
    await clickButton("Créer");
    await clickButton("← Tickets");
    await elementShown(page, "[data-testid=web-ticket-list]");
    await page.click("xpath/.//button[starts-with(@aria-label, '#1, Export CSV')]");
    await waitForText("Statut et priorité");
    const t = standIn.backend.ticketsOf(P).tickets.get("#1")!;
    Object.assign(t, { description: "changed elsewhere", version: t.version + 1 });
    const title = "xpath/.//label[starts-with(normalize-space(), 'Titre')]//input";
    await page.click(title, { count: 3 });
    await page.type(title, "Export CSV v2");
    await clickButton("Enregistrer");
    await waitForText("Ce ticket a été modifié ailleurs et rechargé. Réappliquez votre modification.");
    expect(await page.$eval("xpath/.//label[starts-with(normalize-space(), 'Titre')]//input", (e) => (e as HTMLInputElement).value)).toBe("Export CSV v2");
    await waitForText("changed elsewhere");
    await clickButton("Enregistrer");
    await until(() => standIn.backend.ticketsOf(P).tickets.get("#1")!.title === "Export CSV v2");
    expect(standIn.backend.ticketsOf(P).tickets.get("#1")!.description).toBe("changed elsewhere");
  });

  it("logs out back to the pairing screen, ending the session, with no console error or policy violation", async () => {
    await clickButton("Se déconnecter");
    await waitForText("Appairer cet appareil");
    expect(standIn.liveSessions()).toBe(0);
    // The old cookie opens nothing any more.
    const after = await page.evaluate(() =>
      fetch("/api/invoke", { method: "POST", headers: { "Content-Type": "application/json" }, body: '{"command":"list_projects","args":{}}' }).then((r) => r.status),
    );
    expect(after).toBe(401);
    expect(consoleErrors).toEqual([]);
    // The browser tells of a response after the page has it.
    await until(() => failedRequests.some((r) => r.includes('"command":"list_projects"'))).catch(() => {});
    expect(failedRequests.map((r) => r.replace(/"name":"[^"]*"/, '"name":…'))).toEqual([
      '401 /api/pair {"code":"00000000","name":…}',
      '400 /api/invoke {"command":"ticket_update","args":{"request":{"projectId":"p1","ref":"#1","title":"Export CSV v2","description":"","expectedVersion":1}}}',
      '401 /api/invoke {"command":"list_projects","args":{}}',
    ]);
    expect(pageErrors).toEqual([]);
  });
});

// The client's own gateways and socket client against the real server, over
// a socket that carries the paired session's cookie as the page's would. Run
// by the C++ test build, which names the executable; skipped without it.
const KAVO_EXE = process.env.KAVO_EXE;

describe.skipIf(!KAVO_EXE)("the web client's terminals against the real kavo --serve", () => {
  const it = stepsOnOnePage();
  let server: ChildProcess;
  let dir: string;
  let gateways: GatewaySet;
  const sockets: WebSocket[] = [];
  let reconnected = 0;

  beforeAll(async () => {
    dir = await mkdtemp(join(tmpdir(), "kavo-remote-"));
    for (const sub of ["home", "run", "tmp", "work"]) await mkdir(join(dir, sub), { recursive: true });
    server = spawn(KAVO_EXE!, ["--serve", "--listen", "127.0.0.1:0", "--web-root", distWeb, "--app-data-dir", join(dir, "data"), "--new-code"], {
      env: { ...process.env, HOME: join(dir, "home"), XDG_RUNTIME_DIR: join(dir, "run"), TMPDIR: join(dir, "tmp") },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let lines = "";
    await new Promise<void>((resolve, reject) => {
      server.stderr!.on("data", (chunk: Buffer) => {
        lines += chunk.toString();
        if (/Kavo server listening on \S+\n/.test(lines)) resolve();
      });
      server.on("exit", (code) => reject(new Error(`kavo --serve ended (${code}): ${lines}`)));
    });
    const address = /Kavo server listening on (\S+)\n/.exec(lines)![1]!;
    const code = /Kavo pairing code: (\S+)\n/.exec(lines)![1]!;
    const origin = `http://${address}`;
    const paired = await fetch(origin + "/api/pair", {
      method: "POST",
      headers: { "Content-Type": "application/json", Origin: origin },
      body: JSON.stringify({ code, name: "e2e" }),
    });
    expect(paired.status).toBeLessThan(300);
    const cookie = paired.headers.get("set-cookie")!.split(";")[0]!;
    const headers = { Cookie: cookie, Origin: origin };
    gateways = createRemoteGateways({
      baseUrl: origin,
      fetch: (input, init) => fetch(input, { ...init, headers: { ...(init?.headers as Record<string, string>), ...headers } }),
      socket: {
        socketFactory: (url) => {
          const socket = new WebSocket(url, { headers });
          sockets.push(socket);
          return socket as unknown as SocketLike;
        },
      },
    });
    pageSocketClient()!.onConnectionStateChange((state) => {
      if (state === "connected") reconnected += 1;
    });
  }, BOUND.test);

  afterAll(async () => {
    disconnectPageSocketClient();
    if (server && server.exitCode === null) {
      const ended = new Promise((resolve) => server.once("exit", resolve));
      server.kill("SIGTERM");
      await ended;
    }
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  // What the terminal shows: all it was sent since the last full reset.
  const screenOf = (received: string[]) => {
    const all = received.join("");
    return all.slice(all.lastIndexOf("\u001bc") + 1);
  };
  const count = (text: string, part: string) => text.split(part).length - 1;
  const typed = (text: string) => new TextEncoder().encode(text);
  const seen = (received: string[], check: () => boolean) => waitUntil(String(check), check, () => received.join("").slice(-2000));

  it("shows each output once after a dropped socket", async () => {
    const received: string[] = [];
    const decoder = new TextDecoder();
    const handle = await gateways.terminal.openTerminal({ cwd: join(dir, "work"), rows: 24, cols: 80 }, (bytes) => {
      received.push(decoder.decode(bytes, { stream: true }));
    });
    await handle.write(typed("echo MARK-$((0+1))ONE\r"));
    await seen(received, () => received.join("").includes("MARK-1ONE\r\n"));
    const before = reconnected;
    sockets.at(-1)!.terminate();
    await seen(received, () => reconnected > before && received.join("").includes("[reconnecté]"));
    await handle.write(typed("echo MARK-$((1+1))TWO\r"));
    await seen(received, () => received.join("").includes("MARK-2TWO\r\n"));
    const screen = screenOf(received);
    expect(count(screen, "MARK-1ONE\r\n")).toBe(1);
    expect(count(screen, "MARK-2TWO\r\n")).toBe(1);
    await handle.close();
  });

  it("delivers a 100 KB paste whole", async () => {
    const received: string[] = [];
    const decoder = new TextDecoder();
    const handle = await gateways.terminal.openTerminal({ cwd: join(dir, "work"), rows: 24, cols: 80 }, (bytes) => {
      received.push(decoder.decode(bytes, { stream: true }));
    });
    const size = 100 * 1024;
    // Raw, so that no line limit or control key stands between the paste and the file.
    await handle.write(typed(`stty raw -echo; echo READY-$((3+3)); head -c ${size} > pasted; stty sane; echo PASTED-$((2+2))\r`));
    await seen(received, () => received.join("").includes("READY-6"));
    const paste = new Uint8Array(size).map((_, i) => 0x21 + ((i * 7) % 90));
    const socketsBefore = sockets.length;
    await handle.write(paste);
    await seen(received, () => received.join("").includes("PASTED-4"));
    expect(sockets.length).toBe(socketsBefore);
    expect(Buffer.compare(await readFile(join(dir, "work", "pasted")), Buffer.from(paste))).toBe(0);
    await handle.close();
  });
});
