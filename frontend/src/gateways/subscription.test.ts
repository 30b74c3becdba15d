import { describe, expect, it, vi } from "vitest";
import type { Unsubscribe } from "./gateways";
import { hold } from "./subscription";

function pending() {
  let answer!: (unsub: Unsubscribe) => void;
  let refuse!: (error: unknown) => void;
  const subscription = new Promise<Unsubscribe>((resolve, reject) => {
    answer = resolve;
    refuse = reject;
  });
  return { subscription, answer, refuse };
}

describe("holding a subscription", () => {
  it.each([
    ["released after it became active", false, 1, 1],
    ["released before it answered", true, 1, 0],
  ])("%s: unsubscribed once, live only when still held", async (_, releaseFirst, unsubscribed, live) => {
    const { subscription, answer } = pending();
    const unsub = vi.fn();
    const onLive = vi.fn();
    const release = hold(subscription, onLive);
    if (releaseFirst) release();
    answer(unsub);
    await subscription;
    await Promise.resolve();
    release();
    release();
    expect([unsub.mock.calls.length, onLive.mock.calls.length]).toEqual([unsubscribed, live]);
  });

  it("lets go of a refused subscription quietly", async () => {
    const { subscription, refuse } = pending();
    const onLive = vi.fn();
    const release = hold(subscription, onLive);
    refuse(new Error("no bridge"));
    await subscription.catch(() => {});
    release();
    expect(onLive).not.toHaveBeenCalled();
  });
});
