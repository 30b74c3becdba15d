// A re-attached terminal's scrollback, written as it was first shown: each
// stretch at the size the program wrote it for, so that xterm wraps it as
// the program meant and then reflows it, as for a live resize, when the
// view takes its own size. Written whole at another width, a shell's line
// wrapping and cursor moves read scrambled.
//
// A resize reflows the whole buffer, and a history can hold many, so two
// kinds of them are left out where they cannot change what the rows read:
// - a stretch that only writes forward into blank rows (text, new lines,
//   colours, erasing the rest of the line; going back within a line that
//   stays narrower than both widths) reads the same written at the size
//   the terminal has, once reflowed; xterm keeps the line holding the
//   cursor out of a reflow and cuts it to a narrower width, so that line
//   must fit one row at both widths; and no cursor may be saved and not
//   yet restored, since xterm moves a saved row at each resize by all the
//   rows the reflow adds or takes, below it as well as above;
// - the rows the older bytes made are all gone from the scrollback once
//   enough new lines came after them and nothing moved back up over them:
//   those bytes are written at one size, for the modes and colours they
//   leave.
// Rows near the scrollback's limit may keep a few more of the oldest lines
// than the terminal shown live, which dropped them while it was narrower.
import type { Terminal } from "@xterm/xterm";
import type { ScrollbackSizeDto } from "../gateways/records";

export type ReplayTarget = Pick<
  Terminal,
  "rows" | "cols" | "resize" | "write" | "modes" | "buffer" | "reset" | "options"
>;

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
const CR = 0x0d;
const LF = 0x0a;

const enum Parse {
  Ground,
  Escape,
  EscapeIntermediate,
  Csi,
  OscString,
  OtherString,
  StringEscape,
}

const enum Bg {
  Default,
  Set,
  Unknown,
}

const enum Effect {
  None,
  /** Moves the cursor or draws in a way a reflow does not undo. */
  NotForward,
  /** Also moves up, or takes rows away. */
  Neither,
}

const MAX_PARAMS = 32;
// Wider than any terminal, and a small integer, as every column here is:
// the scanner's loop stays on integer arithmetic.
const NO_WIDTH = 0x3fffffff;

// Private modes that change neither where text lands nor which rows exist:
// cursor keys, cursor blink and visibility, mouse reports, focus reports,
// bracketed paste, synchronized output.
const HARMLESS_PRIVATE_MODES = new Set([1, 9, 12, 25, 1000, 1002, 1003, 1004, 1005, 1006, 1015, 1016, 2004, 2026]);

// Code points xterm's default width table may draw two cells wide; a wide
// character at the end of a row wraps early, which a reflow does not undo.
function maybeWide(cp: number): boolean {
  return (
    (cp >= 0x1100 && cp <= 0x115f) ||
    cp === 0x2329 ||
    cp === 0x232a ||
    (cp >= 0x2e80 && cp <= 0xa4cf) ||
    (cp >= 0xac00 && cp <= 0xd7a3) ||
    (cp >= 0xf900 && cp <= 0xfaff) ||
    (cp >= 0xfe10 && cp <= 0xfe6f) ||
    (cp >= 0xff00 && cp <= 0xff60) ||
    (cp >= 0xffe0 && cp <= 0xffe6) ||
    cp >= 0x10000
  );
}

/** Where the run of printable ASCII from `i` ends. */
function asciiRunEnd(bytes: Uint8Array, i: number, to: number): number {
  while (i < to) {
    const c = bytes[i]!;
    if (c < 0x20 || c >= 0x7f) break;
    i++;
  }
  return i;
}

/** What a run of bytes does, as far as a replay needs to know. */
export interface StretchScan {
  /** Writes only forward into blank rows: reads the same at any width once reflowed. */
  forward: boolean;
  /** Never moves the cursor up nor takes rows away, so every new line is a row below. */
  downward: boolean;
  /** How far the cursor's row reaches at the end, in columns from the last line start (upper bound). */
  tail: number;
}

/**
 * An escape sequence parser that follows xterm's closely enough to class
 * what the bytes do; it carries its state from one run to the next, since
 * a size change can fall inside a sequence or a character. It reads every
 * byte after the horizon, mostly while its code is still cold: text runs
 * and whole control sequences are read by small loops of their own.
 */
export class LayoutScanner {
  private state = Parse.Ground;
  private bg: Bg;
  // A carriage return on a line longer than the narrower width went back
  // to a row that depends on where the wrap fell.
  private crOnWrapped = false;
  private utf8Left = 0;
  private utf8Cp = 0;
  private marker = 0;
  private intermediate = 0;
  // The sequence's parameters, -1 where empty, and whether a colon led each.
  private readonly values = new Int32Array(MAX_PARAMS);
  private readonly colons = new Uint8Array(MAX_PARAMS);
  private count = 0;
  private current = -1;
  private currentColon = 0;
  private anyParam = false;
  /** A scroll region was set: new lines may then scroll part of the screen only. */
  regionSeen = false;
  /** A cursor was saved and is not yet restored nor reset: a restore lands where each resize since moved it. */
  saved = false;
  /**
   * A background colour was taken: rows may end in coloured blank cells,
   * which no reflow moves but each narrower width cuts.
   */
  painted = false;

  constructor(start: { bgDefault: boolean } = { bgDefault: false }) {
    this.bg = start.bgDefault ? Bg.Default : Bg.Unknown;
    this.painted = !start.bgDefault;
  }

  /** Outside any sequence or character: the next byte starts afresh. */
  get atRest(): boolean {
    return this.state === Parse.Ground && this.utf8Left === 0;
  }

  /**
   * Classes `bytes[from, to)` for two widths of which `fits` is the
   * narrower, the cursor starting at column `x` of a row whose text reaches
   * column `extent`. A line that stays narrower than `fits` lies in one row
   * at both: on it, going back (a carriage return, a backspace) and writing
   * over reads the same; past it, only writing on.
   */
  scan(bytes: Uint8Array, from: number, to: number, x: number, extent = x, fits = NO_WIDTH): StretchScan {
    let forward = true;
    let downward = true;
    let state = this.state;
    let crOnWrapped = this.crOnWrapped;
    let reach = Math.max(x, extent);
    for (let i = from; i < to; i++) {
      const b = bytes[i]!;
      if (state === Parse.Ground) {
        if (b >= 0x20 && b < 0x7f && this.utf8Left === 0) {
          // Most of any output: a run of printable ASCII.
          const end = asciiRunEnd(bytes, i + 1, to);
          x += end - i;
          if (x > reach) reach = x;
          // Wrapped in colour, a line's next row takes the colour to its end.
          if (crOnWrapped || (this.bg !== Bg.Default && reach >= fits)) forward = false;
          i = end - 1;
          continue;
        }
        if (b >= 0x80 || this.utf8Left !== 0) {
          let width = -1;
          if (this.utf8Left !== 0 && (b & 0xc0) === 0x80) {
            this.utf8Cp = (this.utf8Cp << 6) | (b & 0x3f);
            if (--this.utf8Left !== 0) continue;
            const cp = this.utf8Cp;
            // U+0080..U+009F are C1 controls to xterm: a CSI among them.
            if (cp < 0xa0) {
              forward = downward = false;
              continue;
            }
            width = maybeWide(cp) ? 2 : 1;
          } else if (this.utf8Left !== 0) {
            // A broken sequence: xterm draws a replacement character, then this byte.
            this.utf8Left = 0;
            width = 1;
            i--;
          } else if (b >= 0xc2 && b <= 0xdf) {
            this.utf8Left = 1;
            this.utf8Cp = b & 0x1f;
          } else if (b >= 0xe0 && b <= 0xef) {
            this.utf8Left = 2;
            this.utf8Cp = b & 0x0f;
          } else if (b >= 0xf0 && b <= 0xf4) {
            this.utf8Left = 3;
            this.utf8Cp = b & 0x07;
          } else width = 1;
          if (width < 0) continue;
          x += width;
          if (x > reach) reach = x;
          if (crOnWrapped || (this.bg !== Bg.Default && reach >= fits) || width === 2) forward = false;
          continue;
        }
        if (b === ESC) {
          // The other most of any output: a whole control sequence at once.
          const final = i + 1 < to && bytes[i + 1] === 0x5b ? this.readCsi(bytes, i + 2, to) : -1;
          if (final < 0) {
            state = Parse.Escape;
            continue;
          }
          const effect = this.csiEffect(bytes[final]!, crOnWrapped);
          if (effect !== Effect.None) {
            forward = false;
            if (effect === Effect.Neither) downward = false;
          }
          i = final;
          continue;
        }
        if (b === CR) {
          if (reach >= fits) crOnWrapped = true;
          x = 0;
          continue;
        }
        if (b === LF) {
          // A new line keeps the column, which after a wrap depends on where
          // it fell; and in colour it paints the row it opens to its end.
          if ((x !== 0 && reach >= fits) || this.bg !== Bg.Default) forward = false;
          crOnWrapped = false;
          reach = x;
          continue;
        }
        if (b === 0x08) {
          if (reach >= fits) forward = false;
          if (x > 0) x -= 1;
          continue;
        }
        // NUL, BEL and the ignored controls draw nothing; the rest (tab,
        // vertical tab, form feed, shifts) move or change what is drawn.
        if (b !== 0x00 && b !== 0x07 && b !== 0x7f && b !== 0x18 && b !== 0x1a) forward = false;
        continue;
      }
      if (state === Parse.Csi) {
        if (b >= 0x30 && b <= 0x39) {
          const v = (this.current < 0 ? 0 : this.current) * 10 + (b - 0x30);
          this.current = v > 99999 ? 99999 : v;
          this.anyParam = true;
          continue;
        }
        if (b === 0x3b || b === 0x3a) {
          this.push();
          this.current = -1;
          this.currentColon = b === 0x3a ? 1 : 0;
          this.anyParam = true;
          continue;
        }
        if (b >= 0x3c && b <= 0x3f) {
          if (!this.anyParam) this.marker = b;
          continue;
        }
        if (b >= 0x20 && b <= 0x2f) {
          this.intermediate = b;
          continue;
        }
        if (b >= 0x40 && b <= 0x7e) {
          if (this.anyParam) this.push();
          state = Parse.Ground;
          const effect = this.csiEffect(b, crOnWrapped);
          if (effect !== Effect.None) {
            forward = false;
            if (effect === Effect.Neither) downward = false;
          }
          continue;
        }
        if (b === ESC) state = Parse.Escape;
        else if (b === 0x18 || b === 0x1a) state = Parse.Ground;
        // A control inside the sequence runs at once; rare enough to give up on.
        else forward = downward = false;
        continue;
      }
      if (state === Parse.OscString || state === Parse.OtherString) {
        if (b === 0x07 && state === Parse.OscString) state = Parse.Ground;
        else if (b === ESC) state = Parse.StringEscape;
        else if (b === 0x18 || b === 0x1a) state = Parse.Ground;
        // xterm ignores a new line inside the string: it makes no row.
        else if (b === CR || b === LF) forward = downward = false;
        continue;
      }
      if (state === Parse.StringEscape) {
        state = Parse.Ground;
        if (b === 0x5c) continue;
        // Any other escape ends the string and starts a sequence of its own.
        state = Parse.Escape;
      }
      if (state === Parse.EscapeIntermediate) {
        if (b >= 0x20 && b <= 0x2f) continue;
        if (b < 0x20) {
          if (b === ESC) state = Parse.Escape;
          else if (b === 0x18 || b === 0x1a) state = Parse.Ground;
          else forward = downward = false;
          continue;
        }
        state = Parse.Ground;
        // Character set designations draw one cell per character as before;
        // `ESC #` fills the screen or changes the line's width.
        if (this.intermediate === 0x23) forward = downward = false;
        continue;
      }
      // Parse.Escape
      if (b < 0x20) {
        if (b === 0x18 || b === 0x1a) state = Parse.Ground;
        else if (b !== ESC) forward = downward = false;
        continue;
      }
      state = Parse.Ground;
      switch (b) {
        case 0x5b: // [
          state = Parse.Csi;
          this.startCsi();
          break;
        case 0x5d: // ]
          state = Parse.OscString;
          break;
        case 0x50: // P: DCS, which can draw (sixel)
          forward = downward = false;
          state = Parse.OtherString;
          break;
        case 0x58: // X, ^, _: strings xterm ignores
        case 0x5e:
        case 0x5f:
          state = Parse.OtherString;
          break;
        case 0x3d: // = > keypad modes
        case 0x3e:
        case 0x5c: // a lone string terminator
          break;
        case 0x37: // 7 save cursor: where depends on the wrap
          this.saved = true;
          forward = false;
          break;
        case 0x38: // 8 restore cursor
          this.saved = false;
          forward = downward = false;
          break;
        case 0x63: // c reset, which forgets the saved cursor
          this.saved = false;
          forward = downward = false;
          break;
        case 0x44: // D index
        case 0x45: // E next line
        case 0x48: // H tab stop
        case 0x4e: // N O single shifts
        case 0x4f:
          forward = false;
          break;
        default:
          if (b <= 0x2f) {
            this.intermediate = b;
            state = Parse.EscapeIntermediate;
          }
          // M reverse index and the rest.
          else forward = downward = false;
      }
    }
    this.state = state;
    this.crOnWrapped = crOnWrapped;
    return { forward, downward, tail: reach };
  }

  /**
   * Reads a control sequence's parameters from `i` (past `ESC [`) to its
   * final byte, whose index it returns; -1 for one that does not end
   * before `to` or holds anything unusual, which is then read byte by byte.
   */
  private readCsi(bytes: Uint8Array, i: number, to: number): number {
    this.startCsi();
    if (i < to && bytes[i]! >= 0x3c && bytes[i]! <= 0x3f) this.marker = bytes[i++]!;
    for (; i < to; i++) {
      const c = bytes[i]!;
      if (c >= 0x30 && c <= 0x39) {
        const v = (this.current < 0 ? 0 : this.current) * 10 + (c - 0x30);
        this.current = v > 99999 ? 99999 : v;
        this.anyParam = true;
      } else if (c === 0x3b || c === 0x3a) {
        this.push();
        this.current = -1;
        this.currentColon = c === 0x3a ? 1 : 0;
        this.anyParam = true;
      } else if (c >= 0x20 && c <= 0x2f) this.intermediate = c;
      else if (c >= 0x40 && c <= 0x7e) {
        if (this.anyParam) this.push();
        return i;
      } else return -1;
    }
    return -1;
  }

  private startCsi() {
    this.marker = 0;
    this.intermediate = 0;
    this.count = 0;
    this.current = -1;
    this.currentColon = 0;
    this.anyParam = false;
  }

  private push() {
    if (this.count < MAX_PARAMS) {
      this.values[this.count] = this.current;
      this.colons[this.count] = this.currentColon;
    }
    this.count++;
  }

  private csiEffect(f: number, crOnWrapped: boolean): Effect {
    const marker = this.marker;
    const inter = this.intermediate;
    const n = this.count;
    if (n > MAX_PARAMS) return Effect.Neither;
    const values = this.values;
    if (inter === 0 && marker === 0 && f === 0x6d) {
      this.sgr();
      return Effect.None;
    }
    if (marker === 0x3e && (f === 0x6d || f === 0x63)) return Effect.None; // key modifiers, version report
    if (inter === 0 && (marker === 0 || marker === 0x3f) && f === 0x4b) {
      // Erase to the end of the row: blank cells, in the background colour.
      return n > 1 || (n === 1 && values[0]! > 0) || this.bg !== Bg.Default || crOnWrapped ? Effect.NotForward : Effect.None;
    }
    if (inter === 0 && marker === 0x3f && (f === 0x68 || f === 0x6c)) {
      let effect = Effect.None;
      for (let k = 0; k < n; k++) {
        const mode = values[k]!;
        // Saved on the way to the alternate screen, restored on the way back.
        if (mode === 1048 || mode === 1049) this.saved = f === 0x68;
        if (HARMLESS_PRIVATE_MODES.has(mode)) continue;
        if (mode !== 7) return Effect.Neither;
        effect = Effect.NotForward;
      }
      return effect;
    }
    if (inter === 0x20 && f === 0x71) return Effect.None; // cursor style
    if (inter === 0 && marker === 0 && (f === 0x6e || f === 0x63)) return Effect.None; // reports, answered by nobody
    if (inter === 0 && marker === 0 && (f === 0x73 || f === 0x75)) {
      this.saved = f === 0x73;
      return Effect.Neither;
    }
    // A soft reset saves the cursor's home.
    if (inter === 0x21 && marker === 0 && f === 0x70) this.saved = true;
    if (inter === 0 && marker === 0) {
      switch (f) {
        // Down, right, along or within the row, erasing, tab stops, insert and line feed modes.
        case 0x42: case 0x43: case 0x45: case 0x65: case 0x61: case 0x47: case 0x60:
        case 0x49: case 0x5a: case 0x58: case 0x50: case 0x40: case 0x62: case 0x4a:
        case 0x67: case 0x68: case 0x6c:
          return Effect.NotForward;
        case 0x72:
          this.regionSeen = true;
          return Effect.Neither;
      }
    }
    // Up, to a row, scrolling, inserting or deleting rows, saving and
    // restoring the cursor, and whatever else.
    return Effect.Neither;
  }

  private sgr() {
    this.sgrValues();
    if (this.bg !== Bg.Default) this.painted = true;
  }

  private sgrValues() {
    const n = this.count;
    if (n === 0) {
      this.bg = Bg.Default;
      return;
    }
    const values = this.values;
    const colons = this.colons;
    for (let k = 0; k < n; k++) {
      if (colons[k]) continue;
      const v = values[k]!;
      if (v <= 0 || v === 49) this.bg = Bg.Default;
      else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) this.bg = Bg.Set;
      else if (v === 38 || v === 48 || v === 58) {
        if (v === 48) this.bg = Bg.Set;
        if (k + 1 < n && colons[k + 1]) continue;
        const kind = k + 1 < n ? values[k + 1] : -1;
        k += kind === 5 ? 2 : kind === 2 ? 4 : 1;
      }
    }
  }
}

/** Where the cursor stands in its row, and how far the row's text reaches. */
interface CursorRow {
  x: number;
  extent: number;
}

/**
 * The cursor's place when writing forward from it overwrites nothing a
 * wrap could move: a row of its own (not wrapped on from the row above,
 * nor on to the next), every row below blank, in the normal buffer with
 * the usual modes. Null otherwise.
 */
function cursorRow(term: ReplayTarget): CursorRow | null {
  const buffer = term.buffer.active;
  const modes = term.modes;
  if (buffer.type !== "normal" || !modes.wraparoundMode || modes.insertMode || modes.originMode) return null;
  if (modes.reverseWraparoundMode || term.options.convertEol) return null;
  const top = buffer.baseY + buffer.cursorY;
  const row = buffer.getLine(top);
  if (!row || row.isWrapped) return null;
  for (let y = top + 1; y < buffer.length; y++) {
    const below = buffer.getLine(y);
    if (!below || below.isWrapped || below.translateToString(true) !== "") return null;
  }
  // In cells: a wide character is one character of the row's text.
  const cell = buffer.getNullCell();
  let extent = row.length;
  while (extent > 0 && row.getCell(extent - 1, cell)?.getChars() === "") extent--;
  if (extent > 0 && row.getCell(extent - 1, cell)?.getWidth() === 2) extent++;
  return { x: buffer.cursorX, extent };
}

/** Whether xterm's current background is the default, through its private parser; null where it has another shape. */
function defaultBackground(term: ReplayTarget): boolean | null {
  const attrs = (term as unknown as { _core?: { _inputHandler?: { _curAttrData?: { isBgDefault?: unknown } } } })._core?._inputHandler
    ?._curAttrData;
  return typeof attrs?.isBgDefault === "function" ? Boolean((attrs.isBgDefault as () => boolean).call(attrs)) : null;
}

/** The scroll region through xterm's private buffer, or null where it has another shape. */
function wholeScreenScrolls(term: ReplayTarget): boolean | null {
  const buffer = (term as unknown as { _core?: { buffer?: { scrollTop?: unknown; scrollBottom?: unknown } } })._core?.buffer;
  if (typeof buffer?.scrollTop !== "number" || typeof buffer.scrollBottom !== "number") return null;
  return buffer.scrollTop === 0 && buffer.scrollBottom === term.rows - 1;
}

/**
 * The offset from which the bytes make, going only downward, enough new
 * lines that every row made before it leaves the scrollback, whatever
 * sizes came between: `lines` of them after a line start; null if none.
 */
export function horizonOf(bytes: Uint8Array, lines: number): number | null {
  // New lines after `i`.
  let after = 0;
  let at = -1;
  for (let i = bytes.length - 1; i > 0; i--) {
    if (bytes[i] !== LF) continue;
    if (after >= lines && bytes[i - 1] === CR) {
      at = i + 1;
      break;
    }
    if (++after > lines + 64) return null;
  }
  return at >= 0 && movesOnlyDown(bytes, at) ? at : null;
}

// CSI finals that never move the cursor up nor take rows away, with no
// private marker: colours, erasing, moving down or along the row, inserting
// or deleting characters, reports, tab stops, modes.
const DOWNWARD_CSI = new Uint8Array(128);
const HARMLESS_ESCAPES = [..."=>7DEHNO\\"].map((c) => c.charCodeAt(0));
for (const f of "mKJBCEeaG`IZXP@bghlnc") DOWNWARD_CSI[f.charCodeAt(0)] = 1;

/**
 * Whether `bytes[from..]` never move the cursor up nor take rows away.
 * Text cannot: only the escape sequences are read, and the C1 controls
 * written as UTF-8 (U+0080..U+009F), which xterm takes as escapes too.
 * A loop of its own, and a table of the common finals beside the
 * scanner's (a test holds them to agree): a history is mostly colours, one
 * sequence every few bytes, and this reads them all, cold, before the
 * replay starts; through the scanner it took a tenth more of an attach.
 */
function movesOnlyDown(bytes: Uint8Array, from: number): boolean {
  for (let c = bytes.indexOf(0xc2, from); c >= 0; c = bytes.indexOf(0xc2, c + 1)) {
    const next = bytes[c + 1];
    if (next !== undefined && next >= 0x80 && next < 0xa0) return false;
  }
  const n = bytes.length;
  for (let e = bytes.indexOf(ESC, from); e >= 0; e = bytes.indexOf(ESC, e + 1)) {
    const kind = bytes[e + 1];
    if (kind === 0x5b) {
      const start = e;
      let i = e + 2;
      const marker = i < n && bytes[i]! >= 0x3c && bytes[i]! <= 0x3f ? bytes[i]! : 0;
      let b = 0;
      for (; i < n; i++) {
        b = bytes[i]!;
        if (b < 0x30 || b > 0x3f) break;
      }
      let inter = 0;
      for (; i < n && b >= 0x20 && b <= 0x2f; b = bytes[++i] ?? 0) inter = b;
      if (i >= n) return true;
      if (b < 0x40 || b > 0x7e) return false;
      e = i;
      if (marker === 0 && inter === 0 && DOWNWARD_CSI[b]) continue;
      if (inter === 0x20 && b === 0x71) continue;
      if (marker === 0x3e && (b === 0x6d || b === 0x63)) continue;
      // Private modes and anything else: as the scanner reads them.
      const scanner = new LayoutScanner();
      if (!scanner.scan(bytes, start, e + 1, 0).downward) return false;
      continue;
    }
    if (kind === 0x5d || kind === 0x58 || kind === 0x5e || kind === 0x5f) {
      // A string: xterm ignores a new line inside it, so it makes no row.
      let i = e + 2;
      for (; i < n; i++) {
        const b = bytes[i]!;
        if (b === 0x07 || b === ESC || b === 0x18 || b === 0x1a) break;
        if (b === CR || b === LF) return false;
      }
      e = i - 1;
      continue;
    }
    // Character sets, keypad modes, saving the cursor, an index, a new line,
    // a tab stop, single shifts, a lone terminator; the rest moves up or
    // resets (or is a DCS, which can draw).
    if (kind !== undefined && kind >= 0x20 && kind <= 0x2f) {
      let i = e + 2;
      while (i < n && bytes[i]! >= 0x20 && bytes[i]! <= 0x2f) i++;
      if (kind === 0x23) return false;
      e = i;
      continue;
    }
    if (kind === undefined || HARMLESS_ESCAPES.includes(kind)) continue;
    return false;
  }
  return true;
}

interface Stretch {
  from: number;
  to: number;
  rows: number;
  cols: number;
  /** The mark lies at its end. */
  marked?: boolean;
}

/** A place in the bytes, and what to do once the terminal reads there as it did live. */
export interface ReplayMark {
  offset: number;
  reached(): void;
}

/**
 * Writes `scrollback` into `term`, each stretch at its size, and leaves the
 * terminal at the last one (the size the program has now); with no bytes
 * it leaves the terminal as it is. Settles once xterm has parsed it all.
 * xterm parses later than it is given bytes, so each decision waits in its
 * queue, between the stretch before and the one after. Without usable
 * sizes (an older backend), the bytes go whole at the terminal's size.
 * Once the bytes up to `mark` are parsed, at the size they were written
 * at, it calls the mark's `reached`; not at all for a mark past the bytes,
 * nor for one whose rows are all gone by the end.
 */
export function replayScrollback(
  term: ReplayTarget,
  scrollback: Uint8Array,
  sizes: readonly ScrollbackSizeDto[] | undefined,
  mark?: ReplayMark,
): Promise<void> {
  if (scrollback.length === 0) return Promise.resolve();
  const marks = usable(sizes, scrollback.length);
  const marked = mark && mark.offset > 0 && mark.offset <= scrollback.length ? mark : null;
  return new Promise<void>((resolve) => {
    if (!marks) {
      if (marked) {
        term.write(scrollback.subarray(0, marked.offset), () => marked.reached());
        term.write(scrollback.subarray(marked.offset), resolve);
      } else term.write(scrollback, resolve);
      return;
    }
    const stretches: Stretch[] = [];
    marks.forEach((size, i) => {
      const to = i + 1 < marks.length ? marks[i + 1]!.offset : scrollback.length;
      const stretch = { from: size.offset, to, rows: size.rows, cols: size.cols };
      if (marked && size.offset < marked.offset && marked.offset < to) {
        stretches.push({ ...stretch, to: marked.offset, marked: true }, { ...stretch, from: marked.offset });
      } else stretches.push(marked && size.offset < marked.offset && marked.offset === to ? { ...stretch, marked: true } : stretch);
    });
    const last = stretches[stretches.length - 1]!;
    const resize = ({ rows, cols }: { rows: number; cols: number }) => {
      if (term.rows !== rows || term.cols !== cols) term.resize(cols, rows);
    };

    // Queues stretches[first..] (the first from `from`), then the last size.
    const queue = (first: number, from: number, scanner: LayoutScanner) => {
      for (let i = first; i < stretches.length; i++) {
        const s = stretches[i]!;
        const start = i === first ? from : s.from;
        term.write(EMPTY, () => {
          // The terminal ends at the last size anyway.
          if (s === last) return resize(s);
          // xterm leaves the cursor's row out of a reflow, and cuts it to a
          // narrower width: it must fit one row at both widths, before and
          // after the stretch, for the resize to change nothing there.
          // A cursor saved before lands, once restored, where every resize
          // since the save moved it: none is left out meanwhile.
          const at = scanner.saved ? null : cursorRow(term);
          const fits = Math.min(term.cols, s.cols);
          const { forward, tail } = scanner.scan(scrollback, start, s.to, at ? at.x : 0, at ? at.extent : 0, fits);
          // Coloured row ends are cut at the narrowest width they lived
          // through: a narrower one cannot be left out.
          const narrower = scanner.painted && s.cols < term.cols;
          if (!(at && forward && !scanner.regionSeen && !narrower && at.extent < fits && tail < fits)) resize(s);
        });
        if (s.to > start) term.write(scrollback.subarray(start, s.to));
        if (s.marked)
          term.write(EMPTY, () => {
            // Rows the stretch wrote at another size read as live once reflowed.
            resize(s);
            marked!.reached();
          });
      }
      term.write(EMPTY, () => {
        resize(last);
        resolve();
      });
    };
    // A fresh terminal: default colours.
    const fromTheStart = () => queue(0, 0, new LayoutScanner({ bgDefault: true }));

    const kept = term.options.scrollback ?? 1000;
    // The rows kept at the end, and a screen more for rows the older bytes
    // (written at the last size) left below the cursor, which the first
    // new lines cross.
    const horizon = marks.length > 2 ? horizonOf(scrollback, kept + 2 * last.rows) : null;
    const at = horizon === null ? -1 : stretches.findIndex((s) => s.from <= horizon && horizon < s.to);
    if (horizon === null || at < 0) {
      fromTheStart();
      return;
    }
    // Its rows are all gone by the end: at the last size, the rest may
    // then be written at it with no resize.
    term.write(EMPTY, () => resize(last));
    term.write(scrollback.subarray(0, horizon));
    term.write(EMPTY, () => {
      // The older bytes left a state the count does not hold for.
      if (term.buffer.active.type !== "normal" || term.modes.reverseWraparoundMode || wholeScreenScrolls(term) !== true) {
        term.reset();
        fromTheStart();
        return;
      }
      queue(at, horizon, new LayoutScanner({ bgDefault: defaultBackground(term) === true }));
    });
  });
}
