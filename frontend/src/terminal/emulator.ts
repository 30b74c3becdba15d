// The terminal emulator (xterm.js and its fit add-on) in a chunk of its own:
// the page's first screen has no terminal, so it is fetched and evaluated
// when the first terminal mounts, not before the page is drawn.
export type Emulator = typeof import("./xterm");

let loaded: Emulator | null = null;
let loading: Promise<Emulator> | null = null;

/** The emulator once it has been loaded; terminals mounted after that open at once. */
export function loadedEmulator(): Emulator | null {
  return loaded;
}

/** Loads the emulator once; a failed load is tried again by the next call. */
export function loadEmulator(): Promise<Emulator> {
  loading ??= import("./xterm").then(
    (module) => (loaded = module),
    (failure: unknown) => {
      loading = null;
      throw failure;
    },
  );
  return loading;
}
