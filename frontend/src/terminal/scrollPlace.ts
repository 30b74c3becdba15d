// Where a terminal the user had scrolled up was left, for the next view of
// its session: a view goes with its tab or layout, and the one that shows
// the session again replays its history into a new terminal, which ends at
// the bottom. The place is found again by the last bytes the terminal had
// parsed, since the history goes on meanwhile and drops its oldest bytes.
import type { IMarker, Terminal } from "@xterm/xterm";

/** How many of the last bytes parsed find the place in the history again. */
export const TAIL_BYTES = 256;

export interface ScrollPlace {
  /** The last bytes the terminal had parsed. */
  tail: Uint8Array;
  /** Rows from the top row shown down to the cursor's. */
  aboveCursor: number;
}

// By session: a handful at most, each a few hundred bytes.
const places = new Map<string, ScrollPlace>();

/** The last `TAIL_BYTES` of what was pushed. */
export class RecentBytes {
  private tail = new Uint8Array(0);

  push(bytes: Uint8Array): void {
    if (bytes.length >= TAIL_BYTES) {
      this.tail = bytes.slice(bytes.length - TAIL_BYTES);
      return;
    }
    const kept = Math.min(this.tail.length, TAIL_BYTES - bytes.length);
    const next = new Uint8Array(kept + bytes.length);
    next.set(this.tail.subarray(this.tail.length - kept));
    next.set(bytes, kept);
    this.tail = next;
  }

  get bytes(): Uint8Array {
    return this.tail;
  }
}

/** Where the last copy of `tail` ends in `history`; null when it holds none. */
export function endOf(history: Uint8Array, tail: Uint8Array): number | null {
  const n = tail.length;
  if (n === 0) return null;
  const final = tail[n - 1]!;
  for (let end = history.lastIndexOf(final); end >= n - 1; end = end > 0 ? history.lastIndexOf(final, end - 1) : -1) {
    let k = 1;
    while (k < n && history[end - k] === tail[n - 1 - k]) k++;
    if (k === n) return end + 1;
  }
  return null;
}

/** Keeps where `term` is scrolled to for the session's next view; forgets it at the bottom. */
export function leaveScrollPlace(sessionId: string, term: Terminal, recent: RecentBytes): void {
  const buffer = term.buffer.active;
  if (buffer.type !== "normal" || buffer.viewportY >= buffer.baseY) {
    places.delete(sessionId);
    return;
  }
  places.set(sessionId, { tail: recent.bytes, aboveCursor: buffer.baseY + buffer.cursorY - buffer.viewportY });
}

export function scrollPlaceOf(sessionId: string): ScrollPlace | undefined {
  return places.get(sessionId);
}

// xterm scrolls through its scroll bar, which is sized only while the
// renderer draws: a held terminal is scrolled in its buffer.
function scrollBufferTo(term: Terminal, line: number): void {
  const buffers = (term as unknown as { _core?: { _bufferService?: { scrollLines?: unknown } } })._core?._bufferService;
  const by = line - term.buffer.active.viewportY;
  if (typeof buffers?.scrollLines !== "function") return term.scrollLines(by);
  (buffers.scrollLines as (disp: number) => void).call(buffers, by);
  term.refresh(0, term.rows - 1);
}

/**
 * What a replay of `history` needs to show `place` again: the offset at
 * which the terminal read as it did when left, where a marker is set on the
 * top row then shown; and, once the replay is over and the terminal has
 * the size it is shown at, what scrolls there, before it is drawn. A place
 * whose rows are gone from the history is shown as near as it can be, at
 * the top.
 */
export function returnTo(term: Terminal, history: Uint8Array, place: ScrollPlace) {
  const offset = endOf(history, place.tail);
  let marker: IMarker | undefined;
  return {
    mark:
      offset === null
        ? undefined
        : {
            offset,
            reached: () => {
              const buffer = term.buffer.active;
              if (buffer.type !== "normal") return;
              marker?.dispose();
              marker = term.registerMarker(-Math.min(place.aboveCursor, buffer.baseY + buffer.cursorY));
            },
          },
    show(sessionId: string) {
      places.delete(sessionId);
      scrollBufferTo(term, marker && !marker.isDisposed ? marker.line : 0);
      marker?.dispose();
    },
  };
}
