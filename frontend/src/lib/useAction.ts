// One busy mark and one error line for a view's calls: a call marks the view
// busy and clears the last error; its failure becomes the error shown.
import { useCallback, useState, type Dispatch, type SetStateAction } from "react";
import { errorMessage } from "../gateways/errors";

export type Outcome<T> = { ok: true; value: T } | { ok: false };

export interface RunOptions {
  /** The failure as shown; null shows nothing (the caller dealt with it). */
  describe?: (failure: unknown) => string | null;
  /** False once a newer call or another scope took over: the error and the end of busy are then left to it. */
  current?: () => boolean;
}

export interface Action {
  busy: boolean;
  error: string | null;
  setError: Dispatch<SetStateAction<string | null>>;
  /** Runs `work`; answers its value, or that it failed. */
  attempt<T>(work: () => Promise<T>, options?: RunOptions): Promise<Outcome<T>>;
  /** Runs `work`; answers whether it succeeded. */
  run(work: () => Promise<unknown>, options?: RunOptions): Promise<boolean>;
}

const always = () => true;

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const attempt = useCallback(async <T>(work: () => Promise<T>, options: RunOptions = {}): Promise<Outcome<T>> => {
    const current = options.current ?? always;
    setBusy(true);
    setError(null);
    try {
      return { ok: true, value: await work() };
    } catch (failure) {
      if (current()) {
        const shown = (options.describe ?? errorMessage)(failure);
        if (shown !== null) setError(shown);
      }
      return { ok: false };
    } finally {
      if (current()) setBusy(false);
    }
  }, []);
  const run = useCallback(
    async (work: () => Promise<unknown>, options?: RunOptions) => (await attempt(work, options)).ok,
    [attempt],
  );
  return { busy, error, setError, attempt, run };
}
