// Whether the user is typing into a terminal of this page: a key typed
// within the last two seconds. Meanwhile output reaches xterm in smaller
// parts (the terminal's pieces, the window's smaller batches), and another
// terminal's output waits a moment before each part, so a key's echo waits
// behind little of a flood, neither its parse nor its redraws; otherwise
// output goes in the large parts that parse fastest.
export const TYPING_WINDOW_MS = 2000;

let lastKeyAt = Number.NEGATIVE_INFINITY;
let lastTyped: object | null = null;

/** A key typed into the terminal `into` (any terminal when none is named). */
export function noteKey(now: number = performance.now(), into: object | null = null): void {
  lastKeyAt = now;
  lastTyped = into;
}

export function typing(now: number = performance.now()): boolean {
  return now - lastKeyAt < TYPING_WINDOW_MS;
}

/** Whether the user is typing into a terminal other than `terminal`. */
export function typingElsewhere(terminal: object, now: number = performance.now()): boolean {
  return typing(now) && lastTyped !== terminal;
}
