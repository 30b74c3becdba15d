import { afterEach, describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { replayScrollback } from "./replay";
import { endOf, RecentBytes, returnTo, TAIL_BYTES } from "./scrollPlace";

const utf8 = new TextEncoder();
const bytes = (text: string) => utf8.encode(text);

const opened: Terminal[] = [];
afterEach(() => {
  for (const t of opened.splice(0)) t.dispose();
});

describe("RecentBytes", () => {
  it("keeps the last bytes pushed, across small and large pushes", () => {
    const recent = new RecentBytes();
    const all: number[] = [];
    for (const size of [3, 100, 200, 1, TAIL_BYTES + 7, 5]) {
      const chunk = Uint8Array.from({ length: size }, (_, i) => (all.length + i) % 251);
      recent.push(chunk);
      all.push(...chunk);
      expect(Array.from(recent.bytes)).toEqual(all.slice(-TAIL_BYTES));
    }
  });
});

describe("endOf", () => {
  it.each<{ name: string; history: string; tail: string; end: number | null }>([
    { name: "at the end", history: "abcdef", tail: "def", end: 6 },
    { name: "the last of two copies", history: "xyz-xyz-", tail: "xyz", end: 7 },
    { name: "at the start", history: "abc", tail: "a", end: 1 },
    { name: "a copy overlapping another", history: "aaaa", tail: "aaa", end: 4 },
    { name: "none", history: "abcdef", tail: "dex", end: null },
    { name: "a tail longer than the history", history: "bc", tail: "abc", end: null },
    { name: "no tail", history: "abc", tail: "", end: null },
  ])("finds $name", ({ history, tail, end }) => {
    expect(endOf(bytes(history), bytes(tail))).toBe(end);
  });
});

describe("returnTo", () => {
  function terminal(scrollback: number) {
    const term = new Terminal({ rows: 10, cols: 40, scrollback });
    term.open(document.body.appendChild(document.createElement("div")));
    opened.push(term);
    return term;
  }
  const numbered = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `line ${from + i}\r\n`).join("");
  const top = (term: Terminal) => term.buffer.active.getLine(term.buffer.active.viewportY)?.translateToString(true);

  // Left with line 51 at the top, the cursor below line 60; the history went on after.
  const left = { tail: bytes(numbered(0, 61)).slice(-40), aboveCursor: 10 };

  // `cell`: the size the view takes between the replay and the show, as a
  // window resized meanwhile gives it.
  it.each<{ name: string; scrollback: number; cell?: { rows: number; cols: number }; shown: string | "top" }>([
    { name: "the same rows, output since included", scrollback: 1000, shown: "line 51" },
    { name: "the same first row in a view of fewer rows and columns", scrollback: 1000, cell: { rows: 6, cols: 30 }, shown: "line 51" },
    { name: "the same first row in a view of more rows", scrollback: 1000, cell: { rows: 16, cols: 40 }, shown: "line 51" },
    { name: "the top, once those rows left the scrollback", scrollback: 50, shown: "top" },
    { name: "the top of a view of fewer rows, once those rows left the scrollback", scrollback: 50, cell: { rows: 6, cols: 30 }, shown: "top" },
  ])("shows again $name", async ({ scrollback, cell, shown }) => {
    const term = terminal(scrollback);
    const history = bytes(numbered(0, 361));
    const back = returnTo(term, history, left);
    expect(back.mark?.offset).toBe(bytes(numbered(0, 61)).length);
    await replayScrollback(term, history, [{ offset: 0, rows: 10, cols: 40 }], back.mark);
    if (cell) term.resize(cell.cols, cell.rows);
    back.show("s");
    if (shown === "top") expect(term.buffer.active.viewportY).toBe(0);
    else expect(top(term)).toBe(shown);
    // Output goes on below the rows shown.
    await new Promise<void>((resolve) => term.write(numbered(361, 400), resolve));
    if (shown !== "top") expect(top(term)).toBe(shown);
  });

  it("shows the top when the history no longer holds the bytes last parsed", async () => {
    const term = terminal(1000);
    const history = bytes(numbered(200, 300));
    const back = returnTo(term, history, left);
    expect(back.mark).toBeUndefined();
    await replayScrollback(term, history, [{ offset: 0, rows: 10, cols: 40 }], back.mark);
    expect(term.buffer.active.viewportY).toBeGreaterThan(0);
    back.show("s");
    expect(top(term)).toBe("line 200");
  });
});
