import { describe, expect, it } from "vitest";
import { fakeSockets } from "../../test-support/fakeSocket";
import { noticeText, RemoteSocketClient } from "./socketClient";
import { serveSocket, WorkerSocket, workersUsable, type FromWorker, type ToWorker, type WorkerLike, type WorkerScope } from "./socketWorker";

const utf8 = new TextEncoder();
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
const b64 = (s: string) => btoa(String.fromCharCode(...utf8.encode(s)));

/**
 * The page and a worker running the socket side, in one thread: each message
 * waits in one queue until `settle`, as a posted message waits for its task.
 */
function harness() {
  const sockets = fakeSockets();
  const queue: (() => void)[] = [];
  const workers: { terminated: boolean; closed: boolean; toWorker: ToWorker[]; fromWorker: FromWorker[] }[] = [];
  const startWorker = (): WorkerLike => {
    const seen = { terminated: false, closed: false, toWorker: [] as ToWorker[], fromWorker: [] as FromWorker[] };
    workers.push(seen);
    const scope: WorkerScope = {
      onmessage: null,
      postMessage: (message) => {
        seen.fromWorker.push(message);
        queue.push(() => !seen.terminated && worker.onmessage?.({ data: message }));
      },
      close: () => void (seen.closed = true),
    };
    const worker: WorkerLike = {
      onmessage: null,
      onerror: null,
      postMessage: (message) => {
        seen.toWorker.push(message);
        queue.push(() => !seen.terminated && scope.onmessage?.({ data: message }));
      },
      terminate: () => void (seen.terminated = true),
    };
    serveSocket(scope, sockets.factory);
    return worker;
  };
  const client = new RemoteSocketClient({
    wsUrl: "ws://h:7",
    socketFactory: (url) => new WorkerSocket(url, startWorker, sockets.factory),
    reconnectBaseMs: 0,
  });
  // One message per task, with the promise jobs it starts run before the next, as in a browser.
  const settle = async () => {
    for (let quiet = 0; quiet < 3; ) {
      const next = queue.shift();
      quiet = next ? 0 : quiet + 1;
      next?.();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  };
  return { client, sockets, workers, settle };
}

type Harness = ReturnType<typeof harness>;

/** Opens a terminal through the worker; the sink records what it gets and may hold it. */
async function openTerminal(h: Harness, sessionId: string, hold?: () => Promise<void>) {
  const got: string[] = [];
  const opening = h.client.openTerminal({
    cwd: "/",
    rows: 2,
    cols: 3,
    onData: (bytes) => {
      got.push(text(bytes));
      return hold?.();
    },
  });
  await h.settle();
  const socket = h.sockets.last();
  if (h.client.getConnectionState() !== "connected") {
    socket.open();
    await h.settle();
  }
  socket.reply(socket.sent.at(-1)!, "terminal.attached", { session: { sessionId }, scrollback: [], nextSeq: 1 });
  await h.settle();
  await opening;
  return got;
}

const output = (sessionId: string, seq: number, s: string) => ({ kind: "terminal.output", payload: { sessionId, seq, bytesBase64: b64(s) } });

describe("RemoteSocketClient over the socket worker", () => {
  it("routes output of two sessions in order, and re-attaches each from the last seq it got", async () => {
    const h = harness();
    const one = await openTerminal(h, "s1");
    const two = await openTerminal(h, "s2");
    const socket = h.sockets.last();
    const frames = [output("s1", 2, "a"), output("s2", 5, "x"), output("s1", 3, "b"), output("s1", 4, "é"), output("s2", 6, "y")];
    for (const f of frames) socket.receive(f);
    await h.settle();
    expect([one.join(""), two.join("")]).toEqual(["abé", "xy"]);
    socket.close();
    await h.settle();
    const second = h.sockets.last();
    expect(second).not.toBe(socket);
    second.open();
    await h.settle();
    expect(second.sent.map((f) => f.payload)).toEqual([{ sessionId: "s1", lastSeq: 4 }]);
    second.reply(second.sent[0]!, "terminal.attached", { scrollback: [{ bytesBase64: b64("c") }], nextSeq: 6 });
    await h.settle();
    second.receive(output("s1", 6, "d"));
    await h.settle();
    expect(second.sent.map((f) => f.payload)).toEqual([
      { sessionId: "s1", lastSeq: 4 },
      { sessionId: "s2", lastSeq: 6 },
    ]);
    expect(one.join("")).toBe(`abé${noticeText("déconnecté — reconnexion…")}${noticeText("reconnecté")}cd`);
    expect(h.workers.map((w) => w.terminated)).toEqual([true, false]);
  });

  it("holds output while the sink has not settled the last batch, then hands it over joined; other frames go at once", async () => {
    const h = harness();
    let release!: () => void;
    const held = () => new Promise<void>((resolve) => (release = resolve));
    const got = await openTerminal(h, "s1", held);
    const socket = h.sockets.last();
    socket.receive(output("s1", 2, "first "));
    await h.settle();
    for (const [i, s] of ["a", "b", "c"].entries()) socket.receive(output("s1", 3 + i, s));
    await h.settle();
    expect(got).toEqual(["first "]);
    release();
    await h.settle();
    expect(got).toEqual(["first ", "abc"]);
    // Still held: a status frame goes at once, after the output before it.
    socket.receive(output("s1", 6, "d"));
    socket.receive({ kind: "terminal.status", payload: { sessionId: "s1", status: "exited", exitCode: 3 } });
    await h.settle();
    expect(got).toEqual(["first ", "abc", "d", noticeText("session terminée (code 3)")]);
  });

  it("passes a reply on before the output behind it, also while output is held, so the session it opens gets that output", async () => {
    const h = harness();
    let release!: () => void;
    await openTerminal(h, "s1", () => new Promise<void>((resolve) => (release = resolve)));
    const socket = h.sockets.last();
    socket.receive(output("s1", 2, "busy"));
    await h.settle();
    const got: string[] = [];
    const opening = h.client.openTerminal({ cwd: "/", rows: 2, cols: 3, onData: (bytes) => void got.push(text(bytes)) });
    await h.settle();
    // The server's reply and the new session's first output, read in one go.
    socket.reply(socket.sent.at(-1)!, "terminal.attached", { session: { sessionId: "s2" }, scrollback: [], nextSeq: 1 });
    socket.receive(output("s2", 1, "prompt$ "));
    await h.settle();
    await expect(opening).resolves.toMatchObject({ sessionId: "s2" });
    expect(got).toEqual([]);
    release();
    await h.settle();
    expect(got).toEqual(["prompt$ "]);
  });

  it.each<[string, (() => Promise<void>) | undefined, number]>([
    ["hands a large run's buffer back with the ack once a sink's promise settles", () => Promise.resolve(), 1],
    ["keeps it from the worker when the sink answered at once and may still hold the bytes", undefined, 0],
  ])("%s", async (_name, answer, handedBack) => {
    const h = harness();
    const got = await openTerminal(h, "s1", answer);
    const socket = h.sockets.last();
    const large = "x".repeat(32 * 1024);
    socket.receive(output("s1", 2, large));
    await h.settle();
    expect(got).toEqual([large]);
    // The last batch and its ack; the reply that opened the session came before them.
    const sent = h.workers[0]!.fromWorker.filter((m) => m.op === "frames").at(-1)!;
    const ack = h.workers[0]!.toWorker.filter((m) => m.op === "ack").at(-1)!;
    expect([sent.buffers?.length, ack.buffers?.length]).toEqual([1, handedBack]);
    if (handedBack) expect(ack.buffers![0]).toBe(sent.buffers![0]);
  });

  it("closes through the worker on dispose, which then ends", async () => {
    const h = harness();
    await openTerminal(h, "s1");
    h.client.dispose();
    await h.settle();
    expect(h.sockets.last().closed).toBe(true);
    expect(h.workers[0]).toMatchObject({ terminated: true, closed: true });
    expect(h.client.getConnectionState()).toBe("closed");
  });

  it("uses a socket on the page's thread when the worker fails before it says a word, then for every later socket", async () => {
    const sockets = fakeSockets();
    let started = 0;
    const broken = (): WorkerLike => {
      started += 1;
      const worker: WorkerLike = { onmessage: null, onerror: null, postMessage: () => {}, terminate: () => {} };
      setTimeout(() => worker.onerror?.({ preventDefault: () => {} }), 0);
      return worker;
    };
    const factory = (url: string) => (workersUsable() ? new WorkerSocket(url, broken, sockets.factory) : sockets.factory(url));
    const client = new RemoteSocketClient({ wsUrl: "ws://h:7", socketFactory: factory });
    const pong = client.send("ping", {});
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(sockets.sockets.map((s) => s.url)).toEqual(["ws://h:7/api/ws"]);
    sockets.last().open();
    await new Promise((resolve) => setTimeout(resolve, 0));
    sockets.last().reply(sockets.last().sent[0]!, "pong");
    await expect(pong).resolves.toMatchObject({ kind: "pong" });
    expect(workersUsable()).toBe(false);
    client.disconnect();
    void client.send("ping", {});
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([started, sockets.sockets.length]).toEqual([1, 2]);
  });

  it.each<[string, { throws?: boolean; speaksFirst?: boolean; closeFirst?: boolean }, { plain: number; closed: boolean; prevented: boolean }]>([
    ["a worker that cannot be made gives a plain socket at once", { throws: true }, { plain: 1, closed: false, prevented: false }],
    ["a worker that fails before it speaks gives a plain socket", {}, { plain: 1, closed: false, prevented: true }],
    ["a worker that fails after its socket was closed gives none, and the close", { closeFirst: true }, { plain: 0, closed: true, prevented: true }],
    ["a worker that fails after it spoke is left to the browser", { speaksFirst: true }, { plain: 0, closed: false, prevented: false }],
  ])("%s", (_name, how, expected) => {
    const sockets = fakeSockets();
    let prevented = false;
    let worker: WorkerLike | null = null;
    const start = (): WorkerLike => {
      if (how.throws) throw new Error("no module workers here");
      worker = { onmessage: null, onerror: null, postMessage: () => {}, terminate: () => {} };
      return worker;
    };
    const socket = new WorkerSocket("ws://h:7/api/ws", start, sockets.factory);
    let closed = false;
    socket.onclose = () => void (closed = true);
    if (how.closeFirst) socket.close();
    const w = worker as WorkerLike | null;
    if (how.speaksFirst) w?.onmessage?.({ data: { op: "ready" } });
    w?.onerror?.({ preventDefault: () => void (prevented = true) });
    expect({ plain: sockets.sockets.length, closed, prevented }).toEqual(expected);
    expect(sockets.sockets.map((s) => s.url)).toEqual(expected.plain ? ["ws://h:7/api/ws"] : []);
  });
});
