// The command list read backwards: a command name and its argument record, as
// the desktop set sends them, back to the gateway call. The web client's
// stand-in server answers /api/invoke with it over the fake set.
import type { GatewaySet } from "../gateways/gateways";
import { COMMANDS as LIST, type Command } from "../transport/commands";

type Reverse = (g: GatewaySet, a: Record<string, unknown>) => Promise<unknown>;
type Loose = Record<string, (...args: unknown[]) => Promise<unknown>>;

const reverse = (c: Command): Reverse => {
  const [group, member] = c.op!.split(".") as [keyof GatewaySet, string];
  return async (g, a) => {
    const value = await (g[group] as unknown as Loose)[member]!(...c.receive(a));
    return c.write ? c.write(value) : value;
  };
};

// Streams and terminal handles go over the page's socket, never through /api/invoke.
export const COMMANDS: Record<string, Reverse> = Object.fromEntries(
  (Object.entries(LIST) as [string, Command][]).filter(([, c]) => c.kind !== "stream" && c.kind !== "handle").map(([name, c]) => [name, reverse(c)]),
);
