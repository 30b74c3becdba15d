// The fake's one way to answer a call: scripted steps first, else the fallback.
// Each call is recorded under its gateway's name and member ("agent.listAgents").
import type { GatewaySet } from "../gateways/gateways";
import type { FakeBackend } from "./fakeGateways";

/** A gateway whose calls may answer at once; `recorded` makes them promises. */
export type Fake<T> = {
  [K in keyof T]: T[K] extends (...args: infer A) => Promise<infer R> ? (...args: A) => R | Promise<R> : T[K];
};

type Loose = (...args: unknown[]) => unknown;

// A call shared by two gateways keeps the name it was first recorded under.
const done = new WeakSet<Loose>();

// Subscriptions and the page's own preferences answer directly, unrecorded.
const subscription = (member: string) => /^on[A-Z]/.test(member);

export function recorded<T extends object>(b: FakeBackend, group: keyof GatewaySet, fake: Fake<T>): T {
  const out: Record<string, unknown> = {};
  for (const [member, value] of Object.entries(fake)) {
    if (typeof value !== "function" || subscription(member) || done.has(value as Loose)) {
      out[member] = value;
      continue;
    }
    const fallback = value as Loose;
    const call = (...args: unknown[]) => b.run(`${group}.${member}`, args, () => fallback(...args));
    done.add(call);
    out[member] = call;
  }
  return out as T;
}

/** Records every gateway of `set` but the page's preferences. */
export function recordedSet(b: FakeBackend, set: { [G in keyof GatewaySet]: Fake<GatewaySet[G]> }): GatewaySet {
  const out: Record<string, unknown> = {};
  for (const [group, fake] of Object.entries(set)) {
    out[group] = group === "uiPreferences" ? fake : recorded(b, group as keyof GatewaySet, fake as object);
  }
  return out as unknown as GatewaySet;
}

export const clone = <T>(value: T): T => structuredClone(value);
