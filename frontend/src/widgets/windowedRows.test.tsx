import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render } from "@testing-library/react";
import { mountedRows, rowOffsets, rowsMeeting, spanHolds, WindowedRows } from "./WindowedRows";

describe("row arithmetic", () => {
  it("offsets add each height and the gap", () => {
    expect(rowOffsets([], 4)).toEqual([0]);
    expect(rowOffsets([10, 20, 30], 4)).toEqual([0, 14, 38, 72]);
  });

  // Rows of 10 px at 0, 10, 20, 30, 40.
  const tens = rowOffsets([10, 10, 10, 10, 10], 0);
  it.each([
    ["the whole list", -100, 100, { start: 0, end: 5 }],
    ["rows cut at either edge", 15, 35, { start: 1, end: 4 }],
    ["a band on row boundaries", 10, 30, { start: 1, end: 3 }],
    ["above the list", -50, -10, { start: 0, end: 0 }],
    ["below the list", 60, 90, { start: 5, end: 5 }],
  ])("rows meeting a band: %s", (_, top, bottom, span) => {
    expect(rowsMeeting(tens, top, bottom)).toEqual(span);
  });
  it("an empty list meets nothing", () => {
    expect(rowsMeeting([0], -10, 10)).toEqual({ start: 0, end: 0 });
  });

  // Rows 1 to 3 mounted, bands widened by 5 px on each side.
  it.each([
    ["a band well inside", { start: 1, end: 4 }, 16, 34, true],
    ["a band whose widening reaches an unmounted row", { start: 1, end: 4 }, 12, 34, false],
    ["a band below the mounted rows", { start: 1, end: 4 }, 36, 45, false],
    ["rows at the list's ends need no spare below", { start: 3, end: 5 }, 38, 50, true],
    ["a band out of the list needs no row", { start: 1, end: 4 }, 70, 90, true],
    ["a span past a list that shrank", { start: 1, end: 9 }, 16, 34, false],
  ])("a mounted span holding a band: %s", (_, span, top, bottom, holds) => {
    expect(spanHolds(tens, span, top, bottom, 5)).toBe(holds);
  });

  it.each([
    ["no focus", null, [3, 4, 5]],
    ["focus inside", 4, [3, 4, 5]],
    ["focus above", 0, [0, 3, 4, 5]],
    ["focus below", 9, [3, 4, 5, 9]],
  ])("rows mounted with %s", (_, focused, rows) => {
    expect(mountedRows({ start: 3, end: 6 }, focused)).toEqual(rows);
  });
});

// A 300 px scroller over rows the test lays out at 20 px each.
function laidOut() {
  const view = { scrollTop: 0 };
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const top = this.tagName === "UL" ? -view.scrollTop : 0;
    return { top, bottom: top + 300, left: 0, right: 400, width: 400, height: 300, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
  return view;
}

const items = Array.from({ length: 1000 }, (_, i) => `row ${i}`);

const keyOfRow = (s: string) => s;

function renderRows(drawn: number[] = [], windowed?: boolean) {
  const renderRow = (s: string, i: number) => {
    drawn.push(i);
    return (
      <li key={s} data-row={i}>
        <button type="button">{s}</button>
      </li>
    );
  };
  return render(
    <div data-testid="scroller" style={{ overflowY: "auto" }}>
      <WindowedRows items={items} keyOf={keyOfRow} estimate={20} gap={0} renderRow={renderRow} windowed={windowed} />
    </div>,
  );
}

// jsdom lays nothing out: the test reports the sizes the browser would.
function resizeReports() {
  const observers: { callback: ResizeObserverCallback; targets: Set<Element> }[] = [];
  vi.stubGlobal(
    "ResizeObserver",
    class {
      entry: { callback: ResizeObserverCallback; targets: Set<Element> };
      constructor(callback: ResizeObserverCallback) {
        this.entry = { callback, targets: new Set() };
        observers.push(this.entry);
      }
      observe(el: Element) {
        this.entry.targets.add(el);
      }
      unobserve(el: Element) {
        this.entry.targets.delete(el);
      }
      disconnect() {
        this.entry.targets.clear();
      }
    },
  );
  return (height: (row: number) => number) => {
    const rows = observers.find((o) => [...o.targets].some((t) => t.hasAttribute("data-row")))!;
    const entries = [...rows.targets].map((target) => ({
      target,
      borderBoxSize: [{ blockSize: height(Number((target as HTMLElement).dataset.row)), inlineSize: 400 }],
    }));
    act(() => rows.callback(entries as unknown as ResizeObserverEntry[], {} as ResizeObserver));
  };
}

const mounted = (c: HTMLElement) => [...c.querySelectorAll("li[data-row]")].map((li) => Number((li as HTMLElement).dataset.row));
const spacerTotal = (c: HTMLElement) =>
  [...c.querySelectorAll<HTMLElement>("li[aria-hidden]")].reduce((sum, li) => sum + Number.parseFloat(li.style.height), 0);

describe("WindowedRows", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it("without a layout mounts every row", () => {
    const { container } = renderRows();
    expect(mounted(container)).toHaveLength(1000);
  });

  it("mounts the rows shown plus the overscan, and spacers keep the full height", () => {
    const view = laidOut();
    const { container, getByTestId } = renderRows();
    // 300 px shown and 480 px below: rows 0 to 38.
    expect(mounted(container)).toEqual(Array.from({ length: 39 }, (_, i) => i));
    expect(spacerTotal(container) + 39 * 20).toBe(20_000);

    view.scrollTop = 10_000;
    fireEvent.scroll(getByTestId("scroller"));
    expect(mounted(container)).toEqual(Array.from({ length: 63 }, (_, i) => 476 + i));
    expect(spacerTotal(container) + 63 * 20).toBe(20_000);
  });

  // From rows 0 to 38 mounted (300 px shown, 480 px below), a scroll that
  // still leaves 120 px of mounted rows past what shows changes nothing.
  it.each([
    ["a few pixels", 100, false, 39],
    ["up to the last row kept", 360, false, 39],
    ["one pixel past it", 361, true, 58],
  ])("a scroll of %s: drawn again %s", (_, scrollTop, drawnAgain, last) => {
    const view = laidOut();
    const drawn: number[] = [];
    const { container, getByTestId } = renderRows(drawn);
    const before = drawn.length;
    view.scrollTop = scrollTop;
    fireEvent.scroll(getByTestId("scroller"));
    expect(drawn.length > before).toBe(drawnAgain);
    expect(mounted(container)).toEqual(Array.from({ length: last }, (_, i) => i));
  });

  it("with windowing off mounts every row without spacers, and a scroll draws nothing", () => {
    const view = laidOut();
    const drawn: number[] = [];
    const { container, getByTestId } = renderRows(drawn, false);
    expect(mounted(container)).toHaveLength(1000);
    expect(spacerTotal(container)).toBe(0);
    const before = drawn.length;
    view.scrollTop = 10_000;
    fireEvent.scroll(getByTestId("scroller"));
    expect(drawn.length).toBe(before);
  });

  it("learns heights as the browser reports them: rows at the estimate cost no pass, a taller one moves the rows below", () => {
    laidOut();
    const report = resizeReports();
    const drawn: number[] = [];
    const { container } = renderRows(drawn);
    const before = drawn.length;
    report(() => 20);
    expect(drawn.length).toBe(before);
    report((row) => (row === 5 ? 50 : 20));
    expect(drawn.length).toBeGreaterThan(before);
    const rows = mounted(container);
    expect(spacerTotal(container) + (rows.length - 1) * 20 + 50).toBe(20_030);
  });

  it("keeps the focused row mounted when it scrolls out of sight, and lets it go on blur", () => {
    const view = laidOut();
    const { container, getByTestId, getByText } = renderRows();
    const button = getByText("row 5");
    act(() => button.focus());
    view.scrollTop = 10_000;
    fireEvent.scroll(getByTestId("scroller"));
    expect(mounted(container)[0]).toBe(5);
    expect(mounted(container)[1]).toBe(476);
    expect(document.activeElement).toBe(button);

    act(() => button.blur());
    expect(mounted(container)[0]).toBe(476);
  });
});
