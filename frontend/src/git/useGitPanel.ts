import { useGateways } from "../gateways/DIProvider";
import type { GitBranchesDto, GitCommitDto, GitFileStatusDto } from "../gateways/records";
import { useProjectLoad } from "../lib/projectLoad";

export const LOG_LIMIT = 20;

export interface GitPanelModel {
  files: GitFileStatusDto[];
  branches: GitBranchesDto;
  log: GitCommitDto[];
  busy: boolean;
  error: string | null;
  refresh(): Promise<void>;
  /** Each operation answers whether it succeeded; a failure shows in `error`. */
  stage(path: string): Promise<boolean>;
  unstage(path: string): Promise<boolean>;
  commit(message: string): Promise<boolean>;
  /** With `create`, a name that is no branch becomes one at the current commit. */
  checkout(branch: string, create?: boolean): Promise<boolean>;
}

interface Loaded {
  files: GitFileStatusDto[];
  branches: GitBranchesDto;
  log: GitCommitDto[];
}

const NOTHING: Loaded = { files: [], branches: { branches: [], current: null }, log: [] };

export function useGitPanel(projectId: string): GitPanelModel {
  const { git } = useGateways();
  const load = useProjectLoad<Loaded>(projectId, git, NOTHING, async () => {
    const [files, branches, log] = await Promise.all([git.status(projectId), git.branches(projectId), git.log(projectId, LOG_LIMIT)]);
    return { files, branches, log };
  });
  const { change } = load;
  const mark = (path: string, staged: boolean) => (v: Loaded) => ({ ...v, files: v.files.map((f) => (f.path === path ? { ...f, staged } : f)) });

  return {
    ...load.value,
    busy: load.loading || load.changing,
    error: load.error,
    refresh: load.refresh,
    stage: (path) => change(async () => (await git.stage(projectId, path), mark(path, true))),
    unstage: (path) => change(async () => (await git.unstage(projectId, path), mark(path, false))),
    commit: (message) =>
      change(async () => {
        const created = await git.commit(projectId, message);
        // The status lists a file staged and changed again once, as staged: only a new
        // status shows what the commit left. Without one, the staged changes are gone.
        const files = await git.status(projectId).catch(() => null);
        return (v) => ({ ...v, files: files ?? v.files.filter((f) => !f.staged), log: [created, ...v.log].slice(0, LOG_LIMIT) });
      }),
    checkout: (branch, create) =>
      change(async () => {
        await git.checkout(projectId, branch, create);
        return (v) => ({
          ...v,
          branches: { branches: v.branches.branches.includes(branch) ? v.branches.branches : [...v.branches.branches, branch], current: branch },
        });
      }),
  };
}
