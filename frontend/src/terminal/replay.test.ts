import { afterEach, describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import type { ScrollbackSizeDto } from "../gateways/records";
import { replayScrollback } from "./replay";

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
