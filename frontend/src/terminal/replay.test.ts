import { afterEach, describe, expect, it } from "vitest";
import { Terminal, type IMarker } from "@xterm/xterm";
import type { ScrollbackSizeDto } from "../gateways/records";
import { horizonOf, LayoutScanner, replayScrollback } from "./replay";
import { leaveScrollPlace, RecentBytes, returnTo, scrollPlaceOf } from "./scrollPlace";

const opened: Terminal[] = [];
afterEach(() => {
  for (const t of opened.splice(0)) t.dispose();
});

function terminal(rows: number, cols: number) {
  const term = new Terminal({ rows, cols, scrollback: 1000 });
  const box = document.createElement("div");
  document.body.appendChild(box);
  term.open(box);
  opened.push(term);
  return term;
}

const write = (term: Terminal, text: string) => new Promise<void>((resolve) => term.write(text, resolve));
const rows = (term: Terminal) => {
  const buffer = term.buffer.active;
  return Array.from({ length: buffer.length }, (_, i) => buffer.getLine(i)!.translateToString(true)).join("\n").trimEnd();
};
const utf8 = new TextEncoder();

type Step = { text: string } | { rows: number; cols: number };

/**
 * A terminal that was never detached, taken through the steps as they
 * happened, and what its program's history keeps of them: the bytes and a
 * size where each resize marked them.
 */
async function lived(start: { rows: number; cols: number }, steps: Step[]) {
  const live = terminal(start.rows, start.cols);
  let bytes = "";
  const sizes: ScrollbackSizeDto[] = [{ offset: 0, ...start }];
  for (const step of steps) {
    if ("text" in step) {
      await write(live, step.text);
      bytes += step.text;
    } else {
      live.resize(step.cols, step.rows);
      sizes.push({ offset: utf8.encode(bytes).length, rows: step.rows, cols: step.cols });
    }
  }
  return { live, scrollback: utf8.encode(bytes), sizes };
}

const longLine = "$ " + Array.from({ length: 30 }, (_, i) => `word${i}`).join(" ");

describe("replayScrollback", () => {
  // `scrambled`: written whole at the cell's size, the bytes read otherwise.
  it.each<{ name: string; steps: Step[]; scrambled: boolean }>([
    {
      name: "a long line wrapped at 80 columns, the terminal then at 40 and at 100",
      scrambled: false,
      steps: [
        { text: `${longLine}\r\ndone-1\r\n` },
        { rows: 24, cols: 40 },
        { text: `${longLine}\r\ndone-2\r\n` },
        { rows: 30, cols: 100 },
      ],
    },
    {
      // A shell redrawing its line: it moves up over the row the wrap made.
      name: "a cursor move that counts on the wrap at 80 columns",
      scrambled: true,
      steps: [{ text: `${"x".repeat(100)}\x1b[A\r>> redrawn\r\n\n` }, { rows: 24, cols: 49 }, { text: "after\r\n" }],
    },
    {
      // A progress line: the carriage return goes back to the row the wrap made.
      name: "a line redrawn after a carriage return",
      scrambled: true,
      steps: [{ text: `${"=".repeat(70)} 10%\r${"=".repeat(70)} 99%\r\n` }, { rows: 24, cols: 40 }, { text: "after\r\n" }],
    },
    {
      // No reflow there: plain text too is laid out as written.
      name: "plain text in the alternate screen",
      scrambled: true,
      steps: [{ text: "\x1b[?1049hfull screen\r\n" }, { rows: 24, cols: 40 }, { text: `${longLine}\r\n` }, { rows: 24, cols: 80 }],
    },
    {
      name: "plain text with automatic wrapping off",
      scrambled: true,
      steps: [{ text: "\x1b[?7l" }, { rows: 24, cols: 40 }, { text: `${longLine}\r\nnext\r\n` }, { rows: 24, cols: 80 }],
    },
    {
      // xterm moves the saved row by the rows a reflow takes anywhere.
      name: "a cursor saved before size changes around plain output and restored after them",
      scrambled: true,
      steps: [{ text: "top\r\n\x1b7saved\r\n" }, { rows: 24, cols: 40 }, { text: `${"y".repeat(60)}\r\n` }, { rows: 24, cols: 80 }, { text: "\x1b8>> restored\r\n" }],
    },
    {
      name: "the same with the control sequences that save and restore",
      scrambled: true,
      steps: [{ text: "top\r\n\x1b[ssaved\r\n" }, { rows: 24, cols: 40 }, { text: `${"y".repeat(60)}\r\n` }, { rows: 24, cols: 80 }, { text: "\x1b[u>> restored\r\n" }],
    },
    {
      name: "plain lines in a scroll region",
      scrambled: true,
      steps: [{ text: "\x1b[2J\x1b[3;6r\x1b[6;1H" }, { rows: 10, cols: 80 }, { text: "a\nb\nc\nd\ne\nf\n" }],
    },
  ])("reads as the terminal resized live once both take the cell's size: $name", async ({ steps, scrambled }) => {
    const { live, scrollback, sizes } = await lived({ rows: 24, cols: 80 }, steps);
    const cell = { rows: 20, cols: 60 };
    live.resize(cell.cols, cell.rows);

    const shown = terminal(cell.rows, cell.cols);
    await replayScrollback(shown, scrollback, sizes);
    const last = sizes[sizes.length - 1]!;
    expect([shown.rows, shown.cols]).toEqual([last.rows, last.cols]);
    shown.resize(cell.cols, cell.rows);
    expect(rows(shown)).toBe(rows(live));

    const raw = terminal(cell.rows, cell.cols);
    await write(raw, new TextDecoder().decode(scrollback));
    expect(rows(raw) !== rows(live)).toBe(scrambled);
  });

  it.each<{ name: string; sizes: ScrollbackSizeDto[] | undefined }>([
    { name: "none (an older backend)", sizes: undefined },
    { name: "an empty list", sizes: [] },
    { name: "a first size past offset 0", sizes: [{ offset: 2, rows: 24, cols: 40 }] },
    { name: "offsets out of order", sizes: [{ offset: 0, rows: 24, cols: 40 }, { offset: 9, rows: 24, cols: 30 }, { offset: 4, rows: 24, cols: 20 }] },
    { name: "an offset past the bytes", sizes: [{ offset: 0, rows: 24, cols: 40 }, { offset: 99, rows: 24, cols: 30 }] },
    { name: "a size of no columns", sizes: [{ offset: 0, rows: 24, cols: 0 }] },
  ])("writes every byte at the terminal's own size given sizes that are $name", async ({ sizes }) => {
    const term = terminal(10, 30);
    await replayScrollback(term, utf8.encode("first line\r\nsecond line"), sizes);
    expect([term.rows, term.cols]).toEqual([10, 30]);
    expect(rows(term)).toBe("first line\nsecond line");
  });
});

// A small seeded generator: the same histories on every run.
function random(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { int: (lo: number, hi: number) => lo + Math.floor(next() * (hi - lo + 1)), pick: <T,>(xs: readonly T[]) => xs[Math.floor(next() * xs.length)]! };
}

const words = (r: ReturnType<typeof random>, n: number) => Array.from({ length: n }, () => r.pick(["ls", "git", "état", "✓", "build", "-", "ok", "résumé"])).join(" ");

// Pieces of output a shell session holds: most write forward, some count
// on where the wrap fell.
const pieces: ((r: ReturnType<typeof random>) => string)[] = [
  (r) => `${words(r, r.int(1, 30))}\r\n`,
  (r) => `\x1b[3${r.int(1, 7)}m${words(r, r.int(1, 12))}\x1b[0m\x1b[K\r\n`,
  (r) => `$ ${words(r, r.int(0, 20))}`,
  (r) => `\x1b[4${r.int(1, 7)}m${words(r, r.int(1, 8))}\x1b[0m\r\n`,
  // Coloured new lines and erases paint rows to their end.
  (r) => `\x1b[44m${words(r, r.int(1, 14))}\r\n${words(r, r.int(0, 4))}\x1b[0m\r\n`,
  (r) => `\x1b[4${r.int(1, 7)}m${words(r, r.int(0, 6))}\x1b[K\x1b[0m\r\n`,
  (r) => `${"=".repeat(r.int(5, 70))} ${r.int(0, 99)}%\r`,
  (r) => `${words(r, r.int(3, 15))}\x1b[A\r>> redrawn\r\n\n`,
  (r) => `a\tb\tc ${words(r, r.int(0, 9))}\r\n`,
  (r) => `漢字 ${words(r, r.int(0, 12))}\r\n`,
  (r) => `${words(r, r.int(0, 6))}\nnext\r\n`,
  () => "\r\n",
  () => "\x1b]0;title\x07\x1b[?2004h\x1b[?25l",
  // A shell's line editing: characters taken back with backspaces.
  (r) => `$ ${words(r, r.int(1, 20))}\b\b\bxyz\b ${words(r, r.int(0, 6))}\r\n`,
  // Back to the row's start without a carriage return, then written over.
  (r) => `${words(r, r.int(1, 25))}\x1b[1G${words(r, r.int(1, 25))}\r\n`,
];

// A cursor saved, as a prompt or a full-screen program does, and restored
// pieces later, with plain output and size changes between; a restore only
// while a save is pending, since one with none lands wherever xterm moved
// its default at each resize.
function savingPieces(): ((r: ReturnType<typeof random>) => string)[] {
  const plain = (r: ReturnType<typeof random>) => `${words(r, r.int(1, 30))}\r\n`;
  let pending = false;
  return [
    plain,
    plain,
    plain,
    plain,
    (r) => {
      pending = true;
      return `${words(r, r.int(0, 8))}${r.pick(["\x1b7", "\x1b[s"])}${words(r, r.int(0, 10))}\r\n`;
    },
    (r) => {
      if (!pending) return plain(r);
      pending = false;
      return `${r.pick(["\x1b8", "\x1b[u"])}>> ${words(r, r.int(0, 6))}\r\n`;
    },
    // A reset forgets the saved cursor.
    (r) => {
      if (r.int(0, 3) !== 0) return plain(r);
      pending = false;
      return "\x1bc";
    },
  ];
}

/** A history of pieces with size changes anywhere, a character or a sequence cut through included. */
function history(seed: number, from = pieces): Step[] {
  const r = random(seed);
  const steps: Step[] = [];
  for (let n = r.int(4, 40); n > 0; n--) {
    const text = r.pick(from)(r);
    if (r.int(0, 2) === 0) {
      const cut = r.int(0, text.length);
      steps.push({ text: text.slice(0, cut) }, { rows: r.int(5, 30), cols: r.int(12, 90) }, { text: text.slice(cut) });
    } else steps.push({ text });
  }
  return steps;
}

/** Each row's cells that have a background colour, as runs. */
const backgrounds = (term: Terminal) => {
  const buffer = term.buffer.active;
  const cell = buffer.getNullCell();
  const out: string[] = [];
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y)!;
    let row = "";
    for (let x = 0; x < line.length; x++) row += line.getCell(x, cell)!.isBgDefault() ? "." : String(cell.getBgColor());
    out.push(row.replace(/\.+$/, ""));
  }
  return out.join("\n").trimEnd();
};

/** Where the view stands in the buffer, and how far it is above the bottom. */
const viewport = (term: Terminal) => ({ top: term.buffer.active.viewportY, above: term.buffer.active.baseY - term.buffer.active.viewportY });

describe("replayScrollback across many histories", () => {
  const resizes = (term: Terminal) => {
    let count = 0;
    const resize = term.resize.bind(term);
    term.resize = (cols, rows) => {
      count += 1;
      resize(cols, rows);
    };
    return () => count;
  };

  it.each(
    Array.from({ length: 64 }, (_, seed) => ({ seed, kind: "output", from: pieces })).concat(
      Array.from({ length: 48 }, (_, seed) => ({ seed, kind: "a saved cursor", from: savingPieces() })),
    ),
  )("reads as the terminal resized live: history $seed of $kind", async ({ seed, from }) => {
    const { live, scrollback, sizes } = await lived({ rows: 24, cols: 80 }, history(seed, from));
    const shown = terminal(20, 60);
    await replayScrollback(shown, scrollback, sizes);
    expect(rows(shown)).toBe(rows(live));
    expect(backgrounds(shown)).toBe(backgrounds(live));
    expect([shown.buffer.active.cursorX, shown.buffer.active.cursorY]).toEqual([live.buffer.active.cursorX, live.buffer.active.cursorY]);
    expect(viewport(shown)).toEqual(viewport(live));
  });

  it("leaves out the resizes of plain output and of a history too old to show", async () => {
    const plain: Step[] = [];
    for (let i = 0; i < 30; i++) plain.push({ text: `line ${i} ${"x".repeat(i % 7)}\r\n` }, { rows: 10 + (i % 5), cols: 40 + (i % 9) });
    const { live, scrollback, sizes } = await lived({ rows: 24, cols: 80 }, plain);
    const shown = terminal(20, 60);
    const count = resizes(shown);
    await replayScrollback(shown, scrollback, sizes);
    expect(rows(shown)).toBe(rows(live));
    expect(count()).toBe(1);
  });

  // Rows made before the last 1000 and more are gone whatever sizes they
  // had: the older bytes are written at one size, the rest as they came.
  it.each<{ name: string; older: string; count: "few" | "all" }>([
    { name: "a full-screen program long ago", older: "\x1b[2J\x1b[5;3Hmenu\x1b[H\x1b[?25h", count: "few" },
    // The count of rows does not hold in the alternate screen nor with a
    // scroll region: every size is taken again, from a reset terminal.
    { name: "the alternate screen still on", older: "\x1b[?1049h\x1b[2J", count: "all" },
    { name: "a scroll region still set", older: "\x1b[2;8r", count: "all" },
  ])("replays a long history whose older part is $name", async ({ older, count }) => {
    const steps: Step[] = [{ text: `\x1b[1;31mred\x1b[0m\r\n${older}` }];
    for (let i = 0; i < 24; i++) {
      steps.push({ rows: 10 + (i % 4), cols: 30 + ((i * 7) % 50) });
      steps.push({ text: Array.from({ length: 60 }, (_, j) => `row ${i}.${j}\r\n`).join("") });
    }
    steps.push({ text: "$ " });
    const { live, scrollback, sizes } = await lived({ rows: 24, cols: 80 }, steps);
    const shown = terminal(20, 60);
    const resized = resizes(shown);
    await replayScrollback(shown, scrollback, sizes);
    expect(rows(shown)).toBe(rows(live));
    expect(shown.buffer.active.type).toBe(live.buffer.active.type);
    if (count === "few") expect(resized()).toBeLessThan(4);
    else expect(resized()).toBeGreaterThan(20);
  });
});

describe("replayScrollback's mark", () => {
  // The cursor's line counted in the whole buffer, which places the rows:
  // midway, the screen may start a row apart from the live one's.
  const seenAt = (term: Terminal) => ({
    rows: rows(term),
    cursor: [term.buffer.active.cursorX, term.buffer.active.baseY + term.buffer.active.cursorY],
    size: [term.rows, term.cols],
  });

  it.each(
    Array.from({ length: 16 }, (_, seed) => ({ seed, kind: "output", from: pieces })).concat(
      Array.from({ length: 16 }, (_, seed) => ({ seed, kind: "a saved cursor", from: savingPieces() })),
    ),
  )("is reached where the terminal reads as the live one did there: history $seed of $kind", async ({ seed, from }) => {
    const steps = history(seed, from);
    // After a piece of output past the middle, a size change next or not.
    let cut = Math.floor((steps.length * 2) / 3);
    while (!("text" in steps[cut]!)) cut--;
    const then = await lived({ rows: 24, cols: 80 }, steps.slice(0, cut + 1));
    const { scrollback, sizes } = await lived({ rows: 24, cols: 80 }, steps);
    const shown = terminal(20, 60);
    const seen: ReturnType<typeof seenAt>[] = [];
    await replayScrollback(shown, scrollback, sizes, { offset: then.scrollback.length, reached: () => seen.push(seenAt(shown)) });
    expect(seen).toEqual(then.scrollback.length === 0 ? [] : [seenAt(then.live)]);
  });

  // Scrolled up after a piece past the middle, the view goes; the history
  // goes on, and the window is resized before a view shows it again, at a
  // size of its own: that view shows from the row the user left at its top,
  // as a terminal never hidden does once resized (its row followed by a
  // marker, since xterm moves the view of a terminal that shrinks).
  it.each(
    Array.from({ length: 24 }, (_, seed) => ({ seed, kind: "output", from: pieces })).concat(
      Array.from({ length: 8 }, (_, seed) => ({ seed, kind: "a saved cursor", from: savingPieces() })),
    ),
  )("shows the row left at the top in a view resized while hidden: history $seed of $kind", async ({ seed, kind, from }) => {
    const r = random(7919 + seed);
    const steps = history(seed, from);
    // Past the middle, lines enough to scroll up into.
    const cut = Math.floor((steps.length * 2) / 3);
    steps.splice(cut, 0, { text: Array.from({ length: 60 }, (_, i) => `line ${i}\r\n`).join("") });
    const sessionId = `hidden ${kind} ${seed}`;
    // Never opened: xterm scrolls an opened terminal through a scroll bar jsdom does not lay out.
    const live = new Terminal({ rows: 24, cols: 80, scrollback: 1000 });
    opened.push(live);
    const recent = new RecentBytes();
    let bytes = "";
    const sizes: ScrollbackSizeDto[] = [{ offset: 0, rows: 24, cols: 80 }];
    let left: IMarker | undefined;
    for (const [i, step] of steps.entries()) {
      if ("text" in step) {
        await write(live, step.text);
        bytes += step.text;
        recent.push(utf8.encode(step.text));
      } else {
        live.resize(step.cols, step.rows);
        sizes.push({ offset: utf8.encode(bytes).length, rows: step.rows, cols: step.cols });
      }
      if (i !== cut) continue;
      const buffer = live.buffer.active;
      live.scrollLines(-r.int(1, buffer.baseY));
      expect(buffer.viewportY).toBeLessThan(buffer.baseY);
      leaveScrollPlace(sessionId, live, recent);
      left = live.registerMarker(buffer.viewportY - buffer.baseY - buffer.cursorY);
    }
    const cell = { rows: r.int(5, 30), cols: r.int(12, 90) };
    live.resize(cell.cols, cell.rows);

    const shown = terminal(cell.rows, cell.cols);
    const scrollback = utf8.encode(bytes);
    const back = returnTo(shown, scrollback, scrollPlaceOf(sessionId)!);
    await replayScrollback(shown, scrollback, sizes, back.mark);
    shown.resize(cell.cols, cell.rows);
    back.show(sessionId);
    expect(rows(shown)).toBe(rows(live));
    const top = left!.isDisposed ? 0 : Math.min(left!.line, live.buffer.active.baseY);
    const screen = (term: Terminal, y: number) => Array.from({ length: cell.rows }, (_, i) => term.buffer.active.getLine(y + i)?.translateToString(true));
    expect(screen(shown, shown.buffer.active.viewportY)).toEqual(screen(live, top));
    expect(shown.buffer.active.viewportY).toBe(top);
  });

  it("is not reached where its rows are all gone by the end, nor past the bytes", async () => {
    const steps: Step[] = [{ text: "\x1b[A\r\n" }];
    for (let i = 0; i < 24; i++) steps.push({ rows: 10 + (i % 4), cols: 30 + ((i * 7) % 50) }, { text: Array.from({ length: 60 }, (_, j) => `row ${i}.${j}\r\n`).join("") });
    const { scrollback, sizes } = await lived({ rows: 24, cols: 80 }, steps);
    const reached = async (offset: number) => {
      let count = 0;
      await replayScrollback(terminal(20, 60), scrollback, sizes, { offset, reached: () => count++ });
      return count;
    };
    expect(await reached(100)).toBe(0);
    expect(await reached(scrollback.length + 1)).toBe(0);
    expect(await reached(scrollback.length - 100)).toBe(1);
  });
});

describe("LayoutScanner", () => {
  it.each<{ bytes: string; saved: boolean }>([
    { bytes: "\x1b7", saved: true },
    { bytes: "\x1b[s", saved: true },
    { bytes: "\x1b7text\r\n\x1b8", saved: false },
    { bytes: "\x1b[stext\x1b[u", saved: false },
    { bytes: "\x1b7\x1bc", saved: false },
    // Saved and restored on the way into and out of the alternate screen.
    { bytes: "\x1b[?1049h", saved: true },
    { bytes: "\x1b[?1049h\x1b[?1049l", saved: false },
    { bytes: "\x1b[?1048h", saved: true },
    // A soft reset saves the cursor's home.
    { bytes: "\x1b[!p", saved: true },
    // Not a save with a private marker; not a restore with an intermediate.
    { bytes: "\x1b[?s", saved: false },
    { bytes: "\x1b7\x1b#8", saved: true },
  ])("holds a saved cursor pending from a save to its restore or a reset: $bytes", ({ bytes, saved }) => {
    const all = utf8.encode(bytes);
    // Read at once, and cut at every byte.
    for (let cut = 0; cut <= all.length; cut++) {
      const scanner = new LayoutScanner();
      scanner.scan(all, 0, cut, 0);
      scanner.scan(all, cut, all.length, 0);
      expect([bytes, cut, scanner.saved]).toEqual([bytes, cut, saved]);
    }
  });
});

describe("horizonOf", () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `\x1b[32mline ${i}\x1b[0m\r\n`).join("");
  // `older` then `newer`, ten lines asked for: the horizon, if any, in `newer`.
  it.each<{ name: string; older: string; newer: string; found: boolean }>([
    { name: "plain lines after a full-screen program", older: "\x1b[H\x1b[2J\x1b[5Amenu", newer: lines(12), found: true },
    { name: "too few lines", older: "", newer: lines(9), found: false },
    { name: "a move up among the newer lines", older: "", newer: lines(6) + "\x1b[A" + lines(6), found: false },
    { name: "a reverse index", older: "", newer: lines(6) + "\x1bM" + lines(6), found: false },
    { name: "a scroll region set", older: "", newer: lines(6) + "\x1b[2;5r" + lines(6), found: false },
    { name: "the alternate screen left", older: "", newer: lines(6) + "\x1b[?1049l" + lines(6), found: false },
    { name: "a CSI written as a C1 control", older: "", newer: lines(6) + "\u009bA" + lines(6), found: false },
    { name: "new lines inside a title", older: "", newer: lines(6) + "\x1b]0;a\r\nb\x07" + lines(6), found: false },
    { name: "cursor keys, bracketed paste and a title", older: "", newer: lines(6) + "\x1b[?1h\x1b[?2004l\x1b]0;t\x07" + lines(6), found: true },
  ])("$name", ({ older, newer, found }) => {
    const bytes = utf8.encode(older + newer);
    const at = horizonOf(bytes, 10);
    if (!found) return expect(at).toBeNull();
    expect(at).not.toBeNull();
    expect(at!).toBeGreaterThanOrEqual(utf8.encode(older).length);
    const rest = new TextDecoder().decode(bytes.subarray(at!));
    expect(rest.split("\n").length - 1).toBeGreaterThanOrEqual(10);
    expect(new TextDecoder().decode(bytes.subarray(at! - 2, at!))).toBe("\r\n");
  });
});

it("finds a horizon past a control sequence exactly where the scanner says it keeps going down", () => {
  const lines = Array.from({ length: 12 }, (_, i) => `line ${i}\r\n`).join("");
  for (let final = 0x40; final <= 0x7e; final++) {
    const sequence = `\x1b[1${String.fromCharCode(final)}`;
    const bytes = utf8.encode(lines + sequence + lines);
    const downward = new LayoutScanner().scan(utf8.encode(sequence), 0, sequence.length, 0).downward;
    // The twelve lines after it are just enough: a horizon is before it or none.
    expect([sequence, horizonOf(bytes, 12) === lines.length]).toEqual([sequence, downward]);
  }
});
