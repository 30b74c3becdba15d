import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { GatewaySet } from "../../gateways/gateways";
import { A, GATEWAY_CALLS, P } from "../../test-support/gatewayCalls";
import { fakeSockets, type FakeSocket } from "../../test-support/fakeSocket";
import { startLoopbackServer, type LoopbackServer } from "../../test-support/loopbackServer";
import { memoryStore, PairingSession } from "./pairingSession";
import { createRemoteGateways, pageSocketClient } from "./remoteGateways";

let server: LoopbackServer;
beforeAll(async () => {
  server = await startLoopbackServer();
});
afterAll(() => server.close());

// What the server answers where the gateway reads the answer.
const INVOKE_ANSWERS: Record<string, unknown> = {
  list_resumable_agents: { resumable: [] },
  sprint_list: { items: [] },
  sprint_reorder: { items: [] },
  read_agent_context: { content: "" },
};

beforeEach(() => {
  server.received.length = 0;
  server.handle((r) => {
    if (r.path === "/api/devices") return { body: { devices: [] } };
    const command = (r.body as { command?: string } | undefined)?.command ?? "";
    return { body: INVOKE_ANSWERS[command] ?? null };
  });
});

// A socket that opens at once and answers every request the way the server would.
function answeringSocket(socket: FakeSocket) {
  queueMicrotask(() => socket.open());
  const send = socket.send.bind(socket);
  socket.send = (text) => {
    send(text);
    const frame = socket.sent.at(-1)!;
    const session = { sessionId: (frame.payload.sessionId as string) ?? "s1" };
    const replies: Record<string, [string, unknown]> = {
      "terminal.open": ["terminal.attached", { session, scrollback: [], nextSeq: 1, status: "running" }],
      "agent.launch": ["terminal.attached", { session, scrollback: [], nextSeq: 1, status: "running" }],
      "terminal.attach": ["terminal.attached", { session, scrollback: [], nextSeq: 1, status: "running" }],
      "terminal.close": ["terminal.closed", {}],
      "chat.send": ["chat.reply", {}],
    };
    const reply = replies[frame.kind];
    if (reply) queueMicrotask(() => socket.reply(frame, reply[0], reply[1]));
  };
}

const opensAtOnce = (socket: FakeSocket) => queueMicrotask(() => socket.open());

function setup(onCreate: (socket: FakeSocket) => void = answeringSocket) {
  const sockets = fakeSockets(onCreate);
  const session = new PairingSession({ baseUrl: server.baseUrl, store: memoryStore() });
  // Reconnections wait for the test, which runs them one by one.
  const due: (() => void)[] = [];
  const timers = { setTimeout: (run: () => void) => due.push(run), clearTimeout: () => {} };
  const g = createRemoteGateways({ baseUrl: server.baseUrl, session, socket: { socketFactory: sockets.factory, timers } });
  return { g, session, sockets, runReconnect: () => due.shift()!() };
}

const refused = (what: string) => ({
  code: "UNSUPPORTED_ON_WEB",
  message: `${what} is not available in the web client (desktop-only).`,
});

type Remote =
  | { frame: { kind: string; payload: Record<string, unknown> } }
  | { route: [method: string, path: string, body?: unknown] }
  | { refused: string; atCall: boolean }
  | { local: unknown };

const frame = (kind: string, payload: Record<string, unknown>): Remote => ({ frame: { kind, payload } });
const atCall = (what: string): Remote => ({ refused: what, atCall: true });
const later = (what: string): Remote => ({ refused: what, atCall: false });
const attachS1 = frame("terminal.attach", { sessionId: "s1", lastSeq: null });
const launch = { projectId: P, agentId: A };

// Where the web build departs from the desktop table; every other call posts
// the desktop's command and arguments to /api/invoke.
const REMOTE: Record<string, Remote> = {
  "system.confirmAppExit": atCall("Confirming an app exit"),
  "terminal.openTerminal": frame("terminal.open", { cwd: "/w", rows: 24, cols: 80, nodeId: "n" }),
  "terminal.reattach": attachS1,
  "terminal.closeTerminal": frame("terminal.close", { sessionId: "s1" }),
  "handle.write": frame("terminal.input", { sessionId: "s1", bytesBase64: "Af8=" }),
  "handle.resize": frame("terminal.resize", { sessionId: "s1", rows: 30, cols: 100 }),
  "agent.launchAgent (bare)": frame("agent.launch", { ...launch, nodeId: null, rows: 24, cols: 80, conversationId: null }),
  "agent.launchAgent (full)": frame("agent.launch", { ...launch, nodeId: "n", rows: 2, cols: 3, conversationId: "c" }),
  "agent.reattach": attachS1,
  "desktopServer.getExposureSettings": later("Embedded server settings"),
  "desktopServer.saveExposureSettings": later("Embedded server settings"),
  "desktopServer.previewExposure": later("Embedded server settings"),
  "desktopServer.status": later("Embedded server status"),
  "desktopServer.start": later("Starting the embedded server"),
  "desktopServer.stop": later("Stopping the embedded server"),
  "device.listDevices": { route: ["GET", "/api/devices"] },
  "device.createPairingCode": { route: ["POST", "/api/pairing-code"] },
  "device.renameDevice": { route: ["POST", "/api/devices/d1/rename", { name: "n" }] },
  "device.revokeDevice": { route: ["POST", "/api/devices/d1/revoke"] },
  "device.revokeAllDevices": { route: ["POST", "/api/devices/revoke-all"] },
  "ticket.sendTicketChat": frame("chat.send", { sessionId: "s9", prompt: "hi" }),
  "window.openViewWindow": atCall("Detaching a panel into an OS window"),
  "window.closeViewWindow": atCall("Closing a detached OS window"),
  "window.listOpenViewWindows": { local: [] },
  "focusedProject.setFocusedProject": { local: undefined },
  "focusedProject.setFocusedProject(null)": { local: undefined },
  "focusedProject.getFocusedProject": { local: null },
  "plugin.listPlugins": later("Plugin management"),
  "plugin.reviewPackage": later("Plugin management"),
  "plugin.installFromArchive": later("Plugin management"),
  "plugin.installFromDirectory": later("Plugin management"),
  "plugin.setEnabled": later("Plugin management"),
  "plugin.uninstall": later("Plugin management"),
  "plugin.listRuntimeContributions": { local: { plugins: [] } },
  "plugin.openPluginsFolder()": later("Plugin management"),
  "plugin.openPluginsFolder(id)": later("Plugin management"),
};

type Row = [label: string, call: (g: GatewaySet) => unknown, remote: Remote | { invoke: { command: string; args: unknown } }];

const rows: Row[] = [
  // The arguments as JSON carries them: an undefined member is left out.
  ...GATEWAY_CALLS.map(([label, call, command, args]): Row => [
    label,
    call,
    REMOTE[label] ?? { invoke: { command, args: JSON.parse(JSON.stringify(args)) } },
  ]),
  // Calls the desktop table has no command for.
  ["system.pickFolder", (g) => g.system.pickFolder(), atCall("Native folder picker")],
  ["system.pickArchiveFile", (g) => g.system.pickArchiveFile(), atCall("Native file picker")],
  ["remote.connect", (g) => g.remote.connect(), atCall("Remote (SSH/WSL) connection")],
  ["device.revokeDevice (id to encode)", (g) => g.device.revokeDevice("a/b c"), { route: ["POST", "/api/devices/a%2Fb%20c/revoke"] }],
];

describe("remote transport: gateway call to request", () => {
  it("sends 116 commands through /api/invoke", () => {
    const invoked = rows.filter((r) => "invoke" in r[2]).map((r) => (r[2] as { invoke: { command: string } }).invoke.command);
    expect(new Set(invoked).size).toBe(116);
  });

  it.each(rows)("%s", async (_label, call, remote) => {
    const { g, sockets } = setup();
    let result: unknown;
    let thrown: unknown = "nothing";
    try {
      result = call(g);
    } catch (error) {
      thrown = error;
    }
    const sent = () => sockets.sockets.flatMap((s) => s.sent.map(({ kind, payload }) => ({ kind, payload })));
    if ("refused" in remote) {
      if (remote.atCall) expect(thrown).toStrictEqual(refused(remote.refused));
      else await expect(result).rejects.toStrictEqual(refused(remote.refused));
      expect(server.received).toEqual([]);
      expect(sockets.sockets).toEqual([]);
      return;
    }
    expect(thrown).toBe("nothing");
    const value = await result;
    if ("local" in remote) {
      expect(value).toStrictEqual(remote.local);
      expect(server.received).toEqual([]);
      expect(sockets.sockets).toEqual([]);
    } else if ("frame" in remote) {
      await expect.poll(() => sent().at(-1)).toStrictEqual(remote.frame);
      expect(server.received).toEqual([]);
    } else if ("route" in remote) {
      const [method, path, body] = remote.route;
      expect(server.received.map((r) => [r.method, r.path, r.body])).toStrictEqual([[method, path, body]]);
      expect(sockets.sockets).toEqual([]);
    } else {
      expect(server.received.map((r) => [r.method, r.path, r.body])).toStrictEqual([["POST", "/api/invoke", remote.invoke]]);
      expect(sockets.sockets).toEqual([]);
    }
  });

  it.each([
    ["onAppExitWorkGuard", (g: GatewaySet) => g.system.onAppExitWorkGuard(() => {})],
    ["desktopServer.onStatusChanged", (g: GatewaySet) => g.desktopServer.onStatusChanged(() => {})],
    ["window.onViewWindowClosed", (g: GatewaySet) => g.window.onViewWindowClosed(() => {})],
    ["focusedProject.onFocusedProjectChanged", (g: GatewaySet) => g.focusedProject.onFocusedProjectChanged(() => {})],
  ])("%s resolves to an unsubscribe that does nothing, and nothing is sent", async (_label, subscribe) => {
    const { g, sockets } = setup();
    const unsubscribe = await subscribe(g);
    expect(unsubscribe).toBeTypeOf("function");
    unsubscribe();
    expect(server.received).toEqual([]);
    expect(sockets.sockets).toEqual([]);
  });
});

describe("remote transport: sessions and events", () => {
  it("on a 401 forgets the pairing, tells the handlers once, closes the socket and rejects with the server's record", async () => {
    const { g, session, sockets } = setup(opensAtOnce);
    session.markPaired();
    let told = 0;
    session.onUnauthorized(() => told++);
    await g.project.listProjects();
    expect(pageSocketClient()?.getConnectionState()).toBe("connecting");
    const pendingFrame = g.terminal.openTerminal({ cwd: "/", rows: 1, cols: 1 }, () => {});
    await expect.poll(() => sockets.sockets[0]?.sent.length).toBe(1);
    server.handle(() => ({ status: 401, body: { code: "UNAUTHORIZED", message: "session expired" } }));
    await expect(g.project.listProjects()).rejects.toStrictEqual({ code: "UNAUTHORIZED", message: "session expired" });
    expect(session.isPaired()).toBe(false);
    expect(told).toBe(1);
    expect(pageSocketClient()?.getConnectionState()).toBe("closed");
    expect(sockets.last().closed).toBe(true);
    await expect(pendingFrame).rejects.toMatchObject({ code: "WS_CLOSED" });
  });

  it("asks for health after a failed reconnection, so an expired session ends the pairing", async () => {
    // The first socket opens; the next one fails to.
    const { g, session, sockets, runReconnect } = setup((socket) =>
      queueMicrotask(() => (sockets.sockets.length === 1 ? socket.open() : socket.fail())),
    );
    session.markPaired();
    await g.system.onDomainEvent(() => {});
    server.handle(() => ({ status: 401, body: { code: "UNAUTHORIZED", message: "revoked" } }));
    sockets.last().close();
    runReconnect();
    await expect.poll(() => server.received.map((r) => [r.path, r.body])).toStrictEqual([
      ["/api/invoke", { command: "health", args: { request: null } }],
    ]);
    await expect.poll(() => session.isPaired()).toBe(false);
    expect(pageSocketClient()?.getConnectionState()).toBe("closed");
  });

  it("hands each domain event to every subscribed view; an unsubscribe removes only its own handler", async () => {
    const { g, sockets } = setup();
    const seen: string[] = [];
    const first = await g.system.onDomainEvent((e) => seen.push(`first:${e.type}`));
    const second = await g.system.onDomainEvent((e) => seen.push(`second:${e.type}`));
    expect(sockets.sockets).toHaveLength(1);
    const event = (type: string) => sockets.last().receive({ kind: "event.domain", payload: { type } });
    event("a");
    first();
    event("b");
    second();
    event("c");
    expect(seen).toEqual(["first:a", "second:a", "second:b"]);
  });

  // The terminal view takes nothing in until its open settles, so the
  // early output must not be waited for.
  it.each([
    ["an agent's launch", "agent.launch", (g: GatewaySet, sink: (b: Uint8Array) => unknown) => g.agent.launchAgent(P, A, { rows: 2, cols: 2 }, sink)],
    ["a terminal's open", "terminal.open", (g: GatewaySet, sink: (b: Uint8Array) => unknown) => g.terminal.openTerminal({ cwd: "/w", rows: 2, cols: 2 }, sink)],
  ])("puts what the process printed before the stream of %s began into the output first, without waiting for it to be taken in", async (_, kind, open) => {
    const { g, sockets } = setup(opensAtOnce);
    const out: string[] = [];
    const taken: (() => void)[] = [];
    const opening = open(g, (b) => {
      out.push(new TextDecoder().decode(b));
      return new Promise<void>((resolve) => taken.push(resolve));
    });
    await expect.poll(() => sockets.sockets[0]?.sent.length).toBe(1);
    const socket = sockets.last();
    expect(socket.sent[0]!.kind).toBe(kind);
    socket.reply(socket.sent[0]!, "terminal.attached", {
      session: { sessionId: "s7" },
      scrollback: [{ bytesBase64: btoa("early ") }, { bytesBase64: btoa("lines") }],
      nextSeq: 3,
      assignedConversationId: "conv-1",
    });
    const handle = await opening;
    expect(out).toEqual(["early lines"]);
    expect(handle.sessionId).toBe("s7");
    if (kind === "agent.launch") expect(handle.assignedConversationId).toBe("conv-1");
    for (const take of taken) take();
  });
});
