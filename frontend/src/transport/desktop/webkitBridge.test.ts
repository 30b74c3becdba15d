import { describe, expect, it, vi } from "vitest";
import { noteKey } from "../../terminal/typing";
import { createWebKitBridge, decodeByteText, decodeBytes, type NativeHandler } from "./webkitBridge";

type Delivery = [kind: 0 | 1 | 2, id: number, payload: unknown];

// A batch as the native side sends it: the entries' texts one after the
// other and their lengths.
function batchText(batch: Delivery[]): [string, string] {
  const texts = batch.map((entry) => JSON.stringify(entry));
  return [texts.join(""), texts.map((t) => t.length).join(",")];
}

// A native handler that records each message and answers from a script.
function nativeSide(answer: (message: { cmd: string; args: Record<string, unknown> }) => string) {
  const sent: { cmd: string; args: Record<string, unknown> }[] = [];
  const handler: NativeHandler = {
    postMessage: async (text: string) => {
      const message = JSON.parse(text);
      sent.push(message);
      return answer(message);
    },
  };
  const host = {} as Window;
  const bridge = createWebKitBridge(handler, host);
  const deliver = (batch: Delivery[]) => host.__KAVO_DELIVER__!(...batchText(batch));
  // Entries' texts as they are, for the ones that are not JSON.
  const deliverTexts = (texts: string[]) => host.__KAVO_DELIVER__!(texts.join(""), texts.map((t) => t.length).join(","));
  return { bridge, sent, deliver, deliverTexts };
}

describe("the WebKit shell bridge", () => {
  it("resolves with the result and rejects with exactly the error value", async () => {
    const cases: { envelope: string; resolves?: unknown; rejects?: unknown }[] = [
      { envelope: '{"ok":{"version":"0.3.0"}}', resolves: { version: "0.3.0" } },
      { envelope: '{"ok":null}', resolves: null },
      { envelope: '{"err":{"code":"NOT_FOUND","message":"not found: store item"}}', rejects: { code: "NOT_FOUND", message: "not found: store item" } },
      { envelope: '{"err":"Command Health not found"}', rejects: "Command Health not found" },
    ];
    for (const c of cases) {
      const { bridge } = nativeSide(() => c.envelope);
      const call = bridge.invoke("health", { request: null });
      if ("resolves" in c) await expect(call).resolves.toEqual(c.resolves);
      else await expect(call).rejects.toEqual(c.rejects);
    }
  });

  it("fails as a transport error when the native side is unreachable or garbled", async () => {
    const broken: NativeHandler = { postMessage: () => Promise.reject(new Error("gone")) };
    await expect(createWebKitBridge(broken, {} as Window).invoke("health", {})).rejects.toEqual({
      code: "TRANSPORT_ERROR",
      message: "gone",
    });
    const { bridge } = nativeSide(() => "not json");
    await expect(bridge.invoke("health", {})).rejects.toMatchObject({ code: "TRANSPORT_ERROR" });
  });

  it("sends channels as ids and delivers their messages in order, to the right channel only", async () => {
    const { bridge, sent, deliver } = nativeSide(() => '{"ok":null}');
    const first = bridge.channel<number[]>();
    const second = bridge.channel<number[]>();
    const got: string[] = [];
    first.onmessage = (m) => got.push(`first ${JSON.stringify(m)}`);
    second.onmessage = (m) => got.push(`second ${JSON.stringify(m)}`);
    await bridge.invoke("open_terminal", { request: { cwd: "/", rows: 2, cols: 3 }, onOutput: first });
    expect(sent[0]).toEqual({ cmd: "open_terminal", args: { request: { cwd: "/", rows: 2, cols: 3 }, onOutput: "__CHANNEL__:1" } });
    deliver([[0, 1, [104, 105]], [0, 2, [1]], [0, 99, [7]], [0, 1, [33]]]);
    expect(got).toEqual(["first [104,105]", "second [1]", "first [33]"]);
  });

  it("hands a byte channel's run of chunks over as one Uint8Array, before any other entry", () => {
    const { bridge, deliver } = nativeSide(() => '{"ok":null}');
    const out = bridge.channel<Uint8Array>();
    const other = bridge.channel<Uint8Array>();
    const chat = bridge.channel<unknown>();
    out.bytes = true;
    other.bytes = true;
    const got: string[] = [];
    out.onmessage = (m) => got.push(`out ${m instanceof Uint8Array} ${Array.from(m)}`);
    other.onmessage = (m) => got.push(`other ${Array.from(m)}`);
    chat.onmessage = (m) => got.push(`chat ${JSON.stringify(m)}`);
    deliver([
      [0, 1, [104, 105]],
      [0, 2, [0]],
      [0, 1, []],
      [0, 1, [255, 10, 7]],
      [0, 3, { kind: "textDelta", text: "déjà 🙂" }],
      [0, 1, [33]],
      [2, 1, null],
      [0, 1, [34]],
    ]);
    expect(got).toEqual([
      "out true 104,105,255,10,7",
      "other 0",
      'chat {"kind":"textDelta","text":"déjà 🙂"}',
      "out true 33",
    ]);
  });

  it("hands terminal output sent one character per byte over as one Uint8Array per run of a channel", () => {
    const { bridge, deliverTexts } = nativeSide(() => '{"ok":null}');
    const out = bridge.channel<Uint8Array>();
    const other = bridge.channel<Uint8Array>();
    const chat = bridge.channel<unknown>();
    out.bytes = true;
    const got: string[] = [];
    out.onmessage = (m) => got.push(`out ${m instanceof Uint8Array} ${Array.from(m)}`);
    // No flag: the entry's kind says the message is bytes.
    other.onmessage = (m) => got.push(`other ${m instanceof Uint8Array} ${Array.from(m)}`);
    chat.onmessage = (m) => got.push(`chat ${JSON.stringify(m)}`);
    deliverTexts([
      "[3,1,hi]",
      "[3,2,\u0100]",
      "[3,1,]",
      // Brackets, quotes and commas are bytes like any other.
      "[3,1,\u00ff\n\x07],\"[]",
      "[0,1,[1,2]]",
      "[3,1,\x1b[0m]",
      '[0,3,{"kind":"textDelta","text":"déjà 🙂"}]',
      "[3,1,!]",
      "[2,1,null]",
      "[3,1,late]",
    ]);
    expect(got).toEqual([
      "out true 104,105,255,10,7,93,44,34,91",
      "other true 0",
      "out true 1,2",
      "out true 27,91,48,109",
      'chat {"kind":"textDelta","text":"déjà 🙂"}',
      "out true 33",
    ]);
  });

  it("reads one byte per character, 0 from U+0100", () => {
    const text = "[3,1,ab]\u00ff\u0100\u0080\x00z";
    const cases: { spans: number[]; bytes: number[] }[] = [
      { spans: [], bytes: [] },
      { spans: [5, 7], bytes: [97, 98] },
      { spans: [5, 7, 7, 7, 8, 13], bytes: [97, 98, 255, 0, 128, 0, 122] },
    ];
    for (const c of cases) expect(Array.from(decodeByteText(text, c.spans))).toEqual(c.bytes);
  });

  it("reads byte values from a text with anything around them", () => {
    const text = 'x[0,1,[104,105]]"[]"[7]';
    const cases: { spans: number[]; bytes: number[] }[] = [
      { spans: [], bytes: [] },
      { spans: [6, 15], bytes: [104, 105] },
      { spans: [6, 15, 18, 20, 20, 23], bytes: [104, 105, 7] },
      { spans: [1, 17], bytes: [0, 1, 104, 105] },
    ];
    for (const c of cases) expect(Array.from(decodeBytes(text, c.spans))).toEqual(c.bytes);
  });

  it("answers each decode its own bytes, exactly as many as it read", () => {
    const first = decodeBytes("[1,2,3]", [1, 6]);
    const second = decodeBytes("[200,201,202,203,204,205]", [1, 24]);
    expect(Array.from(first)).toEqual([1, 2, 3]);
    expect(Array.from(second)).toEqual([200, 201, 202, 203, 204, 205]);
    expect(first.buffer.byteLength).toBe(3);
  });

  it("releases a channel at its end mark, after its earlier messages", () => {
    const { bridge, deliver } = nativeSide(() => '{"ok":null}');
    const channel = bridge.channel<number[]>();
    const got: number[][] = [];
    channel.onmessage = (m) => got.push(m);
    deliver([[0, 1, [1]], [2, 1, null], [0, 1, [2]]]);
    deliver([[0, 1, [3]]]);
    expect(got).toEqual([[1]]);
  });

  it("answers a batch once every channel has taken its messages in, and at once when none holds it", async () => {
    const { bridge, deliver } = nativeSide(() => '{"ok":null}');
    const slow = bridge.channel<number[]>();
    const failing = bridge.channel<number[]>();
    const plain = bridge.channel<number[]>();
    const done: (() => void)[] = [];
    slow.onmessage = () => new Promise<void>((resolve) => done.push(resolve));
    failing.onmessage = () => Promise.reject(new Error("parse failed"));
    plain.onmessage = () => 1;
    expect(deliver([[0, 3, [1]]])).toBeUndefined();
    let settled = false;
    const answer = (deliver([[0, 1, [1]], [0, 2, [2]], [0, 1, [3]], [0, 3, [4]]]) as Promise<unknown>).then(() => (settled = true));
    await Promise.resolve();
    expect(done).toHaveLength(2);
    done[0]!();
    await new Promise((r) => setTimeout(r, 0));
    expect(settled).toBe(false);
    done[1]!();
    await answer;
    expect(settled).toBe(true);
  });

  it("says in its answer whether a key was typed into a terminal within two seconds", async () => {
    const { bridge, deliver } = nativeSide(() => '{"ok":null}');
    const out = bridge.channel<Uint8Array>();
    out.bytes = true;
    out.onmessage = () => Promise.resolve();
    const clock = vi.spyOn(performance, "now").mockReturnValue(1_000_000);
    try {
      const cases = [
        { keyAt: 1_000_000 - 2000, answer: undefined },
        { keyAt: 1_000_000 - 1999, answer: true },
      ];
      for (const c of cases) {
        noteKey(c.keyAt);
        expect(deliver([[1, 9, null]])).toBe(c.answer);
        await expect(deliver([[0, 1, [104]]])).resolves.toBe(c.answer);
      }
    } finally {
      clock.mockRestore();
      noteKey(Number.NEGATIVE_INFINITY);
    }
  });

  it("listens through the shell and stops delivering after unlisten", async () => {
    const { bridge, sent, deliver } = nativeSide((m) => (m.cmd === "plugin:event|listen" ? `{"ok":${m.args.handler}}` : '{"ok":null}'));
    const seen: unknown[] = [];
    const unlisten = await bridge.listen("domain://event", (p) => seen.push(p));
    expect(sent[0]).toEqual({ cmd: "plugin:event|listen", args: { event: "domain://event", handler: 1 } });
    deliver([[1, 1, { type: "agentLaunched" }]]);
    unlisten();
    unlisten();
    deliver([[1, 1, { type: "late" }]]);
    expect(seen).toEqual([{ type: "agentLaunched" }]);
    await Promise.resolve();
    expect(sent.filter((m) => m.cmd === "plugin:event|unlisten")).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: "domain://event", eventId: 1 } },
    ]);
  });

  it("keeps delivering after one handler throws", () => {
    const { bridge, deliver } = nativeSide(() => '{"ok":null}');
    const a = bridge.channel<number>();
    const b = bridge.channel<number>();
    const got: number[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    a.onmessage = () => {
      throw new Error("boom");
    };
    b.onmessage = (m) => got.push(m);
    deliver([[0, 1, 1], [0, 2, 2]]);
    expect(got).toEqual([2]);
  });

  it("opens the native dialog with the page's options", async () => {
    const { bridge, sent } = nativeSide(() => '{"ok":"/home/me/project"}');
    const options = { directory: true, multiple: false };
    await expect(bridge.openDialog(options)).resolves.toBe("/home/me/project");
    expect(sent[0]).toEqual({ cmd: "plugin:dialog|open", args: { options } });
  });
});
