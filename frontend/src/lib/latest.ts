// "Latest request wins" for hooks that load per project: an answer is applied
// only when no newer load began since and the project is still the same, so a
// slow answer for a project the user left never shows (nor gets saved) here.
import { useEffect, useRef, useState } from "react";

export interface Latest {
  /** Starts a load; the check stays true until a newer load starts or the scope changes. */
  next(): () => boolean;
  /** For an operation that is no load (a save): true while the scope is unchanged. */
  scope(): () => boolean;
  /** The scope changed: every answer asked for before is dropped. */
  reset(): void;
}

export function createLatest(): Latest {
  let epoch = 0;
  let issued = 0;
  return {
    next() {
      const mine = ++issued;
      const at = epoch;
      return () => mine === issued && at === epoch;
    },
    scope() {
      const at = epoch;
      return () => at === epoch;
    },
    reset() {
      epoch++;
      issued++;
    },
  };
}

/** One `Latest` per component, reset whenever `key` (the project id) changes. */
export function useLatest(key: unknown): Latest {
  const latest = useRef<Latest | null>(null);
  const keyOf = useRef<unknown>(key);
  latest.current ??= createLatest();
  if (keyOf.current !== key) {
    keyOf.current = key;
    latest.current.reset();
  }
  return latest.current;
}

/** One sequence per component with no project to follow, dropped when it unmounts. */
export function useLatestRequest(): Latest {
  const [latest] = useState(createLatest);
  useEffect(() => () => latest.reset(), [latest]);
  return latest;
}
