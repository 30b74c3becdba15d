// A re-attached terminal's scrollback, written as it was first shown: each
// stretch at the size the program wrote it for, so that xterm wraps it as
// the program meant and then reflows it, as for a live resize, when the
// view takes its own size. Written whole at another width, a shell's line
// wrapping and cursor moves read scrambled.
import type { Terminal } from "@xterm/xterm";
import type { ScrollbackSizeDto } from "../gateways/records";

export type ReplayTarget = Pick<Terminal, "rows" | "cols" | "resize" | "write" | "modes" | "buffer">;

/** Sizes that cover `length` bytes in order, or null for any that do not. */
function usable(sizes: readonly ScrollbackSizeDto[] | undefined, length: number): readonly ScrollbackSizeDto[] | null {
  if (!sizes || sizes.length === 0 || sizes[0]!.offset !== 0) return null;
  let last = 0;
  for (const { offset, rows, cols } of sizes) {
    if (!Number.isInteger(offset) || offset < last || offset > length) return null;
    if (!Number.isInteger(rows) || !Number.isInteger(cols) || rows < 1 || cols < 1) return null;
    last = offset;
  }
  return sizes;
}

const EMPTY = new Uint8Array(0);
const ESC = 0x1b;

/**
 * Whether `bytes` lay out the same at any width once reflowed: text, line
 * feeds, CR LF, colours (SGR) and OSC strings, nothing that moves the cursor
 * but a new line. And whether they set a scroll region, after which not
 * even such text does.
 */
export function scanStretch(bytes: Uint8Array): { plain: boolean; region: boolean } {
  let plain = true;
  let region = false;
  for (let i = 0; i < bytes.length; ) {
    const b = bytes[i]!;
    if ((b >= 0x20 && b !== 0x7f) || b === 0x0a) {
      i += 1;
    } else if (b === 0x0d && bytes[i + 1] === 0x0a) {
      i += 2;
    } else if (b === ESC && bytes[i + 1] === 0x5b) {
      let j = i + 2;
      let sgrParams = true;
      // Colours take digits, ':' and ';' only.
      for (; j < bytes.length && bytes[j]! >= 0x30 && bytes[j]! <= 0x3f; j++) sgrParams &&= bytes[j]! <= 0x3b;
      const final = bytes[j];
      if (final === 0x72) region = true;
      if (final !== 0x6d || !sgrParams) plain = false;
      i = j + 1;
    } else if (b === ESC && bytes[i + 1] === 0x5d) {
      let j = i + 2;
      while (j < bytes.length && bytes[j] !== 0x07 && !(bytes[j] === ESC && bytes[j + 1] === 0x5c)) j += 1;
      if (j >= bytes.length) plain = false;
      i = bytes[j] === 0x07 ? j + 1 : j + 2;
    } else {
      plain = false;
      i += 1;
    }
  }
  return { plain, region };
}

/** Whether text written now lays out the same at any width once reflowed. */
function reflowsAlike(term: ReplayTarget, regionSet: boolean): boolean {
  const modes = term.modes;
  return term.buffer.active.type === "normal" && modes.wraparoundMode && !modes.insertMode && !modes.originMode && !regionSet;
}

/**
 * Writes `scrollback` into `term`, each stretch at its size, and leaves the
 * terminal at the last one (the size the program has now); with no bytes
 * it leaves the terminal as it is. Settles once xterm has parsed it all.
 * xterm parses later than it is given bytes, so each resize waits in its
 * queue, between the stretch before and the one after, rather than taking
 * effect at once. A resize reflows the whole buffer, so a stretch that
 * lays out alike at any width is written at the size the terminal has.
 * Without usable sizes (an older backend), the bytes go whole at the
 * terminal's size.
 */
export function replayScrollback(
  term: ReplayTarget,
  scrollback: Uint8Array,
  sizes: readonly ScrollbackSizeDto[] | undefined,
): Promise<void> {
  if (scrollback.length === 0) return Promise.resolve();
  const stretches = usable(sizes, scrollback.length);
  return new Promise<void>((resolve) => {
    if (!stretches) {
      term.write(scrollback, resolve);
      return;
    }
    let regionSet = false;
    const resize = ({ rows, cols }: ScrollbackSizeDto) => {
      if (term.rows !== rows || term.cols !== cols) term.resize(cols, rows);
    };
    stretches.forEach((size, i) => {
      const end = i + 1 < stretches.length ? stretches[i + 1]!.offset : scrollback.length;
      const bytes = scrollback.subarray(size.offset, end);
      const { plain, region } = scanStretch(bytes);
      term.write(EMPTY, () => {
        if (!plain || !reflowsAlike(term, regionSet)) resize(size);
        regionSet ||= region;
      });
      if (bytes.length > 0) term.write(bytes);
    });
    term.write(EMPTY, () => {
      resize(stretches[stretches.length - 1]!);
      resolve();
    });
  });
}
