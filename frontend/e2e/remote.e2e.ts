// The web build in Chromium against the loopback stand-in: pairing, an agent
// terminal over the socket through a dropped connection, a ticket edited
// through a conflict, and the logout. No console error, no policy violation.
// Then the same against the real server: a dropped socket, a large paste and
// a ticket opened.
import { randomUUID } from "node:crypto";
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { connect, createServer, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect } from "vitest";
import type { Browser, Page } from "puppeteer-core";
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
// The remote server has no ticket assistant, so the web build offers none.
const ASSISTANT = "xpath/.//button[contains(normalize-space(), 'Assistant IA')]";
const waitForText = (text: string) => textShown(page, text);
const terminalText = () => page.$eval("[data-testid=web-agent-cell] .xterm-rows", (rows) => rows.textContent ?? "");
const waitForTerminal = (text: string) => terminalShows(page, CELL, text);
async function clickButton(label: string) {
  const selector = `xpath/.//button[normalize-space()='${label}']`;
  await elementShown(page, selector);
  await page.click(selector);
}
// From the Travail panel, a first ticket "Export CSV" made and opened: its
// detail offers no ticket assistant, which the remote server does not serve.
async function openNewTicket() {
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
  expect(await page.$$(ASSISTANT)).toHaveLength(0);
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
    await openNewTicket();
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


// The same web build served by the real server, with a loopback hop between
// the page and it that stands for the phone's network: it cuts the page's
// sockets and, for a while, turns new ones away. Run by the C++ test build,
// which names the executable; skipped without it.
const KAVO_EXE = process.env.KAVO_EXE;

interface Link {
  /** Sockets the page opened through the hop, refused ones included. */
  upgrades: number;
  refuseSockets: boolean;
  dropSockets(): void;
  close(): void;
}

// Listens on `listen` and forwards each connection to `to`; the server takes
// the page's origin for its own, since both are on loopback with one port.
async function startLink(listen: { host: string; port: number }, to: { host: string; port: number }): Promise<Link> {
  const pairs = new Set<{ page: Socket; server: Socket; upgraded: boolean }>();
  const link: Link = {
    upgrades: 0,
    refuseSockets: false,
    dropSockets: () => {
      for (const pair of pairs) {
        if (!pair.upgraded) continue;
        pair.page.destroy();
        pair.server.destroy();
      }
    },
    close: () => {
      listener.close();
      for (const pair of pairs) {
        pair.page.destroy();
        pair.server.destroy();
      }
    },
  };
  const listener = createServer((page) => {
    let head = Buffer.alloc(0);
    const onHead = (chunk: Buffer) => {
      head = Buffer.concat([head, chunk]);
      if (head.indexOf("\r\n\r\n") < 0) return;
      page.pause();
      page.off("data", onHead);
      const upgraded = /^upgrade:\s*websocket\s*$/im.test(head.subarray(0, head.indexOf("\r\n\r\n")).toString("latin1"));
      if (upgraded) link.upgrades += 1;
      if (upgraded && link.refuseSockets) {
        page.end("HTTP/1.1 503 Service Unavailable\r\nconnection: close\r\n\r\n");
        return;
      }
      const server = connect(to.port, to.host);
      const pair = { page, server, upgraded };
      pairs.add(pair);
      const end = () => {
        pairs.delete(pair);
        page.destroy();
        server.destroy();
      };
      page.on("error", end).on("close", end);
      server.on("error", end).on("close", end);
      server.write(head);
      page.pipe(server);
      server.pipe(page);
    };
    page.on("data", onHead);
    page.on("error", () => page.destroy());
  });
  await new Promise<void>((resolve, reject) => {
    listener.once("error", reject);
    listener.listen(listen.port, listen.host, () => resolve());
  });
  return link;
}

describe.skipIf(!KAVO_EXE)("the web client against the real kavo --serve", () => {
  const it = stepsOnOnePage();
  let server: ChildProcess;
  let dir: string;
  let root: string;
  const projectId = randomUUID();
  let link: Link;
  let code: string;
  let origin: string;
  let output = "";
  const inRoot = (name: string) => join(root, name);
  const untilFile = (name: string) => waitUntil(`${name} written in the project`, () => existsSync(inRoot(name)), () => terminalText());
  const count = (text: string, part: string) => text.split(part).length - 1;
  // A command line whose echo differs from what it prints: `$((…))` is worked out by the shell.
  const typeLine = async (line: string) => {
    await page.click(`${CELL} .xterm`);
    await page.keyboard.type(line);
    await page.keyboard.press("Enter");
  };
  // One of the server's commands, sent by the page with its session.
  const invoke = async (command: string, args: unknown) => {
    const answer = await page.evaluate(
      (c, a) =>
        fetch("/api/invoke", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ command: c, args: a }) }).then(
          async (r) => ({ status: r.status, body: await r.text() }),
        ),
      command,
      args,
    );
    expect(answer.status, `${command}: ${answer.body}`).toBe(200);
    return JSON.parse(answer.body) as Record<string, unknown>;
  };

  beforeAll(async () => {
    dir = await mkdtemp(join(tmpdir(), "kavo-remote-"));
    root = join(dir, "atelier");
    for (const sub of ["home", "run", "tmp", "data", join("atelier", ".kavoi")]) await mkdir(join(dir, sub), { recursive: true });
    // The project as the window registered it: the server serves projects, it does not create them.
    const project = { id: projectId, name: "Atelier", root, remote: { kind: "local" }, createdAt: Date.now() };
    await writeFile(join(dir, "data", "projects.json"), JSON.stringify({ version: 1, projects: [project] }));
    server = spawn(KAVO_EXE!, ["--serve", "--listen", "127.0.0.2:0", "--web-root", distWeb, "--app-data-dir", join(dir, "data"), "--new-code"], {
      env: { ...process.env, HOME: join(dir, "home"), XDG_RUNTIME_DIR: join(dir, "run"), TMPDIR: join(dir, "tmp") },
      stdio: ["ignore", "ignore", "pipe"],
    });
    await new Promise<void>((resolve, reject) => {
      server.stderr!.on("data", (chunk: Buffer) => {
        output += chunk.toString();
        if (/Kavo server listening on \S+\n/.test(output)) resolve();
      });
      server.on("exit", (status) => reject(new Error(`kavo --serve ended (${status}): ${output}`)));
    });
    const port = Number(/Kavo server listening on 127\.0\.0\.2:(\d+)\n/.exec(output)![1]);
    code = /Kavo pairing code: (\S+)\n/.exec(output)![1]!;
    link = await startLink({ host: "127.0.0.1", port }, { host: "127.0.0.2", port });
    origin = `http://127.0.0.1:${port}`;
    browser = await launchChromium();
    page = await browser.newPage();
    await page.setViewport({ width: 420, height: 900 });
  }, BOUND.test);

  afterAll(async () => {
    await browser?.close();
    link?.close();
    if (server && server.exitCode === null) {
      const ended = new Promise((resolve) => server.once("exit", resolve));
      server.kill("SIGTERM");
      await ended;
    }
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("pairs through its screen with the printed code and opens an agent's terminal in Travail", async () => {
    await firstVisit(page, origin + "/");
    await waitForText("Appairer cet appareil");
    await page.type("xpath/.//label[normalize-space()=\"Code d'appairage\"]/following::input[1]", code);
    await clickButton("Appairer");
    await elementShown(page, "[data-testid=web-workspace]");
    // An agent whose program is a plain shell.
    const profile = await invoke("save_profile", {
      request: {
        profile: {
          id: randomUUID(),
          name: "Shell",
          command: "/bin/sh",
          args: [],
          contextInjection: { strategy: "env", var: "KAVO_AGENT_CONTEXT" },
          cwdTemplate: "",
        },
      },
    });
    await invoke("create_agent", { request: { projectId, name: "Ada", profileId: profile.id } });
    await clickButton(`Atelier${root}`);
    await waitForText("Panneaux : Travail");
    await elementShown(page, "[data-testid=web-workstate]");
    await clickButton("Ouvrir");
    await elementShown(page, `${CELL} .xterm`);
    await holds(page, () => !document.querySelector("[data-testid=terminal-key-bar] button")?.hasAttribute("disabled"));
    // The agent starts in its run folder; what it writes below goes to the project.
    await typeLine(`cd ${root}; echo MARK-$((0+1))ONE`);
    await waitForTerminal("MARK-1ONE");
  });

  it("shows the terminal's output once after its socket dropped, what was missed included", async () => {
    await typeLine("echo WAITING-$((2+3)); while [ ! -e go ]; do sleep 0.1; done; echo AWAY-$((1+1))TWO; touch went");
    // The shell runs the line before its socket goes.
    await waitForTerminal("WAITING-5");
    link.refuseSockets = true;
    link.dropSockets();
    await elementShown(page, "[data-testid=web-reconnect-banner]");
    await waitForTerminal("déconnecté — reconnexion…");
    await writeFile(inRoot("go"), "");
    await untilFile("went");
    link.refuseSockets = false;
    await waitForTerminal("reconnecté");
    await waitForTerminal("AWAY-2TWO");
    await elementShown(page, "[data-testid=web-reconnect-banner]", { hidden: true });
    const shown = await terminalText();
    expect(count(shown, "MARK-1ONE"), shown).toBe(1);
    expect(count(shown, "AWAY-2TWO"), shown).toBe(1);
  });

  it("delivers a 100 KB paste to the program whole, over the same socket", async () => {
    const size = 100 * 1024;
    // Raw, so that no line limit or control key stands between the paste and the file.
    await typeLine(`stty raw -echo; echo READY-$((3+3)); head -c ${size} > pasted; stty sane; echo PASTED-$((2+2))`);
    await waitForTerminal("READY-6");
    const paste = Array.from({ length: size }, (_, i) => String.fromCharCode(0x21 + ((i * 7) % 90))).join("");
    const sockets = link.upgrades;
    await page.$eval(
      `${CELL} .xterm-helper-textarea`,
      (area, text) => {
        const data = new DataTransfer();
        data.setData("text/plain", text);
        area.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      },
      paste,
    );
    await waitForTerminal("PASTED-4");
    expect(link.upgrades).toBe(sockets);
    expect((await readFile(inRoot("pasted"), "latin1")) === paste).toBe(true);
  });

  it("opens a ticket without the ticket assistant, which the server does not serve", async () => {
    await openNewTicket();
  });
});
