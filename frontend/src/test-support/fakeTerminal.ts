import type { OutputSink, Reattached, TerminalHandle } from "../gateways/gateways";
import type { ScrollbackSizeDto } from "../gateways/records";

const utf8 = new TextEncoder();
const decoder = () => new TextDecoder();

export function toBytes(data: Uint8Array | string | number[]): Uint8Array {
  if (typeof data === "string") return utf8.encode(data);
  return data instanceof Uint8Array ? data : Uint8Array.from(data);
}

function concat(chunks: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// Like the backend's scrollback ring: the most recent output only.
export const SCROLLBACK_BYTES = 102400;

/** One pseudo-terminal session held in memory: tests push its output and read what was written to it. */
export class FakeTerminal {
  readonly writes: Uint8Array[] = [];
  readonly resizes: [number, number][] = [];
  private output: Uint8Array[] = [];
  private outputBytes = 0;
  // Bytes pushed in all, and each size from the count of bytes pushed
  // before it, as the backend's history keeps them.
  private pushed = 0;
  private marks: { at: number; rows: number; cols: number }[];
  closed = false;
  /** The layout cell an agent session runs in ("" when none). */
  nodeId = "";
  private sink: OutputSink | null;
  private handles = 0;
  private writeFailures: unknown[] = [];

  constructor(
    readonly sessionId: string,
    readonly cwd: string,
    public rows: number,
    public cols: number,
    sink: OutputSink,
    readonly agentId?: string,
  ) {
    this.sink = sink;
    this.marks = [{ at: 0, rows, cols }];
  }

  /** Session output, as the backend would stream it to the attached client. */
  push(data: Uint8Array | string | number[]): void {
    const bytes = toBytes(data);
    this.output.push(bytes);
    this.outputBytes += bytes.length;
    this.pushed += bytes.length;
    while (this.outputBytes - this.output[0]!.length >= SCROLLBACK_BYTES) this.outputBytes -= this.output.shift()!.length;
    this.sink?.(bytes);
  }

  /** The next write rejects with this error. */
  failNextWrite(error: unknown): void {
    this.writeFailures.push(error);
  }

  get written(): Uint8Array {
    return concat(this.writes);
  }

  get writtenText(): string {
    return decoder().decode(this.written);
  }

  get attached(): boolean {
    return this.sink !== null;
  }

  handle(assignedConversationId?: string): TerminalHandle {
    const generation = ++this.handles;
    const handle: TerminalHandle = {
      sessionId: this.sessionId,
      write: async (bytes) => {
        if (this.writeFailures.length > 0) throw this.writeFailures.shift();
        this.writes.push(bytes.slice());
      },
      resize: async (rows, cols) => {
        this.rows = rows;
        this.cols = cols;
        this.resizes.push([rows, cols]);
        const last = this.marks[this.marks.length - 1]!;
        if (last.at === this.pushed) this.marks.pop();
        this.marks.push({ at: this.pushed, rows, cols });
      },
      detach: () => {
        if (generation === this.handles) this.sink = null;
      },
      close: async () => {
        this.closed = true;
        this.sink = null;
      },
    };
    return assignedConversationId ? { ...handle, assignedConversationId } : handle;
  }

  reattach(sink: OutputSink): Reattached {
    this.sink = sink;
    const kept = concat(this.output);
    const scrollback = kept.slice(Math.max(0, kept.length - SCROLLBACK_BYTES));
    const first = this.pushed - scrollback.length;
    const sizes: ScrollbackSizeDto[] = [];
    for (const [i, m] of this.marks.entries()) {
      const next = this.marks[i + 1];
      if (next && next.at <= first) continue;
      sizes.push({ offset: sizes.length === 0 ? 0 : m.at - first, rows: m.rows, cols: m.cols });
    }
    return { handle: this.handle(), scrollback, sizes };
  }
}
