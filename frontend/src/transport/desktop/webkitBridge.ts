// The page half of the WebKit window shell. Every call is one message to the
// native "kavo" handler, whose reply is the envelope {"ok": value} or
// {"err": value}: the promise resolves with the value or rejects with exactly
// the error value (an ErrorDto object, or the IPC layer's string).
//
// Channels and event listeners are page-side ids. The native side delivers
// their messages in batches through `window.__KAVO_DELIVER__`, in the order
// it sent them, as one text: the entries' texts one after the other, with
// their lengths (in UTF-16 code units, comma-separated) beside it. An entry
// is [0, channel id, message], [1, listener id, payload],
// [2, channel id, null], the channel's end: the native side let go of it, so
// the page releases it after its earlier messages, or [3, channel id, bytes],
// terminal output as one character per byte (its code modulo 256: 0 comes as
// U+0100), which is not JSON and is read by the entry's length alone. Ids of
// another page, or of a listener already removed, are dropped. The native
// side sends the next batch once the promise answered for this one settles:
// when every channel handler's own promise has (a terminal that parsed its
// output), so a page that falls behind holds its producers back.
//
// The answer also says whether the user is typing into a terminal (true,
// else nothing): the native side then sends smaller batches, so a key's echo
// waits behind little of another terminal's flood.
//
// A channel's terminal output, and a byte channel's messages of decimal
// byte values, are read from the text straight into one Uint8Array per run
// of them, never through JSON.parse and a JavaScript array: terminal output
// is most of what the native side sends.
import { typing } from "../../terminal/typing";
import type { BridgeChannel, DialogOptions, ShellBridge } from "./shellBridge";

export interface NativeHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    __KAVO_DELIVER__?: (entries: string, lengths: string) => Promise<true | undefined> | true | undefined;
    webkit?: { messageHandlers?: Record<string, NativeHandler | undefined> };
  }
}

const CHANNEL_PREFIX = "__CHANNEL__:";

// Where decodeBytes reads the values into before it knows their number: a
// flood's batches then leave the collector only their exact bytes.
let scratch = new Uint8Array(0);

/**
 * The byte values of the arrays `text` holds at the spans [from, to), one
 * after the other, in one Uint8Array. A loop over the characters: several
 * times faster in WebKit than JSON.parse and a copy into a typed array.
 */
export function decodeBytes(text: string, spans: number[]): Uint8Array {
  let most = 0;
  for (let i = 0; i < spans.length; i += 2) most += (spans[i + 1]! - spans[i]! + 1) >> 1;
  if (scratch.length < most) scratch = new Uint8Array(Math.max(most, scratch.length * 2));
  const out = scratch;
  let n = 0;
  for (let i = 0; i < spans.length; i += 2) {
    let value = 0;
    let digits = false;
    for (let k = spans[i]!, to = spans[i + 1]!; k < to; k++) {
      const c = text.charCodeAt(k);
      if (c >= 48 && c <= 57) {
        value = value * 10 + c - 48;
        digits = true;
      } else if (digits) {
        out[n++] = value;
        value = 0;
        digits = false;
      }
    }
    if (digits) out[n++] = value;
  }
  return out.slice(0, n);
}

/**
 * The bytes of the texts `text` holds at the spans [from, to), one
 * character per byte, one after the other, in one Uint8Array.
 */
export function decodeByteText(text: string, spans: number[]): Uint8Array {
  let size = 0;
  for (let i = 0; i < spans.length; i += 2) size += spans[i + 1]! - spans[i]!;
  const out = new Uint8Array(size);
  let n = 0;
  for (let i = 0; i < spans.length; i += 2) {
    // A typed array keeps the code modulo 256: U+0100 is 0.
    for (let k = spans[i]!, to = spans[i + 1]!; k < to; k++) out[n++] = text.charCodeAt(k);
  }
  return out;
}

const typingAnswer = () => (typing() ? (true as const) : undefined);

function transportError(message: string) {
  return { code: "TRANSPORT_ERROR", message };
}

export function createWebKitBridge(handler: NativeHandler, host: Window = window): ShellBridge {
  let nextId = 1;
  const channels = new Map<number, BridgeChannel<unknown>>();
  const channelIds = new WeakMap<object, number>();
  const listeners = new Map<number, (payload: unknown) => void>();

  host.__KAVO_DELIVER__ = (entries, lengths) => {
    let taken: Promise<void>[] | undefined;
    const hand = (channel: BridgeChannel<unknown> | undefined, message: unknown) => {
      const pending = channel?.onmessage(message);
      if (pending instanceof Promise) (taken ??= []).push(pending.catch(() => undefined));
    };
    // Byte messages waiting to be joined, per channel: their kind (0 or 3)
    // and [from, to) of each message's text. Any other entry, or a message
    // of the other kind, hands them over first, so nothing overtakes a
    // channel's output but another channel's.
    const runs = new Map<number, { kind: number; spans: number[] }>();
    const flush = () => {
      for (const [id, run] of runs) {
        try {
          const bytes = run.kind === 3 ? decodeByteText(entries, run.spans) : decodeBytes(entries, run.spans);
          hand(channels.get(id), bytes);
        } catch (error) {
          console.error("[shell-bridge] handler failed", error);
        }
      }
      runs.clear();
    };
    let at = 0;
    for (const field of lengths === "" ? [] : lengths.split(",")) {
      const end = at + Number(field);
      const start = at;
      at = end;
      try {
        const kind = entries.charCodeAt(start + 1) - 48;
        const comma = entries.indexOf(",", start + 3);
        const id = Number(entries.slice(start + 3, comma));
        if (kind === 3 || (kind === 0 && channels.get(id)?.bytes)) {
          const run = runs.get(id);
          if (run?.kind === kind) {
            run.spans.push(comma + 1, end - 1);
            continue;
          }
          if (run) flush();
          runs.set(id, { kind, spans: [comma + 1, end - 1] });
          continue;
        }
        flush();
        if (kind === 0) hand(channels.get(id), JSON.parse(entries.slice(comma + 1, end - 1)));
        else if (kind === 1) listeners.get(id)?.(JSON.parse(entries.slice(comma + 1, end - 1)));
        else channels.delete(id);
      } catch (error) {
        // One failing handler must not cost the others their messages.
        console.error("[shell-bridge] handler failed", error);
      }
    }
    flush();
    return taken ? Promise.all(taken).then(typingAnswer) : typingAnswer();
  };

  async function call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    let reply: unknown;
    try {
      reply = await handler.postMessage(JSON.stringify({ cmd, args }));
    } catch (error) {
      throw transportError(error instanceof Error ? error.message : String(error));
    }
    let envelope: { ok?: unknown; err?: unknown };
    try {
      envelope = JSON.parse(String(reply));
    } catch {
      throw transportError("the window shell's answer is not JSON");
    }
    if ("err" in envelope) throw envelope.err;
    return envelope.ok as T;
  }

  // Channel objects travel as their ids.
  function encode(args: Record<string, unknown>): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(args)) {
      const id = typeof value === "object" && value !== null ? channelIds.get(value) : undefined;
      out[key] = id === undefined ? value : `${CHANNEL_PREFIX}${id}`;
    }
    return out;
  }

  return {
    invoke<T>(command: string, args: Record<string, unknown>): Promise<T> {
      return call<T>(command, encode(args));
    },
    channel<T>(): BridgeChannel<T> {
      const id = nextId++;
      const channel: BridgeChannel<T> = { onmessage: () => {} };
      channels.set(id, channel as BridgeChannel<unknown>);
      channelIds.set(channel, id);
      return channel;
    },
    async listen<T>(event: string, onEvent: (payload: T) => void): Promise<() => void> {
      const id = nextId++;
      listeners.set(id, onEvent as (payload: unknown) => void);
      try {
        await call("plugin:event|listen", { event, handler: id });
      } catch (error) {
        listeners.delete(id);
        throw error;
      }
      return () => {
        if (!listeners.delete(id)) return;
        call("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
      };
    },
    openDialog(options: DialogOptions): Promise<string | string[] | null> {
      return call("plugin:dialog|open", { options });
    },
  };
}

/** The bridge of the WebKit window, when the page runs in one. */
export function webkitBridge(host: Window = window): ShellBridge | undefined {
  const handler = host.webkit?.messageHandlers?.kavo;
  return handler ? createWebKitBridge(handler, host) : undefined;
}
