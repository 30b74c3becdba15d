// Whether the user is typing into a terminal of this page: a key typed
// within the last two seconds. Meanwhile output reaches xterm in smaller
// parts (the terminal's pieces, the window's smaller batches), so a key's
// echo waits behind little of another terminal's flood; otherwise output
// goes in the large parts that parse fastest.
export const TYPING_WINDOW_MS = 2000;

let lastKeyAt = Number.NEGATIVE_INFINITY;

export function noteKey(now: number = performance.now()): void {
  lastKeyAt = now;
}

export function typing(now: number = performance.now()): boolean {
  return now - lastKeyAt < TYPING_WINDOW_MS;
}
