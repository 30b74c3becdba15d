import { useGateways } from "../gateways/DIProvider";
import type { GraphCommitDto } from "../gateways/records";
import { useProjectLoad } from "../lib/projectLoad";
import { assignLanes, type GraphRow } from "./lanes";

export const GRAPH_LIMIT = 200;

const NO_GRAPH: { commits: GraphCommitDto[]; rows: GraphRow[] } = { commits: [], rows: [] };

export function useGitGraph(projectId: string) {
  const { git } = useGateways();
  const load = useProjectLoad(projectId, git, NO_GRAPH, async () => {
    const commits = await git.graph(projectId, GRAPH_LIMIT);
    return { commits, rows: assignLanes(commits) };
  });
  return { ...load.value, busy: load.loading, error: load.error, refresh: load.refresh };
}
