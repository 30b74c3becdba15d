import type { IDisposable, Terminal } from "@xterm/xterm";

// xterm hands on, as one kind of data, what the user typed or pasted and
// what the terminal answers a program's queries with. Its core service tells
// the user's input apart just before handing it on; this listens there. It
// reaches into xterm's private core: a terminal of another shape gives no
// event, and all its data counts as the terminal's own.

interface PrivateCoreService {
  onUserInput(listener: () => void): IDisposable;
}

/** Calls `listener` just before each onData event that the user's input makes. */
export function userInputOf(term: Terminal, listener: () => void): IDisposable {
  const core = (term as unknown as { _core?: { coreService?: Partial<PrivateCoreService> } })._core;
  const service = core?.coreService;
  if (typeof service?.onUserInput !== "function") return { dispose: () => {} };
  return (service as PrivateCoreService).onUserInput(listener);
}
