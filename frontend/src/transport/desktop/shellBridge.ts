// The window shell's page interface, the only thing the desktop transport
// needs from its host. The WebKit window provides one; tests use an in-memory one.

/** A page-made object passed as a command argument; the native side pushes messages into it. */
export interface BridgeChannel<T> {
  /** A promise answered holds the delivery open until it settles; any other answer is ignored. */
  onmessage: (message: T) => unknown;
  /**
   * Its messages are arrays of byte values (terminal output): a bridge may
   * hand them over as one Uint8Array, the chunks of one delivery joined.
   */
  bytes?: boolean;
}

export interface DialogOptions {
  directory: boolean;
  multiple: boolean;
  filters?: { name: string; extensions: string[] }[];
}

export interface ShellBridge {
  /** Rejects with the command's ErrorDto, passed on unchanged. */
  invoke<T = unknown>(command: string, args: Record<string, unknown>): Promise<T>;
  channel<T>(): BridgeChannel<T>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void>;
  openDialog(options: DialogOptions): Promise<string | string[] | null>;
}
