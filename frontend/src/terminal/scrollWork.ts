import type { Terminal } from "@xterm/xterm";

// xterm.js 6 does work on every line that scrolls that is only needed once
// its output has been parsed: a scroll event (a new object) to each of its
// listeners, and through them a selection refresh whose redraw renders every
// row again, a second time in the frame, even with nothing selected; and the
// line that leaves the scrollback to be reused gets two new empty maps. A
// flood of short lines (a `cat` of a log) is millions of scrolled lines, and
// this was most of the garbage a flood left in the web process. These patches
// keep what must happen per line (the scrolled rows are marked for redraw,
// the reused line gets the new line's cells) and do the rest once per parsed
// run of output, or not at all; and while a flood scrolls, the terminal
// draws less often than every frame.
//
// They reach into xterm's private services, so each checks the shape it
// relies on and leaves a terminal of another shape alone.

interface ScrollEmitter {
  fire(ydisp: number): void;
}

interface PrivateCore {
  _bufferService: {
    _onScroll: ScrollEmitter;
    buffer: { ydisp: number; scrollTop: number; scrollBottom: number };
  };
  _inputHandler: { markRangeDirty(top: number, bottom: number): void };
}

interface PrivateSelection {
  refresh(isLinuxMouseSelection?: boolean): void;
  readonly hasSelection: boolean;
}

export interface Patch {
  applied: boolean;
  dispose(): void;
}

const none: Patch = { applied: false, dispose: () => {} };

function coreOf(term: Terminal): Partial<Record<string, unknown>> | null {
  const core = (term as unknown as { _core?: unknown })._core;
  return typeof core === "object" && core !== null ? (core as Partial<Record<string, unknown>>) : null;
}

function scrollShape(term: Terminal): PrivateCore | null {
  const core = coreOf(term) as Partial<PrivateCore> | null;
  const buffers = core?._bufferService;
  const input = core?._inputHandler;
  if (typeof buffers?._onScroll?.fire !== "function" || typeof input?.markRangeDirty !== "function") return null;
  const buffer = buffers.buffer as Partial<PrivateCore["_bufferService"]["buffer"]> | undefined;
  if (typeof buffer?.ydisp !== "number" || typeof buffer.scrollTop !== "number" || typeof buffer.scrollBottom !== "number")
    return null;
  return core as PrivateCore;
}

/** Lines scrolled since the terminal last drew, counted one by one. */
export interface ScrolledLines {
  lines: number;
}

/**
 * Hands the buffer's scroll event to its listeners once per run of scrolled
 * lines (at the end of the task that scrolled them, at the position then)
 * rather than once per line. The rows a scroll moves are still marked for
 * redraw on each line, as xterm's own listener does, so the frame draws them;
 * and each line is counted in `scrolled`.
 */
export function coalesceScrollEvents(
  term: Terminal,
  { schedule = queueMicrotask, scrolled }: { schedule?: (run: () => void) => void; scrolled?: ScrolledLines } = {},
): Patch {
  const core = scrollShape(term);
  if (!core) return none;
  const buffers = core._bufferService;
  const emitter = buffers._onScroll;
  const own = Object.prototype.hasOwnProperty.call(emitter, "fire");
  const original = emitter.fire;
  let queued = false;
  let disposed = false;
  emitter.fire = function () {
    const buffer = buffers.buffer;
    core._inputHandler.markRangeDirty(buffer.scrollTop, buffer.scrollBottom);
    if (scrolled) scrolled.lines += 1;
    if (queued) return;
    queued = true;
    schedule(() => {
      queued = false;
      if (!disposed) original.call(emitter, buffers.buffer.ydisp);
    });
  };
  return {
    applied: true,
    dispose() {
      disposed = true;
      if (own) emitter.fire = original;
      else delete (emitter as Partial<ScrollEmitter>).fire;
    },
  };
}

/** How long a flood's frame stays on screen at least: 20 frames a second. */
export const FLOOD_FRAME_MS = 50;

interface PrivateDebouncer {
  _animationFrame?: number;
  _innerRefresh(): void;
}

/**
 * Jump scroll: while output scrolls a screenful or more between frames (a
 * flood, whose lines nobody reads as they pass), the terminal draws at most
 * one frame per `frameMs`; the rows of the frames it skips are drawn with the
 * next. A line or a few scrolled (a prompt, a key held in a pager) draw on
 * the next frame as before. Lines are counted by `coalesceScrollEvents`.
 */
export function drawFloodsAtIntervals(
  term: Terminal,
  scrolled: ScrolledLines,
  {
    host = window,
    now = () => performance.now(),
    frameMs = FLOOD_FRAME_MS,
  }: { host?: Pick<Window, "requestAnimationFrame">; now?: () => number; frameMs?: number } = {},
): Patch {
  const renderer = coreOf(term)?._renderService as { _renderDebouncer?: Partial<PrivateDebouncer> } | undefined;
  const debouncer = renderer?._renderDebouncer;
  if (typeof debouncer?._innerRefresh !== "function") return none;
  const target = debouncer as PrivateDebouncer;
  const own = Object.prototype.hasOwnProperty.call(target, "_innerRefresh");
  const original = target._innerRefresh;
  let lastFlood = -Infinity;
  target._innerRefresh = function (this: PrivateDebouncer) {
    if (scrolled.lines >= term.rows) {
      const at = now();
      if (at - lastFlood < frameMs) {
        // Keeps the rows asked for so far, and the debouncer's frame.
        this._animationFrame = host.requestAnimationFrame(() => this._innerRefresh());
        return;
      }
      lastFlood = at;
    }
    scrolled.lines = 0;
    original.call(this);
  };
  return {
    applied: true,
    dispose() {
      if (own) target._innerRefresh = original;
      else delete (target as Partial<PrivateDebouncer>)._innerRefresh;
    },
  };
}

/**
 * Lets the selection refresh (which redraws every row) run only while a
 * selection is shown or was shown at the last refresh, so that clearing it
 * still removes it from the screen.
 */
export function redrawSelectionOnlyWhenShown(term: Terminal): Patch {
  const selection = coreOf(term)?._selectionService as Partial<PrivateSelection> | undefined;
  if (typeof selection?.refresh !== "function" || typeof selection.hasSelection !== "boolean") return none;
  const service = selection as PrivateSelection;
  const own = Object.prototype.hasOwnProperty.call(service, "refresh");
  const original = service.refresh;
  let shown = false;
  service.refresh = function (this: PrivateSelection, ...args: [isLinuxMouseSelection?: boolean]) {
    const selected = this.hasSelection;
    if (!selected && !shown) return;
    shown = selected;
    return original.apply(this, args);
  };
  return {
    applied: true,
    dispose() {
      if (own) service.refresh = original;
      else delete (service as Partial<PrivateSelection>).refresh;
    },
  };
}

interface PrivateLine {
  length: number;
  isWrapped: boolean;
  _data: Uint32Array;
  _combined: object;
  _extendedAttrs: object;
  copyFrom(line: PrivateLine): void;
}

const reusing = new WeakSet<object>();

function isEmpty(map: object): boolean {
  for (const _ in map) return false;
  return true;
}

function lineShape(term: Terminal): PrivateLine | null {
  const buffers = coreOf(term)?._bufferService as { buffer?: { lines?: { get?(i: number): unknown } } } | undefined;
  const line = buffers?.buffer?.lines?.get?.(0) as Partial<PrivateLine> | undefined;
  if (typeof line?.copyFrom !== "function" || !(line._data instanceof Uint32Array)) return null;
  if (typeof line._combined !== "object" || line._combined === null) return null;
  if (typeof line._extendedAttrs !== "object" || line._extendedAttrs === null) return null;
  if (typeof line.length !== "number" || typeof line.isWrapped !== "boolean") return null;
  return line as PrivateLine;
}

/**
 * Makes a line reused for a new one keep its own empty maps of combined
 * characters and extended attributes when neither line has any, instead of
 * taking two new empty ones; everything else copies as before. It changes
 * xterm's line class, once for the whole page, and stays.
 */
export function reuseEmptyLineMaps(term: Terminal): Patch {
  const line = lineShape(term);
  if (!line) return none;
  const proto = Object.getPrototypeOf(line) as PrivateLine;
  if (reusing.has(proto)) return { applied: true, dispose: () => {} };
  reusing.add(proto);
  const original = proto.copyFrom;
  proto.copyFrom = function (this: PrivateLine, from: PrivateLine) {
    if (
      this.length !== from.length ||
      !isEmpty(from._combined) ||
      !isEmpty(from._extendedAttrs) ||
      !isEmpty(this._combined) ||
      !isEmpty(this._extendedAttrs)
    )
      return original.call(this, from);
    this._data.set(from._data);
    this.isWrapped = from.isWrapped;
  };
  return { applied: true, dispose: () => {} };
}
