import { afterEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import {
  coalesceScrollEvents,
  drawFloodsAtIntervals,
  FLOOD_FRAME_MS,
  redrawSelectionOnlyWhenShown,
  reuseEmptyLineMaps,
} from "./scrollWork";

const ROWS = 10;
const COLS = 40;
const opened: Terminal[] = [];

function openTerminal(scrollback = 100) {
  const term = new Terminal({ rows: ROWS, cols: COLS, scrollback });
  const box = document.createElement("div");
  document.body.appendChild(box);
  term.open(box);
  opened.push(term);
  return term;
}

// The private parts these tests watch.
type Core = {
  _renderService: {
    refreshRows(start: number, end: number): void;
    _renderRows(start: number, end: number): void;
    _renderDebouncer: { _innerRefresh(): void; _animationFrame?: number };
  };
  _selectionService: { refresh(linux?: boolean): void };
  _bufferService: { buffer: { lines: { length: number; get(i: number): Line } } };
};
type Line = { _combined: object; _extendedAttrs: object; isWrapped: boolean };
const core = (term: Terminal) => (term as unknown as { _core: Core })._core;

const write = (term: Terminal, text: string) => new Promise<void>((resolve) => term.write(text, resolve));
const lines = (from: number, count: number) =>
  Array.from({ length: count }, (_, i) => `line ${from + i}\r\n`).join("");
const screenText = (term: Terminal) =>
  Array.from({ length: ROWS }, (_, y) =>
    term.buffer.active.getLine(term.buffer.active.viewportY + y)!.translateToString(true),
  );

afterEach(() => {
  for (const term of opened.splice(0)) term.dispose();
  document.body.innerHTML = "";
});

describe("coalesceScrollEvents", () => {
  it("tells scroll listeners once per run of lines, at the position after it", async () => {
    const term = openTerminal();
    expect(coalesceScrollEvents(term).applied).toBe(true);
    const positions: number[] = [];
    term.onScroll((position) => positions.push(position));

    await write(term, lines(0, 500));
    // One event, or a few should the parse be split into slices.
    expect(positions.length).toBeLessThan(5);
    expect(positions.at(-1)).toBe(term.buffer.active.viewportY);
    expect(term.buffer.active.viewportY).toBe(term.buffer.active.baseY);
  });

  it("still has every scrolled row redrawn by the parse that scrolled them", async () => {
    const term = openTerminal();
    coalesceScrollEvents(term);
    await write(term, lines(0, 300));
    const refreshRows = vi.spyOn(core(term)._renderService, "refreshRows");

    // Three more lines move every row of a full screen.
    await write(term, lines(300, 3));
    expect(refreshRows.mock.calls[0]).toEqual([0, ROWS - 1]);
    expect(screenText(term).slice(0, ROWS - 1)).toEqual(
      Array.from({ length: ROWS - 1 }, (_, i) => `line ${303 - (ROWS - 1) + i}`),
    );
  });

  it("drops a pending event once undone, and scroll events go out one by one again", async () => {
    const term = openTerminal();
    const queued: (() => void)[] = [];
    const patch = coalesceScrollEvents(term, { schedule: (run) => queued.push(run) });
    const positions: number[] = [];
    term.onScroll((position) => positions.push(position));

    await write(term, lines(0, 50));
    expect(queued).toHaveLength(1);
    patch.dispose();
    queued[0]!();
    expect(positions).toEqual([]);

    await write(term, lines(50, 3));
    expect(positions).toHaveLength(3);
  });

  it("leaves a terminal of another shape alone", () => {
    const other = { _core: { _bufferService: {} } } as unknown as Terminal;
    expect(coalesceScrollEvents(other).applied).toBe(false);
    expect(redrawSelectionOnlyWhenShown(other).applied).toBe(false);
    expect(reuseEmptyLineMaps(other).applied).toBe(false);
    expect(drawFloodsAtIntervals(other, { lines: 0 }).applied).toBe(false);
  });
});

describe("drawFloodsAtIntervals", () => {
  // A terminal whose frames the test runs by hand, on a clock it sets.
  function floodTerminal() {
    const term = openTerminal();
    const scrolled = { lines: 0 };
    coalesceScrollEvents(term, { scrolled });
    let queued: FrameRequestCallback[] = [];
    const requestAnimationFrame = (run: FrameRequestCallback) => queued.push(run);
    let clock = 1000;
    const renderService = core(term)._renderService;
    const debouncer = renderService._renderDebouncer;
    // The frame the opening asked of the window is the test's from now on.
    if (debouncer._animationFrame !== undefined) window.cancelAnimationFrame(debouncer._animationFrame);
    debouncer._animationFrame = undefined;
    (debouncer as unknown as { _coreBrowserService: unknown })._coreBrowserService = {
      window: { requestAnimationFrame, cancelAnimationFrame: () => {} },
    };
    const patch = drawFloodsAtIntervals(term, scrolled, { host: { requestAnimationFrame }, now: () => clock });
    const drawn = vi.spyOn(renderService, "_renderRows").mockImplementation(() => {});
    const runFrames = () => {
      const due = queued;
      queued = [];
      for (const run of due) run(clock);
    };
    return {
      term,
      patch,
      drawn,
      scrolled,
      runFrames,
      pending: () => queued.length,
      advance: (ms: number) => (clock += ms),
    };
  }

  it("draws a flood at most once an interval, with the rows of the frames it skipped", async () => {
    const { term, drawn, runFrames, pending, advance } = floodTerminal();
    await write(term, lines(0, 30));
    runFrames();
    expect(drawn).toHaveBeenCalledTimes(1);

    await write(term, lines(30, 30));
    advance(FLOOD_FRAME_MS / 2);
    runFrames();
    expect(drawn).toHaveBeenCalledTimes(1);
    expect(pending()).toBe(1);

    advance(FLOOD_FRAME_MS / 2);
    runFrames();
    expect(drawn).toHaveBeenCalledTimes(2);
    expect(drawn).toHaveBeenLastCalledWith(0, ROWS - 1);
    expect(pending()).toBe(0);
  });

  it("draws a few scrolled lines on the next frame, even just after a flood", async () => {
    const { term, drawn, scrolled, runFrames, pending, advance } = floodTerminal();
    await write(term, lines(0, 30));
    runFrames();
    await write(term, lines(30, 2));
    expect(scrolled.lines).toBe(2);
    advance(1);
    runFrames();
    expect(drawn).toHaveBeenCalledTimes(2);
    expect(pending()).toBe(0);
    expect(scrolled.lines).toBe(0);
  });

  it("draws every frame again once undone", async () => {
    const { term, patch, drawn, runFrames, advance } = floodTerminal();
    await write(term, lines(0, 30));
    runFrames();
    patch.dispose();
    await write(term, lines(30, 30));
    advance(1);
    runFrames();
    expect(drawn).toHaveBeenCalledTimes(2);
  });
});

describe("redrawSelectionOnlyWhenShown", () => {
  it("refreshes the selection while one is shown, once more to clear it, then not at all", async () => {
    const term = openTerminal();
    const selection = core(term)._selectionService;
    const refresh = vi.fn(selection.refresh);
    selection.refresh = refresh;
    expect(redrawSelectionOnlyWhenShown(term).applied).toBe(true);

    await write(term, lines(0, 100));
    expect(refresh).not.toHaveBeenCalled();

    term.select(0, 0, 5);
    await write(term, lines(100, 100));
    const whileShown = refresh.mock.calls.length;
    expect(whileShown).toBeGreaterThan(1);

    term.clearSelection();
    expect(refresh).toHaveBeenCalledTimes(whileShown + 1);
    await write(term, lines(200, 100));
    expect(refresh).toHaveBeenCalledTimes(whileShown + 1);
  });
});

describe("reuseEmptyLineMaps", () => {
  it("keeps a reused line's empty maps, and its cells and wrapping are the new line's", async () => {
    const term = openTerminal(20);
    expect(reuseEmptyLineMaps(term).applied).toBe(true);
    await write(term, lines(0, 40));
    const buffer = core(term)._bufferService.buffer;
    const maps = new Set<object>();
    for (let i = 0; i < buffer.lines.length; i++) maps.add(buffer.lines.get(i)._combined);

    // Lines twice as wide as the screen wrap onto a second row.
    const wide = Array.from({ length: 30 }, (_, i) => `${String(i).padStart(2, "0")}${"x".repeat(COLS * 2 - 2)}`);
    await write(term, wide.join("\r\n") + "\r\n");
    for (let i = 0; i < buffer.lines.length; i++) expect(maps.has(buffer.lines.get(i)._combined)).toBe(true);

    const rows = screenText(term);
    const wrapped = Array.from({ length: ROWS }, (_, y) => buffer.lines.get(buffer.lines.length - ROWS + y).isWrapped);
    // The screen's last row is the empty one after the final line feed.
    expect(rows.slice(-5)).toEqual(["28" + "x".repeat(COLS - 2), "x".repeat(COLS), "29" + "x".repeat(COLS - 2), "x".repeat(COLS), ""]);
    expect(wrapped.slice(-5)).toEqual([false, true, false, true, false]);
  });

  it("copies a line whose maps are not empty as xterm does", async () => {
    const term = openTerminal(20);
    reuseEmptyLineMaps(term);
    // A combining accent and a curly underline fill the maps of every line.
    const marked = Array.from({ length: 40 }, (_, i) => `e\u0301 \x1b[4:3m${i}\x1b[0m`).join("\r\n");
    await write(term, marked + "\r\n");
    await write(term, lines(0, 40));
    expect(screenText(term).slice(0, ROWS - 1)).toEqual(
      Array.from({ length: ROWS - 1 }, (_, i) => `line ${40 - (ROWS - 1) + i}`),
    );
    const buffer = core(term)._bufferService.buffer;
    for (let i = 0; i < buffer.lines.length; i++) {
      expect(Object.keys(buffer.lines.get(i)._combined)).toEqual([]);
      expect(Object.keys(buffer.lines.get(i)._extendedAttrs)).toEqual([]);
    }
  });
});
