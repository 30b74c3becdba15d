import type { TerminalHandle } from "../gateways/gateways";

/** What a terminal in agent mode consults for every human key. */
export interface WritePortal {
  onHumanData(data: string): void;
  isSuspended(): boolean;
  bindHandle(handle: TerminalHandle): void;
  unbindHandle(): void;
}
