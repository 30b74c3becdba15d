import { useCallback, useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { DomainEventType, ProjectWorkState } from "../gateways/records";
import { useProjectEvents } from "../projectstore/useProjectStore";

export const WORK_STATE_EVENTS: ReadonlySet<DomainEventType> = new Set([
  "agentLaunched",
  "agentExited",
  "agentBusyChanged",
  "delegationReady",
  "orchestratorRequestProcessed",
  "backgroundTaskChanged",
  "agentInboxChanged",
  "agentWakeChanged",
]);

export function useProjectWorkState(projectId: string | null | undefined) {
  const { workState } = useGateways();
  const [state, setState] = useState<ProjectWorkState | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  // Reloads overlap; an answer older than one already applied is dropped,
  // so a slow old reload can never replace a newer state.
  const issued = useRef(0);
  const applied = useRef(0);
  const inFlight = useRef(0);

  const refresh = useCallback(async () => {
    if (!projectId) return;
    const request = ++issued.current;
    inFlight.current += 1;
    setBusy(true);
    setError(undefined);
    try {
      const next = await workState.getProjectWorkState(projectId);
      if (request > applied.current) {
        applied.current = request;
        setState(next);
      }
    } catch (failure) {
      if (request > applied.current) {
        applied.current = request;
        setError(errorMessage(failure));
      }
    } finally {
      inFlight.current -= 1;
      if (inFlight.current === 0) setBusy(false);
    }
  }, [projectId, workState]);

  useEffect(() => {
    // Answers still coming for the previous project are stale from here on.
    applied.current = issued.current;
    void refresh();
  }, [refresh]);

  useProjectEvents(
    projectId,
    (event) => {
      if (WORK_STATE_EVENTS.has(event.type)) void refresh();
    },
    [refresh],
  );

  return { state, error, busy, refresh };
}
