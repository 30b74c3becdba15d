// A loopback stand-in for the remote-access server: the web build's files
// with the page policy, pairing, a revocable session cookie checked on every
// route and on the socket, /api/invoke answered through the desktop table
// read backwards, and the socket's terminal and event frames, all over the
// fake gateway set.
import { randomBytes } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join } from "node:path";
import { WebSocketServer, type WebSocket } from "ws";
import type { OutputSink, TerminalHandle } from "../src/gateways/gateways";
import type { DomainEventDto } from "../src/gateways/records";
import { COMMANDS } from "../src/test-support/commandTable";
import { createFakeGateways, type FakeBackend } from "../src/test-support/fakeGateways";

export const PAGE_POLICY =
  "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; base-uri 'self'; frame-ancestors 'none'";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".json": "application/json; charset=utf-8",
};
const COOKIE = "kavo_session";
const STATUS_OF: Record<string, number> = { NOT_FOUND: 404, INVALID: 400, UNKNOWN_COMMAND: 400, CONFLICT: 409 };
// What a session keeps for a re-attach, like the server's output ring.
const REPLAY_BYTES = 1024 * 1024;

// A terminal's output as the server keeps it: its last bytes, how many it
// wrote in all, and the sequence of the one attachment that streams it.
interface Stream {
  sessionId: string;
  handle: TerminalHandle | null;
  chunks: Uint8Array[];
  kept: number;
  written: number;
  nextSeq: number;
  socket: WebSocket | null;
}

export interface StandIn {
  origin: string;
  backend: FakeBackend;
  /** The one code that pairs. */
  code: string;
  /** While set, socket upgrades are refused as a server that is down would. */
  refuseSockets: boolean;
  /** Closes every open socket from the server's side. */
  dropSockets(): void;
  liveSessions(): number;
  close(): Promise<void>;
}

const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

function cookieOf(req: IncomingMessage): string | null {
  for (const part of (req.headers.cookie ?? "").split(";")) {
    const [name, ...value] = part.trim().split("=");
    if (name === COOKIE) return value.join("=");
  }
  return null;
}

async function bodyOf(req: IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  const text = Buffer.concat(chunks).toString("utf8");
  return text === "" ? undefined : (JSON.parse(text) as unknown);
}

function send(res: ServerResponse, status: number, body?: unknown, headers: Record<string, string> = {}) {
  const text = body === undefined ? "" : JSON.stringify(body);
  res.writeHead(status, text === "" ? headers : { "content-type": "application/json", ...headers }).end(text);
}

const failure = (error: unknown) => {
  const e = error as { code?: unknown; message?: unknown };
  const code = typeof e?.code === "string" ? e.code : "INTERNAL";
  return { status: STATUS_OF[code] ?? 500, body: { code, message: typeof e?.message === "string" ? e.message : String(error) } };
};

export async function startStandIn(webRoot: string, code = "AB12CD34"): Promise<StandIn> {
  const { gateways: g, backend } = createFakeGateways();
  const sessions = new Set<string>();
  const sockets = new Set<WebSocket>();
  const streams = new Map<string, Stream>();
  const authorised = (req: IncomingMessage) => {
    const token = cookieOf(req);
    return token !== null && sessions.has(token);
  };

  const serveFile = async (res: ServerResponse, path: string) => {
    const segments = path.split("/").filter((s) => s !== "");
    if (segments.some((s) => s.startsWith(".") || s.includes("%"))) return send(res, 404, { code: "NOT_FOUND", message: "route not found" });
    const last = segments.at(-1) ?? "";
    const file = segments.length === 0 || !last.includes(".") ? "index.html" : segments.join("/");
    try {
      const bytes = await readFile(join(webRoot, file));
      const headers: Record<string, string> = { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "x-content-type-options": "nosniff" };
      if (file.endsWith("index.html")) headers["content-security-policy"] = PAGE_POLICY;
      res.writeHead(200, headers).end(bytes);
    } catch {
      send(res, 404, { code: "NOT_FOUND", message: "route not found" });
    }
  };

  const api = async (req: IncomingMessage, res: ServerResponse, path: string) => {
    const body = (await bodyOf(req)) as Record<string, unknown> | undefined;
    if (path === "/api/pair" && req.method === "POST") {
      if (body?.code !== code) return send(res, 401, { code: "invalid_or_expired", message: "invalid or expired pairing code" });
      const token = randomBytes(16).toString("hex");
      sessions.add(token);
      return send(res, 204, undefined, { "set-cookie": `${COOKIE}=${token}; Path=/; HttpOnly; SameSite=Strict` });
    }
    if (!authorised(req)) return send(res, 401, { code: "UNAUTHORIZED", message: "session required" });
    if (path === "/api/logout" && req.method === "POST") {
      sessions.delete(cookieOf(req)!);
      return send(res, 204);
    }
    const run = async (work: () => Promise<unknown>) => {
      try {
        send(res, 200, (await work()) ?? null);
      } catch (error) {
        const { status, body: record } = failure(error);
        send(res, status, record);
      }
    };
    if (path === "/api/invoke" && req.method === "POST") {
      const command = String(body?.command ?? "");
      const reverse = COMMANDS[command];
      if (!reverse) return send(res, 400, { code: "UNKNOWN_COMMAND", message: `unknown command: ${command}` });
      return run(() => reverse(g, (body?.args ?? {}) as Record<string, unknown>));
    }
    if (path === "/api/devices" && req.method === "GET") return run(async () => ({ devices: await g.device.listDevices() }));
    if (path === "/api/pairing-code" && req.method === "POST") return run(() => g.device.createPairingCode());
    if (path === "/api/devices/revoke-all" && req.method === "POST") return run(() => g.device.revokeAllDevices());
    const device = /^\/api\/devices\/([^/]+)\/(rename|revoke)$/.exec(path);
    if (device && req.method === "POST") {
      const id = decodeURIComponent(device[1]!);
      return run(() => (device[2] === "rename" ? g.device.renameDevice(id, String(body?.name ?? "")) : g.device.revokeDevice(id)));
    }
    send(res, 404, { code: "NOT_FOUND", message: "route not found" });
  };

  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://stand-in").pathname;
    const handled = path.startsWith("/api/") ? api(req, res, path) : serveFile(res, path);
    handled.catch((error: unknown) => send(res, 500, { code: "INTERNAL", message: String(error) }));
  });

  const frame = (socket: WebSocket | null, value: unknown) => {
    if (socket && socket.readyState === socket.OPEN) socket.send(JSON.stringify(value));
  };
  const streamSink = (stream: Stream): OutputSink => (bytes) => {
    stream.chunks.push(bytes.slice());
    stream.kept += bytes.length;
    stream.written += bytes.length;
    while (stream.kept - stream.chunks[0]!.length >= REPLAY_BYTES) stream.kept -= stream.chunks.shift()!.length;
    if (!stream.socket) return;
    const seq = stream.nextSeq++;
    frame(stream.socket, { kind: "terminal.output", payload: { sessionId: stream.sessionId, seq, bytesBase64: b64(bytes) } });
  };
  /** The kept bytes from `from` (a place in all that was written) on; null where they no longer reach back there. */
  const keptFrom = (stream: Stream, from: number): Uint8Array | null => {
    const start = stream.written - stream.kept;
    if (!Number.isSafeInteger(from) || from < start || from > stream.written) return null;
    return Buffer.concat(stream.chunks).subarray(from - start);
  };
  const attachedReply = (stream: Stream, scrollback: Uint8Array, gap: boolean, assignedConversationId: string | null) => {
    stream.nextSeq = scrollback.length > 0 ? 1 : 0;
    return {
      session: { sessionId: stream.sessionId },
      scrollback: scrollback.length > 0 ? [{ seq: 0, bytesBase64: b64(scrollback) }] : [],
      nextSeq: stream.nextSeq,
      offset: stream.written,
      gap,
      status: "running",
      assignedConversationId,
    };
  };
  const started = async (socket: WebSocket, open: (sink: OutputSink) => Promise<TerminalHandle>) => {
    const stream: Stream = { sessionId: "", handle: null, chunks: [], kept: 0, written: 0, nextSeq: 0, socket: null };
    const handle = await open(streamSink(stream));
    stream.sessionId = handle.sessionId;
    stream.handle = handle;
    stream.socket = socket;
    streams.set(handle.sessionId, stream);
    // What it printed meanwhile comes with the reply, as the server's scrollback.
    return attachedReply(stream, keptFrom(stream, stream.written - stream.kept)!, false, handle.assignedConversationId ?? null);
  };

  const onFrame = async (socket: WebSocket, text: string) => {
    let parsed: { id?: string; kind?: string; payload?: Record<string, unknown> };
    try {
      parsed = JSON.parse(text) as typeof parsed;
    } catch {
      return;
    }
    const { id, kind } = parsed;
    const p = (parsed.payload ?? {}) as Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
    const reply = (payload: unknown) => frame(socket, { kind, replyTo: id, payload });
    const stream = typeof p.sessionId === "string" ? streams.get(p.sessionId) : undefined;
    try {
      switch (kind) {
        case "agent.launch":
          return reply(
            await started(socket, (sink) =>
              g.agent.launchAgent(p.projectId, p.agentId, { rows: p.rows, cols: p.cols, ...(p.nodeId ? { nodeId: p.nodeId } : {}) }, sink),
            ),
          );
        case "terminal.open":
          return reply(await started(socket, (sink) => g.terminal.openTerminal({ cwd: p.cwd, rows: p.rows, cols: p.cols }, sink)));
        case "terminal.attach": {
          if (!stream) throw { code: "NOT_FOUND", message: `session ${String(p.sessionId)} not found` };
          stream.socket = socket;
          // As the server: a re-attach gets what followed its place, or all with `gap`.
          const resuming = "lastSeq" in p || "offset" in p;
          const rest = typeof p.offset === "number" ? keptFrom(stream, p.offset) : null;
          const all = keptFrom(stream, stream.written - stream.kept)!;
          return reply(attachedReply(stream, rest ?? all, resuming && rest === null, null));
        }
        case "terminal.input":
          return void (await stream?.handle?.write(new Uint8Array(Buffer.from(String(p.bytesBase64), "base64"))));
        case "terminal.resize":
          return void (await stream?.handle?.resize(p.rows, p.cols));
        case "terminal.detach":
          if (stream?.socket === socket) stream.socket = null;
          return;
        case "terminal.close":
          if (!stream) throw { code: "NOT_FOUND", message: `not found: terminal session ${String(p.sessionId)}` };
          await stream.handle?.close();
          streams.delete(stream.sessionId);
          // As the server: the session's status, naming no request.
          return frame(socket, { kind: "terminal.status", payload: { sessionId: stream.sessionId, status: "exited", exitCode: null } });
        default:
          if (id) frame(socket, { kind: "error", replyTo: id, payload: { code: "UNKNOWN_KIND", message: `unknown frame kind: ${String(kind)}` } });
      }
    } catch (error) {
      if (id) frame(socket, { kind: "error", replyTo: id, payload: failure(error).body });
    }
  };

  const wss = new WebSocketServer({ noServer: true });
  const standIn: StandIn = {
    origin: "",
    backend,
    code,
    refuseSockets: false,
    dropSockets: () => {
      for (const socket of sockets) socket.terminate();
    },
    liveSessions: () => sessions.size,
    close: async () => {
      standIn.dropSockets();
      wss.close();
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
  server.on("upgrade", (req, socket, head) => {
    const path = new URL(req.url ?? "/", "http://stand-in").pathname;
    if (path !== "/api/ws" || standIn.refuseSockets || !authorised(req)) {
      socket.end(`HTTP/1.1 ${standIn.refuseSockets ? "503 Service Unavailable" : "401 Unauthorized"}\r\nconnection: close\r\n\r\n`);
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      sockets.add(ws);
      ws.on("message", (data) => void onFrame(ws, String(data)));
      ws.on("close", () => {
        sockets.delete(ws);
        for (const stream of streams.values()) if (stream.socket === ws) stream.socket = null;
      });
    });
  });
  await g.system.onDomainEvent((event: DomainEventDto) => {
    for (const socket of sockets) frame(socket, { kind: "event.domain", payload: event });
  });

  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  standIn.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return standIn;
}
