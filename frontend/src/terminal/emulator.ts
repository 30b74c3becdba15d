// The terminal emulator (xterm.js and its fit add-on) in a chunk of its own:
// the page's first screen has no terminal, so it is fetched and evaluated
// when the first terminal mounts, not before the page is drawn.
import { lateModule } from "../lib/lateModule";

export type Emulator = typeof import("./xterm");

export const emulator = lateModule<Emulator>(() => import("./xterm"));
