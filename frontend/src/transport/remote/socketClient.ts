// Everything that streams in the web build goes over one WebSocket per page:
// terminals, agent launches, the ticket chat and the domain events.
import { gatewayError, type GatewayError } from "../../gateways/errors";
import { sessionEndedText } from "../../gateways/sessionEnded";
import type { DomainEventDto, ScrollbackSizeDto } from "../../gateways/records";
import { trimSlashes } from "./addresses";
import { DecodedFrames, decodeBase64, isThenable, type DecodedOutput } from "./outputFrames";
import { socketWorkerUrl, WorkerSocket, workersUsable, type WorkerLike } from "./socketWorker";

import type { ConnectionState } from "../pageRemote";

export type { ConnectionState };
export { decodeBase64 };

export interface SocketLike {
  send(text: string): void;
  close(): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
}

export type SocketFactory = (url: string) => SocketLike;

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(timer: unknown): void;
}

export interface RemoteSocketClientOptions {
  wsUrl: string;
  token?: string;
  socketFactory?: SocketFactory;
  reconnectBaseMs?: number;
  reconnectMaxMs?: number;
  timers?: Timers;
  onReconnectFailed?: () => void;
}

export interface ServerFrame {
  kind: string;
  replyTo?: string;
  payload?: unknown;
}

type StatusListener = (status: string, exitCode: number | null | undefined) => void;
type Sink = (bytes: Uint8Array) => unknown;

interface TerminalEntry {
  onData: Sink;
  onStatus: StatusListener | undefined;
  lastSeq: number;
  /** Where the output drawn so far ends in all the terminal wrote; null while the server has not said. */
  offset: number | null;
}

export interface AttachedTerminal {
  sessionId: string;
  scrollback: Uint8Array;
  sizes: ScrollbackSizeDto[];
  assignedConversationId: string | undefined;
  status: string | undefined;
}

interface Pending {
  resolve: (frame: ServerFrame) => void;
  reject: (error: unknown) => void;
}

// One counter for every client of the page, so ids never repeat on a server
// that sees two clients of the same page.
let requestCounter = 0;
const nextId = () => `c${++requestCounter}`;

const ESC = "\u001b";
export const noticeText = (notice: string) => `\r\n${ESC}[2m[${notice}]${ESC}[0m\r\n`;
const encoder = new TextEncoder();
// What one "terminal.input" frame carries at most: its Base64 and the
// frame's other members stay well under the server's 65,536-byte frame.
export const INPUT_PIECE = 32 * 1024;
// A full reset (RIS): the screen and its scrollback go, to be drawn again.
const RESET = encoder.encode(`${ESC}c`);

export function encodeBase64(bytes: Uint8Array): string {
  let text = "";
  // Chunked: spreading a large array into one call overflows the argument stack.
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function joinChunks(scrollback: unknown): Uint8Array {
  if (!Array.isArray(scrollback)) return new Uint8Array(0);
  const parts = scrollback
    .map((c) => (isObject(c) && typeof c.bytesBase64 === "string" ? decodeBase64(c.bytesBase64) : null))
    .filter((c): c is Uint8Array => c !== null);
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const offsetOf = (p: Record<string, unknown>): number | null =>
  typeof p.offset === "number" && Number.isSafeInteger(p.offset) && p.offset >= 0 ? p.offset : null;

/** The sizes the scrollback was written at; none when any of them is not one. */
function sizesOf(sizes: unknown): ScrollbackSizeDto[] {
  if (!Array.isArray(sizes)) return [];
  const out: ScrollbackSizeDto[] = [];
  for (const s of sizes) {
    if (!isObject(s) || typeof s.offset !== "number" || typeof s.rows !== "number" || typeof s.cols !== "number") return [];
    out.push({ offset: s.offset, rows: s.rows, cols: s.cols });
  }
  return out;
}

const plainSocket: SocketFactory = (url) => new WebSocket(url) as unknown as SocketLike;
// In a worker where the page can start one: see socketWorker.ts.
const browserSocket: SocketFactory = (url) =>
  typeof Worker === "function" && workersUsable()
    ? new WorkerSocket(url, () => new Worker(socketWorkerUrl, { type: "module" }) as unknown as WorkerLike, plainSocket)
    : plainSocket(url);
const browserTimers: Timers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

export class RemoteSocketClient {
  private readonly wsUrl: string;
  private readonly token: string | undefined;
  private readonly factory: SocketFactory;
  private readonly baseMs: number;
  private readonly maxMs: number;
  private readonly timers: Timers;
  private readonly onReconnectFailed: (() => void) | undefined;

  private socket: SocketLike | null = null;
  private opening: Promise<void> | null = null;
  private openingSocket: SocketLike | null = null;
  private abandonOpening: ((error: GatewayError) => void) | null = null;
  private disposed = false;
  private everConnected = false;
  private state: ConnectionState = "connecting";
  private reconnectAttempt = 0;
  private reconnectTimer: unknown = null;
  private readonly sinks = new Map<string, Sink>();
  private readonly terminals = new Map<string, TerminalEntry>();
  private readonly pending = new Map<string, Pending>();
  // Closes awaiting the session's status frame, by session: the server
  // answers a close with it, and it names no request.
  private readonly closing = new Map<string, string>();
  private domainHandler: ((event: DomainEventDto) => void) | null = null;
  private readonly stateListeners = new Set<(state: ConnectionState) => void>();

  constructor(options: RemoteSocketClientOptions) {
    this.wsUrl = trimSlashes(options.wsUrl);
    this.token = options.token;
    this.factory = options.socketFactory ?? browserSocket;
    this.baseMs = options.reconnectBaseMs ?? 500;
    this.maxMs = options.reconnectMaxMs ?? 10000;
    this.timers = options.timers ?? browserTimers;
    this.onReconnectFailed = options.onReconnectFailed;
  }

  getConnectionState(): ConnectionState {
    return this.state;
  }

  onConnectionStateChange(listener: (state: ConnectionState) => void): () => void {
    const own = (state: ConnectionState) => listener(state);
    this.stateListeners.add(own);
    return () => void this.stateListeners.delete(own);
  }

  setDomainEventHandler(handler: (event: DomainEventDto) => void): void {
    this.domainHandler = handler;
  }

  clearDomainEventHandler(): void {
    this.domainHandler = null;
  }

  setOutputSink(sessionId: string, sink: Sink): void {
    this.sinks.set(sessionId, sink);
  }

  removeOutputSink(sessionId: string): void {
    this.sinks.delete(sessionId);
  }

  ensureConnected(): Promise<void> {
    if (this.socket) return Promise.resolve();
    if (this.opening) return this.opening;
    if (this.disposed) return Promise.reject(gatewayError("WS_CLOSED", "client disposed"));
    return this.connect();
  }

  send(kind: string, payload: unknown): Promise<ServerFrame> {
    return this.request(kind, payload);
  }

  private async request(kind: string, payload: unknown, sent?: (id: string) => void): Promise<ServerFrame> {
    try {
      await this.ensureConnected();
    } catch {
      // The failed socket's close handling has already run.
    }
    const socket = this.socket;
    if (!socket) throw gatewayError("WS_CLOSED", "socket not connected");
    const id = nextId();
    const reply = new Promise<ServerFrame>((resolve, reject) => this.pending.set(id, { resolve, reject }));
    sent?.(id);
    socket.send(JSON.stringify({ id, kind, payload }));
    return reply;
  }

  async sendFireAndForget(kind: string, payload: unknown): Promise<void> {
    try {
      await this.ensureConnected();
    } catch {
      // Dropped below, like any frame without a socket.
    }
    const id = nextId();
    this.socket?.send(JSON.stringify({ id, kind, payload }));
  }

  /**
   * Types `bytes` into a terminal in pieces whose frames stay under the
   * server's 64 KiB cap (it ends a socket on a larger one), in order, so
   * that a paste of any size arrives whole.
   */
  async writeInput(sessionId: string, bytes: Uint8Array): Promise<void> {
    try {
      await this.ensureConnected();
    } catch {
      // Dropped below, like any frame without a socket.
    }
    const socket = this.socket;
    for (let at = 0; at === 0 || at < bytes.length; at += INPUT_PIECE) {
      const bytesBase64 = encodeBase64(bytes.subarray(at, at + INPUT_PIECE));
      socket?.send(JSON.stringify({ id: nextId(), kind: "terminal.input", payload: { sessionId, bytesBase64 } }));
    }
  }

  encodeInput(bytes: Uint8Array): string {
    return encodeBase64(bytes);
  }

  openTerminal(request: {
    cwd: string;
    rows: number;
    cols: number;
    nodeId?: string;
    onData: Sink;
    onStatus?: StatusListener;
  }): Promise<AttachedTerminal> {
    const { cwd, rows, cols, nodeId, onData, onStatus } = request;
    return this.attach("terminal.open", { cwd, rows, cols, nodeId: nodeId ?? null }, { onData, onStatus });
  }

  launchAgent(request: {
    projectId: string;
    agentId: string;
    nodeId?: string;
    rows: number;
    cols: number;
    conversationId?: string;
    onData: Sink;
    onStatus?: StatusListener;
  }): Promise<AttachedTerminal> {
    const { projectId, agentId, nodeId, rows, cols, conversationId, onData, onStatus } = request;
    return this.attach(
      "agent.launch",
      { projectId, agentId, nodeId: nodeId ?? null, rows, cols, conversationId: conversationId ?? null },
      { onData, onStatus },
    );
  }

  attachTerminal(request: {
    sessionId: string;
    rows?: number;
    cols?: number;
    lastSeq?: number | null;
    onData: Sink;
    onStatus?: StatusListener;
  }): Promise<AttachedTerminal> {
    const { sessionId, rows, cols, lastSeq, onData, onStatus } = request;
    const payload: Record<string, unknown> = { sessionId };
    if (rows !== undefined) payload.rows = rows;
    if (cols !== undefined) payload.cols = cols;
    payload.lastSeq = lastSeq ?? null;
    return this.attach("terminal.attach", payload, { sessionId, lastSeq: lastSeq ?? 0, onData, onStatus });
  }

  detachTerminal(sessionId: string): void {
    this.forgetTerminal(sessionId);
    void this.sendFireAndForget("terminal.detach", { sessionId });
  }

  async closeTerminalSession(sessionId: string): Promise<void> {
    this.forgetTerminal(sessionId);
    await this.request("terminal.close", { sessionId }, (id) => this.closing.set(sessionId, id));
  }

  /** Closes everything but leaves the client usable: the next request connects again. */
  disconnect(): void {
    this.cancelReconnect();
    this.rejectPending("client disconnected");
    this.clearListeners();
    for (const socket of [this.socket, this.openingSocket]) {
      if (!socket) continue;
      socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
      socket.close();
    }
    this.abandonOpening?.(gatewayError("WS_CLOSED", "client disconnected"));
    this.socket = this.openingSocket = null;
    this.opening = null;
    this.abandonOpening = null;
    this.everConnected = false;
    this.reconnectAttempt = 0;
    this.setState("closed");
  }

  dispose(): void {
    this.disposed = true;
    this.cancelReconnect();
    this.rejectPending("client disposed");
    this.clearListeners();
    this.abandonOpening?.(gatewayError("WS_CLOSED", "client disposed"));
    this.socket?.close();
    this.openingSocket?.close();
    this.setState("closed");
  }

  private async attach(
    kind: string,
    payload: Record<string, unknown>,
    given: { sessionId?: string; lastSeq?: number; onData: Sink; onStatus: StatusListener | undefined },
  ): Promise<AttachedTerminal> {
    const frame = await this.send(kind, payload);
    const p = isObject(frame.payload) ? frame.payload : {};
    const session = isObject(p.session) ? p.session : {};
    const sessionId = given.sessionId ?? session.sessionId;
    if (typeof sessionId !== "string" || sessionId === "")
      throw gatewayError("TRANSPORT_ERROR", `reply to ${kind} names no session`);
    let lastSeq = given.lastSeq ?? 0;
    if (typeof p.nextSeq === "number") lastSeq = Math.max(0, p.nextSeq - 1);
    this.terminals.set(sessionId, { onData: given.onData, onStatus: given.onStatus, lastSeq, offset: offsetOf(p) });
    this.sinks.set(sessionId, given.onData);
    return {
      sessionId,
      scrollback: joinChunks(p.scrollback),
      sizes: sizesOf(p.sizes),
      assignedConversationId: typeof p.assignedConversationId === "string" ? p.assignedConversationId : undefined,
      status: typeof p.status === "string" ? p.status : undefined,
    };
  }

  private connect(): Promise<void> {
    this.setState(this.everConnected ? "reconnecting" : "connecting");
    const url = this.wsUrl + "/api/ws" + (this.token ? `?token=${encodeURIComponent(this.token)}` : "");
    const opening = new Promise<void>((resolve, reject) => {
      this.abandonOpening = reject;
      let socket: SocketLike;
      try {
        socket = this.factory(url);
      } catch (error) {
        reject(error);
        return;
      }
      this.openingSocket = socket;
      socket.onopen = () => {
        this.socket = socket;
        this.openingSocket = null;
        this.opening = null;
        this.abandonOpening = null;
        this.everConnected = true;
        this.reconnectAttempt = 0;
        this.setState("connected");
        resolve();
      };
      socket.onerror = (event) => {
        if (this.opening === opening) {
          this.opening = null;
          this.abandonOpening = null;
        }
        reject(event);
      };
      socket.onmessage = (event) => this.handleMessage(event.data);
      socket.onclose = () => this.handleClose(socket);
    });
    this.opening = opening;
    opening.catch(() => {
      if (this.opening === opening) this.opening = null;
    });
    return opening;
  }

  private handleMessage(data: unknown): void {
    if (!(data instanceof DecodedFrames)) {
      this.handleFrame(data);
      return;
    }
    // A sink that throws costs its own bytes only, as with one frame per message.
    const results: unknown[] = [];
    const failures: unknown[] = [];
    // The bytes' memory is used again only after sinks that answered with a promise.
    let reusable = true;
    for (const item of data.items) {
      try {
        if (typeof item === "string") {
          this.handleFrame(item);
          continue;
        }
        const sink = this.routeOutput(item);
        const result = sink ? sink(item.bytes!) : undefined;
        if (sink && !isThenable(result)) reusable = false;
        results.push(result);
      } catch (error) {
        reusable = false;
        failures.push(error);
      }
    }
    data.delivered(results, reusable);
    if (failures.length > 0) throw failures[0];
  }

  private handleFrame(data: unknown): void {
    if (typeof data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (!isObject(frame) || typeof frame.kind !== "string") return;
    const payload = isObject(frame.payload) ? frame.payload : {};
    switch (frame.kind) {
      case "terminal.output":
        this.handleOutput(payload);
        return;
      case "terminal.status":
        this.handleStatus(payload);
        return;
      case "event.domain":
        this.domainHandler?.(frame.payload as DomainEventDto);
        return;
    }
    if (typeof frame.replyTo !== "string") {
      if (frame.kind === "error") this.handleLostStream(payload);
      return;
    }
    const waiting = this.pending.get(frame.replyTo);
    if (!waiting) return;
    this.pending.delete(frame.replyTo);
    if (frame.kind === "error") waiting.reject(frame.payload);
    else waiting.resolve(frame as unknown as ServerFrame);
  }

  private handleOutput(payload: Record<string, unknown>): void {
    if (typeof payload.sessionId !== "string" || typeof payload.bytesBase64 !== "string") return;
    let bytes: Uint8Array | null;
    try {
      bytes = decodeBase64(payload.bytesBase64);
    } catch {
      bytes = null;
    }
    const output = { sessionId: payload.sessionId, seq: typeof payload.seq === "number" ? payload.seq : null, bytes };
    this.routeOutput(output)?.(bytes!);
  }

  /** Counts the output's seq and bytes; the sink its bytes go to, if they go to one. */
  private routeOutput(output: DecodedOutput): Sink | undefined {
    const entry = this.terminals.get(output.sessionId);
    if (entry && output.seq !== null) entry.lastSeq = output.seq;
    if (entry && entry.offset !== null && output.bytes) entry.offset += output.bytes.length;
    return output.bytes ? this.sinks.get(output.sessionId) : undefined;
  }

  private handleStatus(payload: Record<string, unknown>): void {
    const sessionId = payload.sessionId;
    if (typeof sessionId !== "string") return;
    const closed = this.closing.get(sessionId);
    const waiting = closed === undefined ? undefined : this.pending.get(closed);
    if (closed !== undefined && (payload.status === "exited" || payload.status === "closed")) {
      this.closing.delete(sessionId);
      this.pending.delete(closed);
      waiting?.resolve({ kind: "terminal.status", payload });
    }
    const entry = this.terminals.get(sessionId);
    if (!entry) return;
    const status = String(payload.status);
    const exitCode = payload.exitCode as number | null | undefined;
    if (status === "exited" || status === "closed") {
      this.notice(sessionId, sessionEndedText(exitCode));
      entry.onStatus?.(status, exitCode);
      this.forgetTerminal(sessionId);
      return;
    }
    entry.onStatus?.(status, exitCode);
  }

  /** The server dropped a terminal's stream this page fell behind on: attach again from its scrollback. */
  private handleLostStream(payload: Record<string, unknown>): void {
    const sessionId = payload.sessionId;
    if (payload.code !== "WS_CLOSED" || typeof sessionId !== "string" || !this.terminals.has(sessionId)) return;
    this.notice(sessionId, "en retard — reprise");
    void this.reattach(sessionId, "repris");
  }

  private handleClose(socket: SocketLike): void {
    if (this.socket !== socket && this.openingSocket !== socket) return;
    this.socket = null;
    this.openingSocket = null;
    this.opening = null;
    this.abandonOpening = null;
    this.rejectPending("socket closed");
    if (this.disposed) {
      this.setState("closed");
      return;
    }
    this.setState("reconnecting");
    for (const sessionId of this.terminals.keys()) this.notice(sessionId, "déconnecté — reconnexion…");
    if (this.needsReconnect()) this.scheduleReconnect();
  }

  private needsReconnect(): boolean {
    return this.terminals.size > 0 || this.domainHandler !== null;
  }

  private scheduleReconnect(): void {
    if (this.disposed || this.reconnectTimer !== null) return;
    const delay = Math.min(this.maxMs, this.baseMs * 2 ** this.reconnectAttempt);
    this.reconnectAttempt += 1;
    this.reconnectTimer = this.timers.setTimeout(() => {
      this.reconnectTimer = null;
      void this.reconnect();
    }, delay);
  }

  private async reconnect(): Promise<void> {
    if (this.disposed) return;
    try {
      await this.connect();
    } catch {
      this.onReconnectFailed?.();
      if (this.needsReconnect()) this.scheduleReconnect();
      return;
    }
    for (const sessionId of [...this.terminals.keys()]) await this.reattach(sessionId, "reconnecté");
  }

  private async reattach(sessionId: string, notice: string): Promise<void> {
    const entry = this.terminals.get(sessionId);
    if (!entry) return;
    try {
      const payload: Record<string, unknown> = { sessionId, lastSeq: entry.lastSeq };
      if (entry.offset !== null) payload.offset = entry.offset;
      const frame = await this.send("terminal.attach", payload);
      const p = isObject(frame.payload) ? frame.payload : {};
      const kept = joinChunks(p.scrollback);
      if (p.gap === true) {
        // The server no longer has where this page was: the terminal is
        // drawn anew from what it kept, rather than a second time below.
        const redrawn = new Uint8Array(RESET.length + kept.length);
        redrawn.set(RESET);
        redrawn.set(kept, RESET.length);
        this.sinks.get(sessionId)?.(redrawn);
        this.notice(sessionId, notice);
      } else {
        this.notice(sessionId, notice);
        if (kept.length > 0) this.sinks.get(sessionId)?.(kept);
      }
      const current = this.terminals.get(sessionId);
      if (current && typeof p.nextSeq === "number") current.lastSeq = Math.max(0, p.nextSeq - 1);
      if (current) current.offset = offsetOf(p);
    } catch {
      // This terminal stays registered and silent; the others are still tried.
    }
  }

  private notice(sessionId: string, text: string): void {
    this.sinks.get(sessionId)?.(encoder.encode(noticeText(text)));
  }

  private forgetTerminal(sessionId: string): void {
    this.terminals.delete(sessionId);
    this.sinks.delete(sessionId);
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer === null) return;
    this.timers.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private rejectPending(message: string): void {
    const waiting = [...this.pending.values()];
    this.pending.clear();
    this.closing.clear();
    for (const p of waiting) p.reject(gatewayError("WS_CLOSED", message));
  }

  private clearListeners(): void {
    this.sinks.clear();
    this.terminals.clear();
    this.domainHandler = null;
  }

  private setState(state: ConnectionState): void {
    if (state === this.state) return;
    this.state = state;
    for (const listener of [...this.stateListeners]) listener(state);
  }
}
