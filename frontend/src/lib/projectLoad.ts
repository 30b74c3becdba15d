// What a panel's hook loads for one project, and the changes it sends: the
// value starts empty for each project and loads at once; only the newest
// load of the current project is applied, and a change answered after the
// project changed is dropped. Failures show in `error`.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { errorMessage } from "../gateways/errors";
import { useLatest } from "./latest";

export interface ProjectLoad<T> {
  value: T;
  set: Dispatch<SetStateAction<T>>;
  /** A load is in flight. */
  loading: boolean;
  /** A change is in flight. */
  changing: boolean;
  error: string | null;
  refresh(): Promise<void>;
  /** Sends a change; what it answers (if anything) updates the value. False when it failed. */
  change(send: () => Promise<((value: T) => T) | void>): Promise<boolean>;
  /** The failure of the last change that failed, for a caller that passes it on. */
  lastFailure(): unknown;
}

/**
 * `load` reads the value for the project; `source` is what it reads from
 * (a gateway): a new one loads again. No project (""), no load when `needsProject`.
 */
export function useProjectLoad<T>(
  projectId: string,
  source: unknown,
  empty: T,
  load: () => Promise<T>,
  { needsProject = false }: { needsProject?: boolean } = {},
): ProjectLoad<T> {
  const latest = useLatest(projectId);
  const [value, set] = useState<T>(empty);
  const [loading, setLoading] = useState(false);
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const loadRef = useRef(load);
  loadRef.current = load;
  const emptyRef = useRef(empty);
  emptyRef.current = empty;
  const failure = useRef<unknown>(null);

  const refresh = useCallback(async () => {
    if (needsProject && !projectId) return;
    const current = latest.next();
    setLoading(true);
    setError(null);
    try {
      const loaded = await loadRef.current();
      if (current()) set(() => loaded);
    } catch (failed) {
      if (current()) setError(errorMessage(failed));
    } finally {
      if (current()) setLoading(false);
    }
    // `source` stands for what `load` reads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source, projectId, latest, needsProject]);

  useEffect(() => {
    set(() => emptyRef.current);
    setChanging(false);
    void refresh();
  }, [refresh]);

  const change = useCallback(
    async (send: () => Promise<((value: T) => T) | void>) => {
      const here = latest.scope();
      setChanging(true);
      setError(null);
      try {
        const apply = await send();
        if (here() && apply) set(apply);
        return true;
      } catch (failed) {
        failure.current = failed;
        if (here()) setError(errorMessage(failed));
        return false;
      } finally {
        if (here()) setChanging(false);
      }
    },
    [latest],
  );

  return { value, set, loading, changing, error, refresh, change, lastFailure: () => failure.current };
}
