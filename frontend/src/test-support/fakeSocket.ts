// A scripted WebSocket for the socket client: the test opens, fails, closes
// and answers it, and reads the frames the client sent.
import type { SocketFactory, SocketLike } from "../transport/remote/socketClient";

export interface SentFrame {
  id: string;
  kind: string;
  payload: Record<string, unknown>;
}

export class FakeSocket implements SocketLike {
  readonly sent: SentFrame[] = [];
  closed = false;
  onopen: SocketLike["onopen"] = null;
  onmessage: SocketLike["onmessage"] = null;
  onerror: SocketLike["onerror"] = null;
  onclose: SocketLike["onclose"] = null;

  constructor(readonly url: string) {}

  send(text: string): void {
    this.sent.push(JSON.parse(text) as SentFrame);
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.({});
  }

  open(): void {
    this.onopen?.({});
  }

  /** A connection that never opens: the error, then the close. */
  fail(): void {
    this.onerror?.({ type: "error" });
    this.close();
  }

  receive(frame: unknown): void {
    this.onmessage?.({ data: typeof frame === "string" ? frame : JSON.stringify(frame) });
  }

  reply(to: SentFrame, kind: string, payload: unknown = {}): void {
    this.receive({ kind, replyTo: to.id, payload });
  }
}

export function fakeSockets(onCreate?: (socket: FakeSocket) => void) {
  const sockets: FakeSocket[] = [];
  const factory: SocketFactory = (url) => {
    const socket = new FakeSocket(url);
    sockets.push(socket);
    onCreate?.(socket);
    return socket;
  };
  return { sockets, factory, last: () => sockets.at(-1)! };
}
