import { useCallback, useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { GitBranchesDto, GitCommitDto, GitFileStatusDto } from "../gateways/records";
import { useLatest } from "../lib/latest";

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
  checkout(branch: string): Promise<boolean>;
}

const NO_BRANCHES: GitBranchesDto = { branches: [], current: null };

export function useGitPanel(projectId: string): GitPanelModel {
  const { git } = useGateways();
  const latest = useLatest(projectId);
  const [files, setFiles] = useState<GitFileStatusDto[]>([]);
  const [branches, setBranches] = useState<GitBranchesDto>(NO_BRANCHES);
  const [log, setLog] = useState<GitCommitDto[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    const current = latest.next();
    setBusy(true);
    setError(null);
    try {
      const [status, listed, commits] = await Promise.all([git.status(projectId), git.branches(projectId), git.log(projectId, LOG_LIMIT)]);
      if (!current()) return;
      setFiles(status);
      setBranches(listed);
      setLog(commits);
    } catch (failure) {
      if (current()) setError(errorMessage(failure));
    } finally {
      if (current()) setBusy(false);
    }
  }, [git, projectId, latest]);

  useEffect(() => {
    setFiles([]);
    setBranches(NO_BRANCHES);
    setLog([]);
    void refresh();
  }, [refresh]);

  const run = async (send: () => Promise<() => void>) => {
    const here = latest.scope();
    setBusy(true);
    setError(null);
    try {
      const apply = await send();
      if (here()) apply();
      return true;
    } catch (failure) {
      if (here()) setError(errorMessage(failure));
      return false;
    } finally {
      if (here()) setBusy(false);
    }
  };
  const mark = (path: string, staged: boolean) => () => setFiles((list) => list.map((f) => (f.path === path ? { ...f, staged } : f)));

  return {
    files,
    branches,
    log,
    busy,
    error,
    refresh,
    stage: (path) => run(async () => (await git.stage(projectId, path), mark(path, true))),
    unstage: (path) => run(async () => (await git.unstage(projectId, path), mark(path, false))),
    commit: (message) =>
      run(async () => {
        const created = await git.commit(projectId, message);
        return () => {
          setFiles((list) => list.filter((f) => !f.staged));
          setLog((list) => [created, ...list].slice(0, LOG_LIMIT));
        };
      }),
    checkout: (branch) =>
      run(async () => {
        await git.checkout(projectId, branch);
        return () =>
          setBranches((b) => ({ branches: b.branches.includes(branch) ? b.branches : [...b.branches, branch], current: branch }));
      }),
  };
}
