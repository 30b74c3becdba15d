import { useEffect, useState } from "react";

/**
 * A module the page's first screen does not need, in a chunk of its own:
 * fetched when first asked for, then at hand at once. A failed fetch is
 * tried again by the next `load`.
 */
export interface LateModule<T> {
  loaded(): T | null;
  load(): Promise<T>;
}

export function lateModule<T>(fetch: () => Promise<T>): LateModule<T> {
  let loaded: T | null = null;
  let loading: Promise<T> | null = null;
  return {
    loaded: () => loaded,
    load: () =>
      (loading ??= fetch().then(
        (module) => (loaded = module),
        (failure: unknown) => {
          loading = null;
          throw failure;
        },
      )),
  };
}

/** The module once loaded (at once when it already is); loading starts as the caller mounts. */
export function useLateModule<T>(module: LateModule<T>): T | null {
  const [current, setCurrent] = useState(module.loaded);
  useEffect(() => {
    if (current) return;
    let gone = false;
    module.load().then(
      (loaded) => !gone && setCurrent(() => loaded),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [module, current]);
  return current;
}
