import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeSockets, type FakeSocket } from "../../test-support/fakeSocket";
import { DecodedFrames } from "./outputFrames";
import { decodeBase64, encodeBase64, noticeText, RemoteSocketClient } from "./socketClient";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
const b64 = (s: string) => btoa(s);
const flush = () => vi.advanceTimersByTimeAsync(0);

function setup(options: { onReconnectFailed?: () => void } = {}) {
  const sockets = fakeSockets();
  const client = new RemoteSocketClient({ wsUrl: "ws://h:7/", socketFactory: sockets.factory, ...options });
  const states: string[] = [];
  client.onConnectionStateChange((s) => states.push(s));
  return { client, sockets, states };
}

/** Attaches session s1 over an open socket; returns what its sink received, as text. */
async function attached(client: RemoteSocketClient, sockets: ReturnType<typeof fakeSockets>, nextSeq = 1) {
  const out: string[] = [];
  const statuses: unknown[][] = [];
  const attaching = client.openTerminal({
    cwd: "/",
    rows: 2,
    cols: 3,
    onData: (b) => out.push(text(b)),
    onStatus: (...args) => statuses.push(args),
  });
  await flush();
  sockets.last().open();
  await flush();
  const socket = sockets.last();
  socket.reply(socket.sent.at(-1)!, "terminal.attached", { session: { sessionId: "s1" }, scrollback: [], nextSeq });
  await attaching;
  return { out, statuses, socket };
}

describe("RemoteSocketClient: requests", () => {
  it("shares one connection among requests made before it opens and sends them in call order", async () => {
    const { client, sockets, states } = setup();
    const replies = Array.from({ length: 10 }, (_, i) => client.send("ping", { n: i }));
    await flush();
    expect(sockets.sockets).toHaveLength(1);
    expect(sockets.last().url).toBe("ws://h:7/api/ws");
    expect(states).toEqual([]); // already "connecting"
    sockets.last().open();
    await flush();
    const sent = sockets.last().sent;
    expect(sent.map((f) => f.payload.n)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    const ids = sent.map((f) => Number(f.id.slice(1)));
    expect(sent.every((f) => /^c\d+$/.test(f.id))).toBe(true);
    expect(ids.map((id, i) => id - ids[0]! - i)).toEqual(Array(10).fill(0));
    expect(states).toEqual(["connected"]);
    // Replies out of order reach their own request; a "pong" resolves with the whole frame.
    for (const f of [...sent].reverse()) sockets.last().reply(f, "pong", { n: f.payload.n });
    const frames = await Promise.all(replies);
    expect(frames[3]).toStrictEqual({ kind: "pong", replyTo: sent[3]!.id, payload: { n: 3 } });
  });

  it("rejects with an error reply's payload and ignores frames that do not parse or reply to nothing", async () => {
    const { client, sockets } = setup();
    const reply = client.send("terminal.close", { sessionId: "x" });
    await flush();
    sockets.last().open();
    await flush();
    const socket = sockets.last();
    const [frame] = socket.sent;
    socket.receive("{not json");
    socket.receive({ kind: "pong", replyTo: "c999999", payload: {} });
    socket.receive({ kind: "pong", payload: {} });
    socket.receive({ kind: "terminal.output", replyTo: frame!.id, payload: { sessionId: "x", seq: 1, bytesBase64: "" } });
    socket.reply(frame!, "error", { code: "NOT_FOUND", message: "no session x", detail: 1 });
    await expect(reply).rejects.toStrictEqual({ code: "NOT_FOUND", message: "no session x", detail: 1 });
  });

  it("rejects every request in flight when the socket closes", async () => {
    const { client, sockets } = setup();
    const a = client.send("ping", {});
    const b = client.send("ping", {});
    await flush();
    sockets.last().open();
    await flush();
    sockets.last().close();
    const closed = { code: "WS_CLOSED", message: "socket closed" };
    await expect(a).rejects.toStrictEqual(closed);
    await expect(b).rejects.toStrictEqual(closed);
  });

  it("does not reopen a closed socket while nothing listens, until the next request", async () => {
    const { client, sockets, states } = setup();
    const ping = client.send("ping", {});
    await flush();
    sockets.last().open();
    await flush();
    sockets.last().close();
    await expect(ping).rejects.toMatchObject({ code: "WS_CLOSED" });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets.sockets).toHaveLength(1);
    void client.send("ping", {});
    await flush();
    expect(sockets.sockets).toHaveLength(2);
    expect(states).toEqual(["connected", "reconnecting"]);
  });

  it("encodes input as standard Base64, also past the argument limit of one call", () => {
    const big = new Uint8Array(100_000).map((_, i) => i % 256);
    expect(decodeBase64(encodeBase64(big))).toStrictEqual(big);
    expect(encodeBase64(new Uint8Array([1, 255, 62, 63]))).toBe("Af8+Pw==");
  });
});

describe("RemoteSocketClient: terminals", () => {
  it("sends the open request with a null node, and routes output to its own session only", async () => {
    const { client, sockets } = setup();
    const { out, socket } = await attached(client, sockets);
    expect(socket.sent[0]).toMatchObject({ kind: "terminal.open", payload: { cwd: "/", rows: 2, cols: 3, nodeId: null } });
    socket.receive({ kind: "terminal.output", payload: { sessionId: "s1", seq: 1, bytesBase64: encodeBase64(new TextEncoder().encode("hé")) } });
    socket.receive({ kind: "terminal.output", payload: { sessionId: "other", seq: 9, bytesBase64: b64("x") } });
    expect(out).toEqual(["hé"]);
  });

  it.each<[{ status: string; exitCode?: number | null }, string | null, boolean]>([
    [{ status: "exited", exitCode: 0 }, "session terminée (code 0)", true],
    [{ status: "closed", exitCode: null }, "session terminée", true],
    [{ status: "exited" }, "session terminée", true],
    [{ status: "running", exitCode: null }, null, false],
  ])("a status frame %j", async (status, notice, ends) => {
    const { client, sockets } = setup();
    const { out, statuses, socket } = await attached(client, sockets);
    socket.receive({ kind: "terminal.status", replyTo: "c1", payload: { sessionId: "s1", ...status } });
    socket.receive({ kind: "terminal.output", payload: { sessionId: "s1", seq: 2, bytesBase64: b64("later") } });
    expect(out).toEqual([...(notice ? [noticeText(notice)] : []), ...(ends ? [] : ["later"])]);
    expect(statuses).toEqual([[status.status, status.exitCode]]);
  });

  it("detaches without awaiting a reply and closes awaiting one; neither session hears output after", async () => {
    const { client, sockets } = setup();
    const { out, socket } = await attached(client, sockets);
    client.detachTerminal("s1");
    await flush();
    expect(socket.sent.at(-1)).toMatchObject({ kind: "terminal.detach", payload: { sessionId: "s1" } });
    socket.receive({ kind: "terminal.output", payload: { sessionId: "s1", seq: 2, bytesBase64: b64("x") } });
    expect(out).toEqual([]);
    const closing = client.closeTerminalSession("s2");
    await flush();
    socket.reply(socket.sent.at(-1)!, "terminal.closed");
    await expect(closing).resolves.toBeUndefined();
    expect(socket.sent.at(-1)).toMatchObject({ kind: "terminal.close", payload: { sessionId: "s2" } });
  });

  it("closes on the server's answer to a close: the session's status frame, which names no request, or an error", async () => {
    const { client, sockets } = setup();
    const { socket } = await attached(client, sockets);
    let done = false;
    const closing = client.closeTerminalSession("s1").then(() => (done = true));
    await flush();
    socket.receive({ kind: "terminal.status", payload: { sessionId: "other", status: "exited", exitCode: null } });
    await flush();
    expect(done).toBe(false);
    socket.receive({ kind: "terminal.status", payload: { sessionId: "s1", status: "exited", exitCode: null } });
    await closing;
    const refused = client.closeTerminalSession("gone");
    await flush();
    socket.reply(socket.sent.at(-1)!, "error", { code: "NOT_FOUND", message: "not found: terminal session gone" });
    await expect(refused).rejects.toMatchObject({ code: "NOT_FOUND" });
  });
});

describe("RemoteSocketClient: reconnection", () => {
  async function failNext(sockets: ReturnType<typeof fakeSockets>, count: number, waited: number[]) {
    for (let i = 0; i < count; i++) {
      const before = sockets.sockets.length;
      let ms = 0;
      while (sockets.sockets.length === before) {
        await vi.advanceTimersByTimeAsync(100);
        ms += 100;
      }
      waited.push(ms);
      sockets.last().fail();
      await flush();
    }
  }

  it("waits 500 ms doubling to 10000 between failed attempts, notices each, and starts again at 500 after a success", async () => {
    const failed = vi.fn();
    const { client, sockets, states } = setup({ onReconnectFailed: failed });
    const { out, socket } = await attached(client, sockets);
    socket.close();
    const waited: number[] = [];
    await failNext(sockets, 7, waited);
    expect(waited).toEqual([500, 1000, 2000, 4000, 8000, 10000, 10000]);
    expect(failed).toHaveBeenCalledTimes(7);
    const lost = noticeText("déconnecté — reconnexion…");
    expect(out).toEqual(Array(8).fill(lost));
    expect(states).toEqual(["connected", "reconnecting"]);
    // The eighth attempt opens; the terminal is attached again.
    await vi.advanceTimersByTimeAsync(10000);
    sockets.last().open();
    await flush();
    expect(states).toEqual(["connected", "reconnecting", "connected"]);
    sockets.last().reply(sockets.last().sent[0]!, "terminal.attached", { scrollback: [], nextSeq: 1 });
    await flush();
    sockets.last().close();
    const after: number[] = [];
    await failNext(sockets, 1, after);
    expect(after).toEqual([500]);
  });

  it("re-attaches from the last sequence seen and writes the notice, then the missed output, once", async () => {
    const { client, sockets } = setup();
    const { out, socket } = await attached(client, sockets, 5);
    socket.receive({ kind: "terminal.output", payload: { sessionId: "s1", seq: 7, bytesBase64: b64("seven") } });
    socket.close();
    await vi.advanceTimersByTimeAsync(500);
    const second = sockets.last();
    second.open();
    await flush();
    expect(second.sent).toHaveLength(1);
    expect(second.sent[0]).toMatchObject({ kind: "terminal.attach", payload: { sessionId: "s1", lastSeq: 7 } });
    expect(Object.keys(second.sent[0]!.payload).sort()).toEqual(["lastSeq", "sessionId"]);
    second.reply(second.sent[0]!, "terminal.attached", { scrollback: [{ bytesBase64: b64("eight") }], nextSeq: 12 });
    await flush();
    expect(out).toEqual(["seven", noticeText("déconnecté — reconnexion…"), noticeText("reconnecté"), "eight"]);
    // The next re-attach starts from the reply's nextSeq − 1.
    second.close();
    await vi.advanceTimersByTimeAsync(500);
    sockets.last().open();
    await flush();
    expect(sockets.last().sent[0]).toMatchObject({ payload: { sessionId: "s1", lastSeq: 11 } });
  });

  it("re-attaches from where its output was and shows each byte once: the rest, or all of it anew on a gap", async () => {
    const cases = [
      { reply: { gap: false, scrollback: [{ bytesBase64: b64("eight") }], nextSeq: 1, offset: 20 }, shown: [noticeText("reconnecté"), "eight"] },
      { reply: { gap: true, scrollback: [{ bytesBase64: b64("one-seven-eight") }], nextSeq: 1, offset: 20 }, shown: ["\u001bcone-seven-eight", noticeText("reconnecté")] },
    ];
    for (const { reply, shown } of cases) {
      const { client, sockets } = setup();
      const out: string[] = [];
      const attaching = client.openTerminal({ cwd: "/", rows: 2, cols: 3, onData: (b) => out.push(text(b)) });
      await flush();
      sockets.last().open();
      await flush();
      const socket = sockets.last();
      socket.reply(socket.sent[0]!, "terminal.attached", { session: { sessionId: "s1" }, scrollback: [], nextSeq: 0, offset: 10 });
      await attaching;
      socket.receive({ kind: "terminal.output", payload: { sessionId: "s1", seq: 0, bytesBase64: b64("seven") } });
      socket.close();
      await vi.advanceTimersByTimeAsync(500);
      const second = sockets.last();
      second.open();
      await flush();
      expect(second.sent[0]).toMatchObject({ kind: "terminal.attach", payload: { sessionId: "s1", lastSeq: 0, offset: 15 } });
      second.reply(second.sent[0]!, "terminal.attached", reply);
      await flush();
      expect(out).toEqual(["seven", noticeText("déconnecté — reconnexion…"), ...shown]);
      // Counted on from the reply's offset.
      second.receive({ kind: "terminal.output", payload: { sessionId: "s1", seq: 1, bytesBase64: b64("nine") } });
      second.close();
      await vi.advanceTimersByTimeAsync(500);
      sockets.last().open();
      await flush();
      expect(sockets.last().sent[0]).toMatchObject({ payload: { sessionId: "s1", lastSeq: 1, offset: 24 } });
      client.dispose();
    }
  });

  it("types a paste of any size in order, in frames under the server's cap", async () => {
    const { client, sockets } = setup();
    const paste = new Uint8Array(100 * 1024 + 7).map((_, i) => 32 + (i % 90));
    const writing = client.writeInput("s1", paste);
    const key = client.writeInput("s1", new Uint8Array([13]));
    await flush();
    sockets.last().open();
    await Promise.all([writing, key]);
    const frames = sockets.last().sent;
    expect(frames.every((f) => f.kind === "terminal.input" && f.payload.sessionId === "s1")).toBe(true);
    expect(frames.every((f) => JSON.stringify(f).length < 65536)).toBe(true);
    expect(frames.length).toBeGreaterThan(2);
    const typed = frames.map((f) => decodeBase64(f.payload.bytesBase64 as string));
    expect(typed.at(-1)).toEqual(new Uint8Array([13]));
    expect(Buffer.concat(typed.slice(0, -1))).toEqual(Buffer.from(paste));
  });

  it("attaches again when the server drops a stream it fell behind on, and ignores other unanswered errors", async () => {
    const { client, sockets } = setup();
    const { out, socket } = await attached(client, sockets, 5);
    socket.receive({ kind: "terminal.output", payload: { sessionId: "s1", seq: 7, bytesBase64: b64("seven") } });
    for (const payload of [
      { code: "WS_CLOSED", message: "websocket output closed", sessionId: "other" },
      { code: "INVALID", message: "x", sessionId: "s1" },
      { code: "WS_PROTOCOL", message: "x", sessionId: null },
    ])
      socket.receive({ kind: "error", payload });
    await flush();
    expect(socket.sent).toHaveLength(1);
    socket.receive({ kind: "error", payload: { code: "WS_CLOSED", message: "websocket output closed", sessionId: "s1" } });
    await flush();
    expect(socket.sent).toHaveLength(2);
    expect(socket.sent[1]).toMatchObject({ kind: "terminal.attach", payload: { sessionId: "s1", lastSeq: 7 } });
    socket.reply(socket.sent[1]!, "terminal.attached", { scrollback: [{ bytesBase64: b64("tail") }], nextSeq: 1 });
    await flush();
    socket.receive({ kind: "terminal.output", payload: { sessionId: "s1", seq: 1, bytesBase64: b64("next") } });
    expect(out).toEqual(["seven", noticeText("en retard — reprise"), noticeText("repris"), "tail", "next"]);
  });

  it("attaches a session from a given sequence and leaves rows and columns out when not given", async () => {
    const { client, sockets } = setup();
    const attaching = client.attachTerminal({ sessionId: "s5", lastSeq: 3, onData: () => {} });
    await flush();
    sockets.last().open();
    await flush();
    const socket = sockets.last();
    expect(socket.sent[0]!.payload).toStrictEqual({ sessionId: "s5", lastSeq: 3 });
    socket.reply(socket.sent[0]!, "terminal.attached", {
      scrollback: [{ bytesBase64: b64("ab") }, { bytesBase64: b64("cd") }],
      sizes: [
        { offset: 0, rows: 24, cols: 80 },
        { offset: 3, rows: 24, cols: 40 },
      ],
      status: "running",
    });
    const result = await attaching;
    expect({ ...result, scrollback: text(result.scrollback) }).toStrictEqual({
      sessionId: "s5",
      scrollback: "abcd",
      sizes: [
        { offset: 0, rows: 24, cols: 80 },
        { offset: 3, rows: 24, cols: 40 },
      ],
      assignedConversationId: undefined,
      status: "running",
    });
  });

  it("takes no sizes from a reply without them or with one that is not a size", async () => {
    const cases: [string, unknown][] = [
      ["absent", undefined],
      ["not a list", { offset: 0, rows: 24, cols: 80 }],
      ["one without columns", [{ offset: 0, rows: 24, cols: 80 }, { offset: 1, rows: 24 }]],
      ["one as text", [{ offset: "0", rows: 24, cols: 80 }]],
    ];
    for (const [name, sizes] of cases) {
      const { client, sockets } = setup();
      const attaching = client.attachTerminal({ sessionId: "s6", lastSeq: null, onData: () => {} });
      await flush();
      sockets.last().open();
      await flush();
      sockets.last().reply(sockets.last().sent[0]!, "terminal.attached", { scrollback: [{ bytesBase64: b64("ab") }], sizes });
      const result = await attaching;
      expect([name, result.sizes, text(result.scrollback)]).toStrictEqual([name, [], "ab"]);
    }
  });
});

describe("RemoteSocketClient: disconnect and dispose", () => {
  it("disconnect rejects what is pending, forgets terminals, does not reconnect, and a later request connects anew", async () => {
    const { client, sockets, states } = setup();
    const { out, socket } = await attached(client, sockets);
    const pending = client.send("ping", {});
    await flush();
    client.disconnect();
    await expect(pending).rejects.toStrictEqual({ code: "WS_CLOSED", message: "client disconnected" });
    expect(socket.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets.sockets).toHaveLength(1);
    expect(out).toEqual([]);
    expect(client.getConnectionState()).toBe("closed");
    void client.send("ping", {});
    await flush();
    expect(sockets.sockets).toHaveLength(2);
    expect(states).toEqual(["connected", "closed", "connecting"]);
  });

  it("dispose rejects what is pending, closes for good and refuses later requests", async () => {
    const { client, sockets, states } = setup();
    await attached(client, sockets);
    const pending = client.send("ping", {});
    await flush();
    client.dispose();
    await expect(pending).rejects.toStrictEqual({ code: "WS_CLOSED", message: "client disposed" });
    await vi.advanceTimersByTimeAsync(60_000);
    await expect(client.send("ping", {})).rejects.toStrictEqual({ code: "WS_CLOSED", message: "socket not connected" });
    expect(sockets.sockets).toHaveLength(1);
    expect(states).toEqual(["connected", "closed"]);
  });

  it("a request made while the socket fails to open rejects as not connected", async () => {
    const { client, sockets } = setup();
    const ping = client.send("ping", {});
    await flush();
    (sockets.last() as FakeSocket).fail();
    await expect(ping).rejects.toStrictEqual({ code: "WS_CLOSED", message: "socket not connected" });
  });
});

describe("RemoteSocketClient: frames decoded off the page's thread", () => {
  it("routes each run in order, counts its seq, reports what the sinks returned, and a throwing sink costs its own bytes only", async () => {
    const { client, sockets } = setup();
    const { out, socket } = await attached(client, sockets);
    const boom = new Error("sink failed");
    const attaching = client.attachTerminal({ sessionId: "s2", onData: () => { throw boom; } });
    await flush();
    socket.reply(socket.sent.at(-1)!, "terminal.attached", { scrollback: [] });
    await attaching;
    const run = (sessionId: string, seq: number | null, s: string | null) => ({ sessionId, seq, bytes: s === null ? null : new TextEncoder().encode(s) });
    let reported: unknown[] | null = null;
    const batch = new DecodedFrames(
      [run("s1", 4, "ab"), run("s2", 9, "x"), run("s1", null, null), run("nobody", 1, "z"), run("s1", 6, "c")],
      (results) => void (reported = results),
    );
    expect(() => socket.onmessage!({ data: batch })).toThrow(boom);
    expect(out).toEqual(["ab", "c"]);
    expect(reported).toEqual([1, undefined, undefined, 2]);
    client.detachTerminal("s2");
    await flush();
    socket.close();
    await vi.advanceTimersByTimeAsync(500);
    sockets.last().open();
    await flush();
    expect(sockets.last().sent.map((f) => f.payload)).toEqual([{ sessionId: "s1", lastSeq: 6 }]);
  });
});
