import type { OutputSink, TerminalHandle } from "../../gateways/gateways";
import type { BridgeChannel, ShellBridge } from "./shellBridge";

const LOG_TAG = "[terminal-write]";
const BULK_OVER = 16;

function isSinglePrintable(bytes: Uint8Array): boolean {
  return bytes.length === 1 && bytes[0]! >= 32 && bytes[0] !== 127;
}

/**
 * What the write log shows of the bytes. Printable bytes are masked: short
 * writes are exactly where pasted passwords and one-time codes travel, and
 * the console is no place for them. Control bytes stay readable.
 */
export function renderControl(bytes: Uint8Array): string {
  if (bytes.length === 0) return "<empty>";
  if (bytes.length > BULK_OVER) return "<bulk>";
  let out = "";
  for (const b of bytes) {
    if (b === 13) out += "\\r";
    else if (b === 10) out += "\\n";
    else if (b === 127) out += "\\x7f";
    else if (b < 32) out += "\\x" + b.toString(16).padStart(2, "0");
    else out += "*";
  }
  return out;
}

export function bytesFromChannel(message: unknown): Uint8Array {
  return message instanceof Uint8Array ? message : Uint8Array.from(message as ArrayLike<number>);
}

export function attachOutput(channel: BridgeChannel<number[]>, onData: OutputSink): void {
  channel.bytes = true;
  channel.onmessage = (message) => onData(bytesFromChannel(message));
}

export function createIpcTerminalHandle(
  bridge: ShellBridge,
  sessionId: string,
  channel: BridgeChannel<number[]>,
  assignedConversationId?: string,
): TerminalHandle {
  // Each write waits for the previous one to settle, so keys reach the
  // session in the order typed even when one write fails.
  let chain: Promise<unknown> = Promise.resolve();

  const write = (bytes: Uint8Array): Promise<void> => {
    const logged = !isSinglePrintable(bytes);
    const record = () => ({ sessionId, bytes: bytes.length, control: renderControl(bytes) });
    const run = async () => {
      if (logged) console.info(LOG_TAG, "start", record());
      await bridge.invoke("write_terminal", { request: { sessionId, data: Array.from(bytes) } });
      if (logged) console.info(LOG_TAG, "ok", record());
    };
    const result = chain.then(run, run);
    chain = result.catch(() => undefined);
    return result;
  };

  const handle: TerminalHandle = {
    sessionId,
    write,
    resize: async (rows, cols) => {
      await bridge.invoke("resize_terminal", { request: { sessionId, rows, cols } });
    },
    detach: () => {
      channel.onmessage = () => {};
    },
    close: async () => {
      await bridge.invoke("close_terminal", { sessionId });
    },
  };
  if (assignedConversationId) return { ...handle, assignedConversationId };
  return handle;
}
