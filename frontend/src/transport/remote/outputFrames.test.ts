import { describe, expect, it } from "vitest";
import { decodeBase64WithTable, decodedLengthBound, OutputCoalescer, RUN_BUFFER_BYTES, type DecodedItem } from "./outputFrames";

const utf8 = new TextEncoder();
const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const out = (sessionId: unknown, bytes: string | Uint8Array | null, seq?: unknown) =>
  JSON.stringify({
    kind: "terminal.output",
    payload: { sessionId, ...(seq === undefined ? {} : { seq }), bytesBase64: bytes === null ? "%%%" : b64(typeof bytes === "string" ? utf8.encode(bytes) : bytes) },
  });
const status = JSON.stringify({ kind: "terminal.status", payload: { sessionId: "s1", status: "exited", exitCode: 0 } });
const pong = JSON.stringify({ kind: "pong", replyTo: "c1", payload: {} });

/** Items as plain values: text frames as they came, runs with their bytes as text. */
const shown = (items: DecodedItem[]) =>
  items.map((item) =>
    typeof item === "string" ? item : { session: item.sessionId, seq: item.seq, text: item.bytes && new TextDecoder().decode(item.bytes) },
  );

describe("OutputCoalescer", () => {
  // "é" is split between frames: the joined bytes must still be whole.
  const e = utf8.encode("é");

  it.each<[string, unknown[], boolean[], ReturnType<typeof shown>]>([
    [
      "joins one session's frames, keeping the last seq",
      [out("s1", "ab", 1), out("s1", e.subarray(0, 1), 2), out("s1", e.subarray(1), 3)],
      [false, false, false],
      [{ session: "s1", seq: 3, text: "abé" }],
    ],
    [
      "starts a run at each change of session, in arrival order",
      [out("s1", "a", 1), out("s2", "x", 7), out("s2", "y", 8), out("s1", "b", 2), out("s2", "z", 9)],
      [false, false, false, false, false],
      [
        { session: "s1", seq: 1, text: "a" },
        { session: "s2", seq: 8, text: "xy" },
        { session: "s1", seq: 2, text: "b" },
        { session: "s2", seq: 9, text: "z" },
      ],
    ],
    [
      "keeps any other frame as its text, in place, and asks for it to go now",
      [out("s1", "a", 1), status, out("s1", "b", 2), pong],
      [false, true, false, true],
      [{ session: "s1", seq: 1, text: "a" }, status, { session: "s1", seq: 2, text: "b" }, pong],
    ],
    [
      "keeps the seq of the last frame that had a number, and null when none had",
      [out("s1", "a", 4), out("s1", "b", "5"), out("s2", "c"), out("s2", "d", null)],
      [false, false, false, false],
      [
        { session: "s1", seq: 4, text: "ab" },
        { session: "s2", seq: null, text: "cd" },
      ],
    ],
    [
      "counts the seq of a frame that does not decode but drops its bytes; no bytes when none decoded",
      [out("s1", "a", 1), out("s1", null, 2), out("s1", "b", 3), out("s2", null, 9)],
      [false, false, false, false],
      [
        { session: "s1", seq: 3, text: "ab" },
        { session: "s2", seq: 9, text: null },
      ],
    ],
    [
      "drops what the client ignores and passes malformed output frames on as text",
      [
        "{not json",
        new Uint8Array([1]),
        JSON.stringify({ payload: {} }),
        JSON.stringify({ kind: "terminal.output", payload: { sessionId: 5, bytesBase64: "YQ==" } }),
        JSON.stringify({ kind: "terminal.output", payload: ["s1", "YQ=="] }),
      ],
      [false, false, false, true, true],
      [
        JSON.stringify({ kind: "terminal.output", payload: { sessionId: 5, bytesBase64: "YQ==" } }),
        JSON.stringify({ kind: "terminal.output", payload: ["s1", "YQ=="] }),
      ],
    ],
  ])("%s", (_name, messages, now, expected) => {
    const frames = new OutputCoalescer();
    expect(messages.map((m) => frames.push(m))).toEqual(now);
    const { items } = frames.take();
    expect(shown(items)).toStrictEqual(expected);
    expect(frames.pending).toBe(false);
    expect(frames.take().items).toEqual([]);
  });

  it("hands over 1 MiB across 256 frames byte for byte, each run's buffer once for moving", () => {
    const frames = new OutputCoalescer();
    const all = new Uint8Array(1 << 20).map((_, i) => (i * 31 + (i >> 9)) & 255);
    for (let i = 0; i < all.length; i += 4096) frames.push(out(i < all.length / 2 ? "s1" : "s2", all.subarray(i, i + 4096), i));
    const { items, transfer } = frames.take();
    const runs = items.filter((item) => typeof item !== "string");
    expect(runs.map((r) => [r.sessionId, r.bytes!.length])).toEqual([
      ["s1", all.length / 2],
      ["s2", all.length / 2],
    ]);
    expect(Buffer.concat([runs[0]!.bytes!, runs[1]!.bytes!]).equals(all)).toBe(true);
    expect(transfer).toHaveLength(2);
    transfer.forEach((buffer, i) => expect(buffer).toBe(runs[i]!.bytes!.buffer));
  });
});

describe("decodeBase64WithTable", () => {
  // The page's own atob is the rule: the same bytes, or a failure where it throws.
  const byAtob = (text: string): number[] | null => {
    try {
      return [...atob(text)].map((c) => c.charCodeAt(0));
    } catch {
      return null;
    }
  };

  it.each([
    ["nothing", ""],
    ["whole groups", "YWJj"],
    ["two pads", "YQ=="],
    ["one pad", "YWI="],
    ["no padding on a short group", "YQ"],
    ["no padding on a three-character group", "YWI"],
    ["whitespace anywhere", " Y W\tJ\nj\r\f"],
    ["whitespace in the padding", "YQ= ="],
    ["every byte value", btoa(String.fromCharCode(...Array.from({ length: 256 }, (_, i) => i)))],
    ["a lone character", "Y"],
    ["a single pad after two characters", "YQ="],
    ["padding in the middle", "YQ==YQ=="],
    ["a pad too many", "YQ==="],
    ["only padding", "=="],
    ["a character outside the alphabet", "YW%j"],
    ["a character past ASCII", "YWJ\u00e9"],
    ["the URL alphabet", "YW-_"],
  ])("%s: as atob", (_name, text) => {
    const into = new Uint8Array(2 + decodedLengthBound(text.length)).fill(7);
    const end = decodeBase64WithTable(text, into, 2);
    const expected = byAtob(text);
    expect(end < 0 ? null : [...into.subarray(2, end)]).toEqual(expected);
    expect(into.subarray(0, 2)).toEqual(new Uint8Array([7, 7]));
  });
});

describe("OutputCoalescer's buffers", () => {
  const frame = (sessionId: string, bytes: Uint8Array, seq: number) =>
    JSON.stringify({ kind: "terminal.output", payload: { sessionId, seq, bytesBase64: Buffer.from(bytes).toString("base64") } });
  const pattern = (length: number, salt: number) => new Uint8Array(length).map((_, i) => (i * 7 + salt) & 255);

  it("goes on in a run of its own when a session's buffer is full, the bytes whole and in order", () => {
    const frames = new OutputCoalescer();
    const chunk = 60 * 1024;
    const count = Math.ceil((RUN_BUFFER_BYTES * 1.5) / chunk);
    const sent = Array.from({ length: count }, (_, i) => pattern(chunk, i));
    sent.forEach((bytes, i) => frames.push(frame("s1", bytes, i + 1)));
    const { items } = frames.take();
    const runs = items.filter((item) => typeof item !== "string");
    expect(runs.length).toBe(2);
    expect(runs.map((r) => r.sessionId)).toEqual(["s1", "s1"]);
    expect(runs[1]!.seq).toBe(count);
    expect(runs[0]!.seq).toBe(runs[0]!.bytes!.length / chunk);
    expect(Buffer.concat(runs.map((r) => r.bytes!)).equals(Buffer.concat(sent))).toBe(true);
  });

  it("copies a few bytes out and keeps their buffer; a large run's buffer moves, and is used again once handed back", () => {
    const frames = new OutputCoalescer();
    frames.push(frame("s1", pattern(100, 1), 1));
    const small = frames.take();
    expect(small.transfer).toEqual([]);
    expect(small.items[0]).toMatchObject({ bytes: pattern(100, 1) });
    expect((small.items[0] as { bytes: Uint8Array }).bytes.buffer.byteLength).toBe(100);

    const big = pattern(64 * 1024, 2);
    frames.push(frame("s1", big, 2));
    const first = frames.take();
    expect(first.transfer).toHaveLength(1);
    const moved = first.transfer[0]!;
    expect((first.items[0] as { bytes: Uint8Array }).bytes.buffer).toBe(moved);

    // Not handed back: the next run gets another buffer.
    frames.push(frame("s1", big, 3));
    const second = frames.take();
    expect(second.transfer[0]).not.toBe(moved);

    frames.reuse([moved]);
    frames.push(frame("s2", pattern(64 * 1024, 3), 4));
    const third = frames.take();
    expect(third.transfer[0]).toBe(moved);
    expect(Buffer.from((third.items[0] as { bytes: Uint8Array }).bytes).equals(Buffer.from(pattern(64 * 1024, 3)))).toBe(true);
  });
});
