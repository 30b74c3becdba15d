import type { OutputSink, TerminalHandle } from "../../gateways/gateways";
import type { BridgeChannel, ShellBridge } from "./shellBridge";
import { commandArgs } from "../commands";

const LOG_TAG = "[terminal-write]";
const BULK_OVER = 16;

function isSinglePrintable(bytes: Uint8Array): boolean {
  return bytes.length === 1 && bytes[0]! >= 32 && bytes[0] !== 127;
}

/**
 * What the write log shows of the bytes. Text is shown only as the length
 * of each run ("<3 chars>"): short writes are exactly where typed passwords
 * and one-time codes travel, and the console is no place for them. Control
 * bytes, which explain a fault, stay readable.
 */
export function renderControl(bytes: Uint8Array): string {
  if (bytes.length === 0) return "<empty>";
  if (bytes.length > BULK_OVER) return "<bulk>";
  let out = "";
  let chars = 0;
  const closeRun = () => {
    if (chars > 0) out += `<${chars} char${chars === 1 ? "" : "s"}>`;
    chars = 0;
  };
  for (const b of bytes) {
    if (b >= 32 && b !== 127) {
      // A UTF-8 continuation byte belongs to the character before it.
      if (b < 0x80 || b >= 0xc0 || chars === 0) chars += 1;
      continue;
    }
    closeRun();
    if (b === 13) out += "\\r";
    else if (b === 10) out += "\\n";
    else out += "\\x" + b.toString(16).padStart(2, "0");
  }
  closeRun();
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
      await bridge.invoke("write_terminal", commandArgs("write_terminal", sessionId, Array.from(bytes)));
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
      await bridge.invoke("resize_terminal", commandArgs("resize_terminal", sessionId, rows, cols));
    },
    detach: () => {
      channel.onmessage = () => {};
    },
    close: async () => {
      await bridge.invoke("close_terminal", commandArgs("close_terminal", sessionId));
    },
  };
  if (assignedConversationId) return { ...handle, assignedConversationId };
  return handle;
}
