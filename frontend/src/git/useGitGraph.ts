import { useCallback, useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { GraphCommitDto } from "../gateways/records";
import { useLatest } from "../lib/latest";
import { assignLanes, type GraphRow } from "./lanes";

export const GRAPH_LIMIT = 200;

export function useGitGraph(projectId: string) {
  const { git } = useGateways();
  const latest = useLatest(projectId);
  const [graph, setGraph] = useState<{ commits: GraphCommitDto[]; rows: GraphRow[] }>({ commits: [], rows: [] });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    const current = latest.next();
    setBusy(true);
    setError(null);
    try {
      const commits = await git.graph(projectId, GRAPH_LIMIT);
      if (current()) setGraph({ commits, rows: assignLanes(commits) });
    } catch (failure) {
      if (current()) setError(errorMessage(failure));
    } finally {
      if (current()) setBusy(false);
    }
  }, [git, projectId, latest]);

  useEffect(() => {
    setGraph({ commits: [], rows: [] });
    void refresh();
  }, [refresh]);

  return { ...graph, busy, error, refresh };
}
