// Terminal output frames decoded where the socket is read, and joined into
// runs of one session's bytes: the page then pays once per run, not once
// per 4 KiB frame. Kept free of page imports: a worker runs it.
//
// Frames are decoded straight into a few large buffers that go to the page
// and come back once the bytes are taken in. Fresh memory is what costs
// here: a new 4 KiB array per frame, and a new buffer to join them, took
// more of the worker than the decoding itself.

type Base64Setter = (this: Uint8Array, text: string) => { read: number; written: number };

// The engine's own decoders, where it has them.
const fromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
const setFromBase64 = (Uint8Array.prototype as unknown as { setFromBase64?: Base64Setter }).setFromBase64;

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const SEXTETS = new Int8Array(128).fill(-1);
for (let i = 0; i < ALPHABET.length; i++) SEXTETS[ALPHABET.charCodeAt(i)] = i;
const sextet = (code: number) => (code < 128 ? SEXTETS[code]! : -1);

/** The most bytes `text` can decode to: room enough for `decodeBase64Into`. */
export const decodedLengthBound = (textLength: number) => Math.ceil(textLength / 4) * 3;

/**
 * The page's forgiving Base64 (atob's rules: ASCII whitespace skipped, the
 * padding optional) decoded into `into` from `at`; the end of the bytes, or
 * -1 when the text is not Base64. The caller leaves `decodedLengthBound` of
 * room.
 */
export function decodeBase64WithTable(text: string, into: Uint8Array, at: number): number {
  const n = text.length;
  let i = 0;
  // Whole groups of four alphabet characters: all of a frame but its last group.
  for (; i + 4 <= n; i += 4) {
    const a = sextet(text.charCodeAt(i));
    const b = sextet(text.charCodeAt(i + 1));
    const c = sextet(text.charCodeAt(i + 2));
    const d = sextet(text.charCodeAt(i + 3));
    if ((a | b | c | d) < 0) break;
    const v = (a << 18) | (b << 12) | (c << 6) | d;
    into[at] = v >> 16;
    into[at + 1] = (v >> 8) & 255;
    into[at + 2] = v & 255;
    at += 3;
  }
  if (i === n) return at;
  // The rest: padding, whitespace, a short last group or bad input.
  let rest = text.slice(i).replace(/[\t\n\f\r ]/g, "");
  if ((i + rest.length) % 4 === 0) rest = rest.replace(/={1,2}$/, "");
  if ((i + rest.length) % 4 === 1) return -1;
  let bits = 0;
  let held = 0;
  for (let k = 0; k < rest.length; k++) {
    const v = sextet(rest.charCodeAt(k));
    if (v < 0) return -1;
    bits = ((bits << 6) | v) & 0xffffff;
    held += 6;
    if (held >= 8) {
      held -= 8;
      into[at++] = (bits >> held) & 255;
    }
  }
  return at;
}

/** As `decodeBase64WithTable`, by the engine's decoder where there is one. */
export function decodeBase64Into(text: string, into: Uint8Array, at: number): number {
  if (!setFromBase64) return decodeBase64WithTable(text, into, at);
  try {
    const { read, written } = setFromBase64.call(into.subarray(at), text);
    return read === text.length ? at + written : -1;
  } catch {
    return -1;
  }
}

export function decodeBase64(text: string): Uint8Array {
  if (fromBase64) return fromBase64.call(Uint8Array, text);
  const bytes = new Uint8Array(decodedLengthBound(text.length));
  const end = decodeBase64WithTable(text, bytes, 0);
  if (end < 0) throw new SyntaxError("not Base64");
  return bytes.subarray(0, end);
}

export const isThenable = (value: unknown): value is PromiseLike<unknown> =>
  (typeof value === "object" || typeof value === "function") && value !== null && typeof (value as { then?: unknown }).then === "function";

/** Consecutive output frames of one session, in order. */
export interface DecodedOutput {
  sessionId: string;
  /** The last numeric `seq` among the frames; null when none had one. */
  seq: number | null;
  /** The frames' bytes joined; null when none of them decoded. */
  bytes: Uint8Array | null;
}

export type DecodedItem = string | DecodedOutput;

/**
 * What a socket hands the client instead of one text frame: frames in
 * arrival order, output already decoded, any other frame as its text. A
 * text frame comes last, so a reply's continuations run before the output
 * after it is routed.
 */
export class DecodedFrames {
  constructor(
    readonly items: readonly DecodedItem[],
    /**
     * Told what the output sinks returned, so the sender can hold back more
     * until they settle; and whether the bytes' memory may be used again once
     * they have: only when every sink that got bytes answered with a promise.
     */
    readonly delivered: (results: unknown[], reusable: boolean) => void = () => {},
  ) {}
}

interface Run {
  sessionId: string;
  seq: number | null;
  buffer: Uint8Array | null;
  length: number;
  decoded: boolean;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** The buffer a run's bytes are decoded into; a run that fills it goes on in another. */
export const RUN_BUFFER_BYTES = 1 << 20;
// A run smaller than this goes to the page as a copy and its buffer stays:
// a quiet terminal's few bytes do not hold a whole buffer.
const COPIED_BELOW_BYTES = 16 << 10;
// Buffers kept for reuse: a flood's batch and the next one.
const KEPT_BUFFERS = 8;

/** Collects socket messages until they are taken, joining each session's consecutive output. */
export class OutputCoalescer {
  private items: (string | Run)[] = [];
  private readonly free: ArrayBuffer[] = [];

  get pending(): boolean {
    return this.items.length > 0;
  }

  /**
   * Takes one socket message. True when it was not output: it must then be
   * passed on now, with everything before it. Messages the client ignores
   * (not text, not JSON) are dropped here.
   */
  push(data: unknown): boolean {
    if (typeof data !== "string") return false;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return false;
    }
    if (!isObject(frame) || typeof frame.kind !== "string") return false;
    const payload = frame.payload;
    if (
      frame.kind !== "terminal.output" ||
      !isObject(payload) ||
      typeof payload.sessionId !== "string" ||
      typeof payload.bytesBase64 !== "string"
    ) {
      this.items.push(data);
      return true;
    }
    const text = payload.bytesBase64;
    const room = decodedLengthBound(text.length);
    const last = this.items.at(-1);
    let run = typeof last === "object" && last.sessionId === payload.sessionId ? last : null;
    if (run?.buffer && run.buffer.length - run.length < room) run = null;
    if (!run) {
      run = { sessionId: payload.sessionId, seq: null, buffer: null, length: 0, decoded: false };
      this.items.push(run);
    }
    if (typeof payload.seq === "number") run.seq = payload.seq;
    run.buffer ??= this.buffer(room);
    const end = decodeBase64Into(text, run.buffer, run.length);
    if (end < 0) return false;
    run.decoded = true;
    run.length = end;
    return false;
  }

  /**
   * Everything collected, in order, and the buffers that can be moved rather
   * than copied; hand them back through `reuse` once the page is done.
   */
  take(): { items: DecodedItem[]; transfer: ArrayBuffer[] } {
    const transfer: ArrayBuffer[] = [];
    const items = this.items.map((item): DecodedItem => {
      if (typeof item === "string") return item;
      const { sessionId, seq, buffer, length } = item;
      if (!buffer || !item.decoded) {
        if (buffer) this.keep(buffer.buffer as ArrayBuffer);
        return { sessionId, seq, bytes: null };
      }
      if (length < COPIED_BELOW_BYTES) {
        const bytes = buffer.slice(0, length);
        this.keep(buffer.buffer as ArrayBuffer);
        return { sessionId, seq, bytes };
      }
      transfer.push(buffer.buffer as ArrayBuffer);
      return { sessionId, seq, bytes: buffer.subarray(0, length) };
    });
    this.items = [];
    return { items, transfer };
  }

  /** Buffers taken before, back from the page. */
  reuse(buffers: readonly ArrayBuffer[]): void {
    for (const buffer of buffers) this.keep(buffer);
  }

  private keep(buffer: ArrayBuffer): void {
    if (buffer.byteLength === RUN_BUFFER_BYTES && this.free.length < KEPT_BUFFERS) this.free.push(buffer);
  }

  private buffer(room: number): Uint8Array {
    if (room > RUN_BUFFER_BYTES) return new Uint8Array(room);
    return new Uint8Array(this.free.pop() ?? new ArrayBuffer(RUN_BUFFER_BYTES));
  }
}
