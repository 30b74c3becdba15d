// A repository per project: working-tree changes, branches with their tips, and
// commits newest first. Checkout resolves a branch name or a commit hash prefix
// and refuses anything else, as the native side does.
import type * as G from "../gateways/gateways";
import type * as R from "../gateways/records";
import { gatewayError } from "../gateways/errors";
import type { FakeBackend } from "./fakeGateways";
import { clone, type Fake } from "./fakeOp";

export interface FakeRepo {
  files: R.GitFileStatusDto[];
  /** Staged paths changed again in the working tree: listed once, as staged, as the native status does; a commit leaves them unstaged. */
  changedAgain: Set<string>;
  /** Branch name → the hash of its tip (null before the first commit). */
  tips: Map<string, string | null>;
  current: string | null;
  /** Newest first. */
  commits: R.GraphCommitDto[];
}

export class FakeGitState {
  repos = new Map<string, FakeRepo>();
  private counter = 0;

  repo(projectId: string): FakeRepo {
    let repo = this.repos.get(projectId);
    if (!repo) this.repos.set(projectId, (repo = { files: [], changedAgain: new Set(), tips: new Map([["main", null]]), current: "main", commits: [] }));
    return repo;
  }

  /** A file of the working tree written: listed unstaged, or, when staged, changed again. */
  write(projectId: string, path: string): void {
    const repo = this.repo(projectId);
    const listed = repo.files.find((f) => f.path === path);
    if (!listed) repo.files.push({ path, staged: false });
    else if (listed.staged) repo.changedAgain.add(path);
  }

  hash(): string {
    this.counter++;
    return this.counter.toString(16).padStart(8, "0").repeat(5);
  }

  /** Adds a commit on `branch` (the current one by default) and moves its tip. */
  commit(projectId: string, summary: string, options: { branch?: string; parents?: string[]; author?: string; timestamp?: number } = {}): R.GraphCommitDto {
    const repo = this.repo(projectId);
    const branch = options.branch ?? repo.current ?? "main";
    const tip = repo.tips.get(branch) ?? null;
    const commit: R.GraphCommitDto = {
      hash: this.hash(),
      summary,
      parents: options.parents ?? (tip ? [tip] : []),
      refs: [],
      author: options.author ?? "Fake Author",
      timestamp: options.timestamp ?? Math.floor(Date.now() / 1000),
    };
    repo.commits.unshift(commit);
    repo.tips.set(branch, commit.hash);
    return commit;
  }
}

export function fakeGitGateway(b: FakeBackend): Fake<G.GitGateway> {
  const s = b.git;
  const mark = (projectId: string, path: string, staged: boolean) => {
    const repo = s.repo(projectId);
    for (const f of repo.files) if (f.path === path) f.staged = staged;
    repo.changedAgain.delete(path);
  };
  const withRefs = (repo: FakeRepo, c: R.GraphCommitDto): R.GraphCommitDto => ({
    ...clone(c),
    refs: [...repo.tips].filter(([, tip]) => tip === c.hash).map(([name]) => name),
  });
  return {
    status: (projectId: string) => clone(s.repo(projectId).files),
    stage: (projectId: string, path: string) => mark(projectId, path, true),
    unstage: (projectId: string, path: string) => mark(projectId, path, false),
    commit: (projectId: string, message: string) => {
      const repo = s.repo(projectId);
      const c = s.commit(projectId, message.split("\n")[0] ?? "");
      repo.files = repo.files.filter((f) => !f.staged || repo.changedAgain.has(f.path)).map((f) => ({ ...f, staged: false }));
      repo.changedAgain.clear();
      return { hash: c.hash, summary: c.summary };
    },
    branches: (projectId: string) => {
      const repo = s.repo(projectId);
      return { branches: [...repo.tips.keys()], current: repo.current };
    },
    checkout: (projectId: string, branch: string, create?: boolean) => {
      const repo = s.repo(projectId);
      if (repo.tips.has(branch)) {
        repo.current = branch;
        return;
      }
      if (create) {
        // Roughly the names git refuses as a branch.
        if (!branch || /\s|\.\.|^-|\/$|[~^:?*[\\]/.test(branch)) throw gatewayError("GIT", `'${branch}' is not a valid branch name`);
        repo.tips.set(branch, repo.current ? (repo.tips.get(repo.current) ?? null) : null);
        repo.current = branch;
        return;
      }
      const found = branch.length >= 4 ? repo.commits.find((c) => c.hash.startsWith(branch)) : undefined;
      if (!found) throw gatewayError("GIT", `revspec '${branch}' not found`);
      repo.tips.set(branch, found.hash);
      repo.current = branch;
    },
    log: (projectId: string, limit: number) => {
      const repo = s.repo(projectId);
      const out: R.GitCommitDto[] = [];
      let at = repo.current ? (repo.tips.get(repo.current) ?? null) : null;
      while (at && out.length < limit) {
        const c = repo.commits.find((x) => x.hash === at);
        if (!c) break;
        out.push({ hash: c.hash, summary: c.summary });
        at = c.parents[0] ?? null;
      }
      return out;
    },
    init: (projectId: string) => void s.repo(projectId),
    graph: (projectId: string, limit: number) => {
      const repo = s.repo(projectId);
      return repo.commits.slice(0, limit).map((c) => withRefs(repo, c));
    },
  };
}
