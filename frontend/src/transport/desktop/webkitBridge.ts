// The page half of the WebKit window shell. Every call is one message to the
// native "kavo" handler, whose reply is the envelope {"ok": value} or
// {"err": value}: the promise resolves with the value or rejects with exactly
// the error value (an ErrorDto object, or the IPC layer's string).
//
// Channels and event listeners are page-side ids. The native side delivers
// their messages in batches through `window.__KAVO_DELIVER__`, in the order
// it sent them; an entry is [0, channel id, message], [1, listener id,
// payload] or [2, channel id, null], the channel's end: the native side let
// go of it, so the page releases it after its earlier messages. Ids of
// another page, or of a listener already removed, are dropped. The native
// side sends the next batch once the promise answered for this one settles:
// when every channel handler's own promise has (a terminal that parsed its
// output), so a page that falls behind holds its producers back.
import type { BridgeChannel, DialogOptions, ShellBridge } from "./shellBridge";

export interface NativeHandler {
  postMessage(message: string): Promise<unknown>;
}

export type Delivery = [kind: 0 | 1 | 2, id: number, payload: unknown];

declare global {
  interface Window {
    __KAVO_DELIVER__?: (batch: Delivery[]) => Promise<void> | undefined;
    webkit?: { messageHandlers?: Record<string, NativeHandler | undefined> };
  }
}

const CHANNEL_PREFIX = "__CHANNEL__:";

function transportError(message: string) {
  return { code: "TRANSPORT_ERROR", message };
}

export function createWebKitBridge(handler: NativeHandler, host: Window = window): ShellBridge {
  let nextId = 1;
  const channels = new Map<number, BridgeChannel<unknown>>();
  const channelIds = new WeakMap<object, number>();
  const listeners = new Map<number, (payload: unknown) => void>();

  host.__KAVO_DELIVER__ = (batch) => {
    let taken: Promise<void>[] | undefined;
    for (const [kind, id, payload] of batch) {
      try {
        if (kind === 0) {
          const pending = channels.get(id)?.onmessage(payload);
          if (pending instanceof Promise) (taken ??= []).push(pending.catch(() => undefined));
        } else if (kind === 1) listeners.get(id)?.(payload);
        else channels.delete(id);
      } catch (error) {
        // One failing handler must not cost the others their messages.
        console.error("[shell-bridge] handler failed", error);
      }
    }
    return taken && Promise.all(taken).then(() => undefined);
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
