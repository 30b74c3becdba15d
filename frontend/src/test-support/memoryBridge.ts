// An in-memory window shell: records every command, answers from a script,
// and lets tests push channel messages and emit events.
import type { BridgeChannel, DialogOptions, ShellBridge } from "../transport/desktop/shellBridge";

export interface Invocation {
  command: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export class MemoryBridge implements ShellBridge {
  readonly invocations: Invocation[] = [];
  readonly dialogs: DialogOptions[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  dialogResult: string | string[] | null = null;

  /** A plain value answers with itself; a function computes the answer or throws to reject. */
  answer(command: string, value: unknown): this {
    this.answers.set(command, typeof value === "function" ? (value as Answer) : () => value);
    return this;
  }

  async invoke<T>(command: string, args: Record<string, unknown>): Promise<T> {
    this.invocations.push({ command, args });
    const answer = this.answers.get(command);
    return (answer ? await answer(args) : null) as T;
  }

  channel<T>(): BridgeChannel<T> {
    return { onmessage: () => {} };
  }

  /** The channel passed under `key` in the latest call of `command`. */
  channelOf<T = unknown>(command: string, key = "onOutput"): BridgeChannel<T> {
    const call = [...this.invocations].reverse().find((i) => i.command === command);
    const channel = call?.args[key];
    if (!channel) throw new Error(`no ${key} channel in ${command}`);
    return channel as BridgeChannel<T>;
  }

  async listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const h = handler as (payload: unknown) => void;
    set.add(h);
    return () => set.delete(h);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  async openDialog(options: DialogOptions): Promise<string | string[] | null> {
    this.dialogs.push(options);
    return this.dialogResult;
  }
}
