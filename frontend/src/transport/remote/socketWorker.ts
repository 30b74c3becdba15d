// The page's socket, read on a thread of its own. The browser's own cost of
// each 4 KiB text frame, with the parse and the Base64 decoding, took most of
// the page's thread under a flood and left little for the terminal. A worker
// reads the frames and posts the page runs of decoded output, one batch in
// flight at a time: while the page is busy, the next batch grows.
//
// The page is one script, and the page's policy allows workers only from its
// own origin: the worker is that same script. Evaluated in a worker, this
// module (imported first by the web build) starts the socket side and then
// stops the rest of the script from running, as it would touch the DOM.
import type { SocketLike } from "./socketClient";
import { DecodedFrames, isThenable, OutputCoalescer, type DecodedItem } from "./outputFrames";

export type ToWorker =
  | { op: "open"; url: string }
  | { op: "send"; text: string }
  | { op: "close" }
  /** The last batch is taken in; its moved buffers come back when no sink can still hold them. */
  | { op: "ack"; buffers?: ArrayBuffer[] };
export type FromWorker =
  | { op: "ready" }
  | { op: "open" }
  | { op: "error" }
  | { op: "close" }
  /** `buffers`: those the items' bytes were moved in, to hand back with the ack. */
  | { op: "frames"; items: DecodedItem[]; buffers?: ArrayBuffer[] };

/** The side of a worker that a script running in it sees. */
export interface WorkerScope {
  postMessage(message: FromWorker, transfer?: Transferable[]): void;
  onmessage: ((event: { data: ToWorker }) => void) | null;
  close(): void;
}

/** The socket's side, given the scope it posts to and the way it opens a socket. */
export function serveSocket(scope: WorkerScope, openSocket: (url: string) => SocketLike): void {
  const frames = new OutputCoalescer();
  let socket: SocketLike | null = null;
  let inFlight = 0;
  const post = () => {
    if (!frames.pending) return;
    const { items, transfer } = frames.take();
    inFlight += 1;
    scope.postMessage({ op: "frames", items, buffers: transfer }, transfer);
  };
  scope.onmessage = ({ data }) => {
    switch (data.op) {
      case "open": {
        if (socket) return;
        const opened = openSocket(data.url);
        socket = opened;
        opened.onopen = () => scope.postMessage({ op: "open" });
        opened.onerror = () => {
          post();
          scope.postMessage({ op: "error" });
        };
        opened.onclose = () => {
          post();
          scope.postMessage({ op: "close" });
          scope.close();
        };
        opened.onmessage = (event) => {
          // A frame other than output goes now, with the output before it.
          if (frames.push(event.data) || inFlight === 0) post();
        };
        return;
      }
      case "send":
        socket?.send(data.text);
        return;
      case "close":
        socket?.close();
        return;
      case "ack":
        frames.reuse(data.buffers ?? []);
        inFlight = Math.max(0, inFlight - 1);
        if (inFlight === 0) post();
        return;
    }
  };
  scope.postMessage({ op: "ready" });
}

/** Where the page's script is, for starting it again as the socket's worker. */
export const socketWorkerUrl: string = import.meta.url;

export interface WorkerLike {
  postMessage(message: ToWorker, transfer?: Transferable[]): void;
  onmessage: ((event: { data: FromWorker }) => void) | null;
  onerror: ((event: { preventDefault(): void }) => void) | null;
  terminate(): void;
}

let workersFailed = false;

/** Whether sockets should still be tried in a worker: not once one could not start. */
export const workersUsable = () => !workersFailed;

/**
 * A socket whose frames are read in a worker, seen by the client as a plain
 * socket whose messages are `DecodedFrames`. A worker that fails before it
 * says a word (no worker support for module scripts, a refused script) is
 * replaced by a socket on the page's thread, for this and every later socket.
 */
export class WorkerSocket implements SocketLike {
  onopen: SocketLike["onopen"] = null;
  onmessage: SocketLike["onmessage"] = null;
  onerror: SocketLike["onerror"] = null;
  onclose: SocketLike["onclose"] = null;

  private worker: WorkerLike | null = null;
  private fallback: SocketLike | null = null;
  private heard = false;
  private closing = false;

  constructor(
    private readonly url: string,
    startWorker: () => WorkerLike,
    private readonly plainSocket: (url: string) => SocketLike,
  ) {
    let worker: WorkerLike;
    try {
      worker = startWorker();
    } catch {
      workersFailed = true;
      this.fallback = this.openFallback();
      return;
    }
    this.worker = worker;
    worker.onmessage = ({ data }) => this.fromWorker(data);
    worker.onerror = (event) => {
      if (this.heard || this.worker !== worker) return;
      event.preventDefault();
      workersFailed = true;
      this.worker = null;
      worker.terminate();
      // Closed before the worker failed: nothing to open any more.
      if (this.closing) this.onclose?.({});
      else this.fallback = this.openFallback();
    };
    worker.postMessage({ op: "open", url });
  }

  send(text: string): void {
    if (this.fallback) this.fallback.send(text);
    else this.worker?.postMessage({ op: "send", text });
  }

  close(): void {
    this.closing = true;
    if (this.fallback) this.fallback.close();
    else this.worker?.postMessage({ op: "close" });
  }

  private openFallback(): SocketLike {
    const socket = this.plainSocket(this.url);
    socket.onopen = (event) => this.onopen?.(event);
    socket.onmessage = (event) => this.onmessage?.(event);
    socket.onerror = (event) => this.onerror?.(event);
    socket.onclose = (event) => this.onclose?.(event);
    return socket;
  }

  private fromWorker(message: FromWorker): void {
    const worker = this.worker;
    if (!worker) return;
    this.heard = true;
    switch (message.op) {
      case "open":
        this.onopen?.({});
        return;
      case "error":
        this.onerror?.({ type: "error" });
        return;
      case "close":
        this.worker = null;
        worker.terminate();
        this.onclose?.({});
        return;
      case "frames": {
        let acked = false;
        const moved = message.buffers ?? [];
        const ack = (buffers: ArrayBuffer[]) => {
          if (acked) return;
          acked = true;
          if (this.worker === worker) worker.postMessage({ op: "ack", buffers }, buffers);
        };
        const delivered = (results: unknown[], reusable: boolean) => {
          const waits = results.filter(isThenable);
          if (waits.length === 0) ack(reusable ? moved : []);
          else
            void Promise.allSettled(waits).then((settled) =>
              ack(reusable && settled.every((s) => s.status === "fulfilled") ? moved : []),
            );
        };
        const batch = new DecodedFrames(message.items, delivered);
        if (this.onmessage) this.onmessage({ data: batch });
        else ack(moved);
        return;
      }
    }
  }
}

interface WorkerGlobal {
  WorkerGlobalScope?: abstract new () => unknown;
}

const scopeType = (globalThis as WorkerGlobal).WorkerGlobalScope;

// Thrown once the socket side is up, to end this script's evaluation in the worker.
const started = new Error("socket worker started");

if (scopeType && globalThis instanceof scopeType) {
  const scope = globalThis as unknown as WorkerScope & {
    addEventListener(type: "error", listener: (event: { error: unknown; preventDefault(): void }) => void): void;
  };
  scope.addEventListener("error", (event) => {
    if (event.error === started) event.preventDefault();
  });
  serveSocket(scope, (url) => new WebSocket(url) as unknown as SocketLike);
  throw started;
}
