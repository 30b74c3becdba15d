// A list that mounts only the rows near what its scrolling ancestors show
// (plus an overscan); the rows around them are spacers of their measured
// or estimated height, so the scroll bar and positions stay true. The row
// holding the focus stays mounted wherever it is, so keyboard navigation
// and a control's state survive a scroll. Without a layout (a hidden
// panel, jsdom) every row is mounted: nothing tells which ones show.
// A caller whose rows are few turns windowing off: every row is mounted
// and a scroll costs nothing, which beats any windowing for a short list.
import { useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type ReactNode } from "react";
import { flushSync } from "react-dom";

const OVERSCAN_PX = 480;
// A scroll that leaves this much of the overscan on both sides of what
// shows keeps the rows mounted: rows move in batches, not one per frame.
const KEEP_PX = 120;

export interface RowSpan {
  start: number;
  end: number;
}

/** Each row's top from the heights (the total last), `gap` between rows. */
export function rowOffsets(heights: readonly number[], gap: number): number[] {
  const offsets = new Array<number>(heights.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i]! + heights[i]! + gap;
  return offsets;
}

/** The rows [start, end) that meet [top, bottom), in the list's coordinates. */
export function rowsMeeting(offsets: readonly number[], top: number, bottom: number): RowSpan {
  const n = offsets.length - 1;
  // The first row whose bottom lies below `top`, then the first whose top reaches `bottom`.
  const first = (pred: (i: number) => boolean) => {
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pred(mid)) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const start = first((i) => offsets[i + 1]! > top);
  const end = Math.max(start, first((i) => offsets[i]! >= bottom));
  return { start, end };
}

/**
 * Whether the mounted span still holds every row meeting the band
 * [top, bottom) widened by `keep` on each side. A band that meets no row
 * (the list is out of sight) needs none.
 */
export function spanHolds(offsets: readonly number[], span: RowSpan, top: number, bottom: number, keep: number): boolean {
  if (span.end > offsets.length - 1) return false;
  const need = rowsMeeting(offsets, top - keep, bottom + keep);
  return need.start >= need.end || (need.start >= span.start && need.end <= span.end);
}

/** The rows to mount, in order: the span, and the focused row wherever it is. */
export function mountedRows(span: RowSpan, focused: number | null): number[] {
  const rows: number[] = [];
  if (focused !== null && focused < span.start) rows.push(focused);
  for (let i = span.start; i < span.end; i++) rows.push(i);
  if (focused !== null && focused >= span.end) rows.push(focused);
  return rows;
}

function scrollingAncestors(el: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (let p = el.parentElement; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === "auto" || overflowY === "scroll") out.push(p);
  }
  return out;
}

// The shown band in the list's coordinates, or null when the list has no box.
function shownBand(list: HTMLElement, scrollers: readonly HTMLElement[]): { top: number; bottom: number } | null {
  const box = list.getBoundingClientRect();
  if (box.width === 0 && box.height === 0) return null;
  let top = 0;
  let bottom = window.innerHeight;
  for (const s of scrollers) {
    const r = s.getBoundingClientRect();
    top = Math.max(top, r.top + s.clientTop);
    bottom = Math.min(bottom, r.top + s.clientTop + s.clientHeight);
  }
  return { top: top - box.top, bottom: bottom - box.top };
}

export interface WindowedRowsProps<T> {
  items: readonly T[];
  keyOf: (item: T) => string;
  /** One row: an element that takes the key and `data-row` it is given. */
  renderRow: (item: T, index: number) => ReactNode;
  /** A row's height before it is measured, in pixels. */
  estimate: number;
  /** The space between rows, in pixels, as the list's class lays it out. */
  gap: number;
  className?: string;
  /** False mounts every row and follows no scroll; true by default. */
  windowed?: boolean;
}

const NO_OFFSETS: readonly number[] = [0];

export function WindowedRows<T>({ items, keyOf, renderRow, estimate, gap, className, windowed = true }: WindowedRowsProps<T>) {
  const listRef = useRef<HTMLUListElement>(null);
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  // None until laid out: the layout effect picks the rows before the first paint.
  const [span, setSpan] = useState<RowSpan | "all">({ start: 0, end: 0 });
  // The span last asked for, so a scroll that needs no other rows asks for nothing.
  const asked = useRef(span);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);

  const offsets = useMemo(() => {
    if (!windowed) return NO_OFFSETS;
    const fallback = heights.current.values().next().value ?? estimate;
    return rowOffsets(
      items.map((item) => heights.current.get(keyOf(item)) ?? fallback),
      gap,
    );
    // `measured` counts the heights learnt since.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, keyOf, estimate, gap, measured, windowed]);

  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;
  const updateSpan = useRef(() => {});

  // Which rows meet the shown band, at every scroll. Subscribed once while
  // windowed: the ancestors' styles are read when the list mounts, not at
  // each new height. The handler only reads the layout; React draws the
  // rows of every list in one pass after it.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || !windowed) return;
    const scrollers = scrollingAncestors(list);
    const update = () => {
      const band = shownBand(list, scrollers);
      const current = asked.current;
      if (!band) {
        if (current !== "all") setSpan((asked.current = "all"));
        return;
      }
      const at = offsetsRef.current;
      if (current !== "all" && spanHolds(at, current, band.top, band.bottom, KEEP_PX)) return;
      setSpan((asked.current = rowsMeeting(at, band.top - OVERSCAN_PX, band.bottom + OVERSCAN_PX)));
    };
    updateSpan.current = update;
    const targets: (HTMLElement | Window)[] = [...scrollers, window];
    for (const t of targets) t.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    for (const s of scrollers) resized?.observe(s);
    return () => {
      for (const t of targets) t.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
      resized?.disconnect();
      updateSpan.current = () => {};
    };
  }, [windowed]);
  // Once laid out, and whenever the rows or their heights change.
  useLayoutEffect(() => updateSpan.current(), [offsets]);

  // Heights of the mounted rows as the browser lays them out in its frame:
  // reading them after each render would force a layout of every new row
  // before the frame's own. Only a height other than the one the offsets
  // assumed calls for another pass, still before the paint.
  const shown = useRef({ items, keyOf, gap });
  shown.current = { items, keyOf, gap };
  const rowSizes = useRef<ResizeObserver | null>(null);
  const watched = useRef(new Set<Element>());
  useLayoutEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const { items: rows, keyOf: keyOfRow, gap: space } = shown.current;
      const assumed = offsetsRef.current;
      let moved = false;
      for (const entry of entries) {
        const el = entry.target as HTMLElement;
        const i = Number(el.dataset.row);
        const item = rows[i];
        const h = entry.borderBoxSize?.[0]?.blockSize ?? el.offsetHeight;
        if (item === undefined || h === 0 || !el.isConnected || i + 1 >= assumed.length) continue;
        heights.current.set(keyOfRow(item), h);
        if (Math.abs(assumed[i + 1]! - assumed[i]! - space - h) > 0.5) moved = true;
      }
      if (moved) flushSync(() => setMeasured((m) => m + 1));
    });
    rowSizes.current = observer;
    const seen = watched.current;
    return () => {
      observer.disconnect();
      rowSizes.current = null;
      seen.clear();
    };
  }, []);
  // With every row mounted no spacer stands for any: no height to learn.
  useLayoutEffect(() => {
    const observer = rowSizes.current;
    const list = listRef.current;
    if (!observer || !list) return;
    const now = windowed ? new Set<Element>(list.querySelectorAll(":scope > [data-row]")) : new Set<Element>();
    for (const el of watched.current) if (!now.has(el)) observer.unobserve(el);
    for (const el of now) if (!watched.current.has(el)) observer.observe(el);
    watched.current = now;
  });

  const onFocus = (event: FocusEvent<HTMLUListElement>) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>("[data-row]");
    const item = row ? items[Number(row.dataset.row)] : undefined;
    setFocusedKey(item === undefined ? null : keyOf(item));
  };
  const onBlur = (event: FocusEvent<HTMLUListElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocusedKey(null);
  };

  const children: ReactNode[] = [];
  const n = items.length;
  if (!windowed) {
    for (let i = 0; i < n; i++) children.push(renderRow(items[i]!, i));
  } else {
    const bounded = span === "all" ? { start: 0, end: n } : { start: Math.min(span.start, n), end: Math.min(span.end, n) };
    const focusedAt = focusedKey === null ? -1 : items.findIndex((item) => keyOf(item) === focusedKey);
    const spacer = (from: number, to: number) =>
      to > from ? (
        <li key={`gap ${from}`} aria-hidden="true" style={{ height: offsets[to]! - offsets[from]! - gap }} />
      ) : null;
    let at = 0;
    for (const i of mountedRows(bounded, focusedAt < 0 ? null : focusedAt)) {
      children.push(spacer(at, i));
      children.push(renderRow(items[i]!, i));
      at = i + 1;
    }
    children.push(spacer(at, n));
  }

  return (
    <ul ref={listRef} className={className} onFocus={onFocus} onBlur={onBlur}>
      {children}
    </ul>
  );
}
