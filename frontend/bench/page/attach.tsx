// A cell attaching again to a terminal: TerminalView re-attached to a
// session whose 1 MiB scrollback was written at one size, or across 50
// size changes that it replays, each stretch at its size. The log output,
// and the same with each line's end erased (ESC [ K, as a program redrawing
// its lines writes), read the same written at the size the terminal has,
// unless a size change cuts a line wider than the new size. Each run ends
// once the view has bound the session, after the last stretch parsed.
import { createRoot } from "react-dom/client";
import { DIProvider } from "../../src/gateways/DIProvider";
import type { Reattached, TerminalHandle } from "../../src/gateways/gateways";
import type { ScrollbackSizeDto } from "../../src/gateways/records";
import { TerminalView } from "../../src/terminal/TerminalView";
import { createFakeGateways } from "../../src/test-support/fakeGateways";
import { logBytes } from "./logBytes";

export const ATTACH_BYTES = 1 << 20;
const log = logBytes(ATTACH_BYTES);
// The log's lines with their ends erased, cut to the same length.
const redrawn = (() => {
  const out = new Uint8Array(ATTACH_BYTES);
  const erase = [0x1b, 0x5b, 0x4b];
  let at = 0;
  for (let i = 0; i < log.length && at < out.length; i++) {
    if (log[i] === 0x0d) for (const b of erase) if (at < out.length) out[at++] = b;
    if (at < out.length) out[at++] = log[i]!;
  }
  return out;
})();
export type AttachHistory = "log" | "redrawn";

// `changes` sizes after the first, evenly through the history, between 60
// and 140 columns (the lines are about 120 wide: most sizes wrap them). The
// terminal ends at the same size whatever the count: a wider buffer costs
// more to fill, which is not what is measured.
const END = { rows: 36, cols: 128 };
function sizesOf(changes: number): ScrollbackSizeDto[] {
  const sizes: ScrollbackSizeDto[] = [{ offset: 0, ...(changes === 0 ? END : { rows: 30, cols: 100 }) }];
  for (let i = 1; i <= changes; i++)
    sizes.push({
      offset: Math.floor((i * ATTACH_BYTES) / (changes + 1)),
      ...(i === changes ? END : { rows: 24 + (i % 3) * 6, cols: 60 + ((i * 37) % 81) }),
    });
  return sizes;
}

export async function attachRun(changes: number, kind: AttachHistory): Promise<{ ms: number; sizes: number }> {
  const sizes = sizesOf(changes);
  const history = kind === "log" ? log : redrawn;
  const handle: TerminalHandle = { sessionId: "s", write: async () => {}, resize: async () => {}, detach: () => {}, close: async () => {} };
  const reattach = async (): Promise<Reattached> => ({ handle, scrollback: history, sizes });
  const fake = createFakeGateways();
  const root = createRoot(document.getElementById("view")!);
  let bound!: () => void;
  const done = new Promise<void>((resolve) => (bound = resolve));
  window.__KAVO_TERMINAL_PROBE__ = { bound: () => bound() };
  const start = performance.now();
  root.render(
    <DIProvider gateways={fake.gateways}>
      <TerminalView cwd="/bench" sessionId="s" reattach={reattach} />
    </DIProvider>,
  );
  await done;
  const ms = performance.now() - start;
  delete window.__KAVO_TERMINAL_PROBE__;
  root.unmount();
  return { ms, sizes: sizes.length };
}
