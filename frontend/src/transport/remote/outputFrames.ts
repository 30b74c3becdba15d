// Terminal output frames decoded where the socket is read, and joined into
// runs of one session's bytes: the page then pays once per run, not once
// per 4 KiB frame. Kept free of page imports: a worker runs it.

// The engine's own decoder, where it has one: atob's intermediate string
// and the copy out of it were a third of the page's time under a flood.
const fromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

export function decodeBase64(text: string): Uint8Array {
  if (fromBase64) return fromBase64.call(Uint8Array, text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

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
    /** Told what the output sinks returned, so the sender can hold back more until they settle. */
    readonly delivered: (results: unknown[]) => void = () => {},
  ) {}
}

interface Run {
  sessionId: string;
  seq: number | null;
  parts: Uint8Array[];
  length: number;
  decoded: boolean;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function joined(run: Run): Uint8Array | null {
  if (!run.decoded) return null;
  if (run.parts.length === 1) return run.parts[0]!;
  const out = new Uint8Array(run.length);
  let at = 0;
  for (const part of run.parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** Collects socket messages until they are taken, joining each session's consecutive output. */
export class OutputCoalescer {
  private items: (string | Run)[] = [];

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
    const last = this.items.at(-1);
    const run =
      typeof last === "object" && last.sessionId === payload.sessionId
        ? last
        : { sessionId: payload.sessionId, seq: null, parts: [], length: 0, decoded: false };
    if (run !== last) this.items.push(run);
    if (typeof payload.seq === "number") run.seq = payload.seq;
    let bytes: Uint8Array;
    try {
      bytes = decodeBase64(payload.bytesBase64);
    } catch {
      return false;
    }
    run.decoded = true;
    if (bytes.length > 0) {
      run.parts.push(bytes);
      run.length += bytes.length;
    }
    return false;
  }

  /** Everything collected, in order, and the buffers that can be moved rather than copied. */
  take(): { items: DecodedItem[]; transfer: ArrayBuffer[] } {
    const transfer: ArrayBuffer[] = [];
    const items = this.items.map((item): DecodedItem => {
      if (typeof item === "string") return item;
      const bytes = joined(item);
      const buffer = bytes?.buffer;
      if (bytes && buffer instanceof ArrayBuffer && bytes.byteOffset === 0 && bytes.byteLength === buffer.byteLength)
        transfer.push(buffer);
      return { sessionId: item.sessionId, seq: item.seq, bytes };
    });
    this.items = [];
    return { items, transfer };
  }
}
