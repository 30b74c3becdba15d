// Holding a gateway subscription. A subscription only answers with its
// unsubscribe later, so a view that goes away first must still drop it then.
import { useEffect, type DependencyList } from "react";
import type { Subscription } from "./gateways";

/** Keeps the subscription until the returned function is called; `onLive` runs once it is active. */
export function hold(subscription: Subscription, onLive?: () => void): () => void {
  let released = false;
  let unsubscribe: (() => void) | null = null;
  subscription.then(
    (unsub) => {
      if (released) {
        unsub();
        return;
      }
      unsubscribe = unsub;
      onLive?.();
    },
    () => {},
  );
  return () => {
    if (released) return;
    released = true;
    unsubscribe?.();
    unsubscribe = null;
  };
}

/** Subscribes while the component is mounted and `deps` stay the same; `subscribe` may decline with null. */
export function useSubscription(subscribe: () => Subscription | null | undefined, deps: DependencyList) {
  useEffect(() => {
    const subscription = subscribe();
    return subscription ? hold(subscription) : undefined;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}
