import { useEffect, useState, type FormEvent } from "react";
import { Button } from "../widgets/Button";
import { ErrorAlert } from "../widgets/ErrorAlert";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { TextInput } from "../widgets/TextInput";
import { buildFileTree, type FileTreeNode } from "./fileTree";
import { useGitPanel } from "./useGitPanel";

type Action = "stage" | "unstage";

export function GitFileTree({
  nodes,
  depth,
  action,
  onAction,
  busy,
}: {
  nodes: FileTreeNode[];
  depth: number;
  action: Action;
  onAction: (path: string) => void;
  busy: boolean;
}) {
  return (
    <ul>
      {nodes.map((n) => (
        <li key={`${n.isDir ? "d" : "f"}:${n.name}`}>
          {n.isDir ? (
            <>
              <div className="text-xs text-muted" style={{ paddingLeft: depth * 14 + 8 }}>
                {`▸ ${n.name}`}
              </div>
              <GitFileTree nodes={n.children} depth={depth + 1} action={action} onAction={onAction} busy={busy} />
            </>
          ) : (
            <div className="flex items-center gap-2 text-xs" style={{ paddingLeft: depth * 14 + 8 }}>
              <span className={action === "unstage" ? "h-2 w-2 rounded-full bg-success" : "h-2 w-2 rounded-full bg-warning"} />
              <code className="flex-1 truncate">{n.name}</code>
              <Button size="sm" variant="ghost" aria-label={`${action} ${n.path}`} disabled={busy} onClick={() => onAction(n.path)}>
                {action === "stage" ? "Stage" : "Unstage"}
              </Button>
            </div>
          )}
        </li>
      ))}
    </ul>
  );
}

const Heading = ({ children, busy }: { children: string; busy?: boolean }) => (
  <h3 className="flex items-center gap-2 text-[11px] font-semibold uppercase tracking-wide text-faint">
    {children}
    {busy && <Spinner size={12} />}
  </h3>
);

// The section whose control sent the last change; its failure is drawn there.
type Section = "changes" | "commit" | "branches";

export function GitPanel({ projectId }: { projectId: string }) {
  const model = useGitPanel(projectId);
  const [message, setMessage] = useState("");
  const [branch, setBranch] = useState("");
  const [sentFrom, setSentFrom] = useState<Section | null>(null);
  const staged = model.files.filter((f) => f.staged);
  const unstaged = model.files.filter((f) => !f.staged);

  useEffect(() => setSentFrom(null), [projectId]);

  const send = (section: Section, change: () => Promise<boolean>) => {
    setSentFrom(section);
    return change();
  };
  // The boxes empty only once the call succeeded, so a failure loses no text.
  const commit = async (event: FormEvent) => {
    event.preventDefault();
    if (await send("commit", () => model.commit(message.trim()))) setMessage("");
  };
  const create = async (event: FormEvent) => {
    event.preventDefault();
    if (await send("branches", () => model.checkout(branch.trim(), true))) setBranch("");
  };
  const errorIn = (section: Section | null) => model.error !== null && sentFrom === section && <ErrorAlert message={model.error} className="my-1" />;

  return (
    <Panel title="Git">
      {errorIn(null)}
      <section aria-label="Changes" className="border-b border-border pb-2">
        <Heading busy={model.busy}>Changes</Heading>
        {errorIn("changes")}
        {model.files.length === 0 ? (
          <p className="text-sm text-muted">No changes.</p>
        ) : (
          <>
            {staged.length > 0 && (
              <div aria-label="Staged">
                <h4 className="text-xs">Staged</h4>
                <GitFileTree nodes={buildFileTree(staged)} depth={0} action="unstage" onAction={(p) => void send("changes", () => model.unstage(p))} busy={model.busy} />
              </div>
            )}
            {unstaged.length > 0 && (
              <div aria-label="Unstaged">
                <h4 className="text-xs">Unstaged</h4>
                <GitFileTree nodes={buildFileTree(unstaged)} depth={0} action="stage" onAction={(p) => void send("changes", () => model.stage(p))} busy={model.busy} />
              </div>
            )}
          </>
        )}
      </section>
      <section aria-label="Commit" className="border-b border-border py-2">
        <Heading>Commit</Heading>
        <form onSubmit={(e) => void commit(e)} className="flex gap-2">
          <TextInput aria-label="commit message" placeholder="Commit message" value={message} onChange={(e) => setMessage(e.target.value)} />
          <Button type="submit" variant="primary" loading={model.busy} disabled={!message.trim() || staged.length === 0 || model.busy}>
            Commit
          </Button>
        </form>
        {errorIn("commit")}
      </section>
      <section aria-label="Branches" className="border-b border-border py-2">
        <Heading>Branches</Heading>
        <p className="text-sm">{`Current: ${model.branches.current ?? "(none)"}`}</p>
        <ul className="my-1">
          {model.branches.branches.map((b) =>
            b === model.branches.current ? (
              <li key={b} className="rounded bg-raised px-2 text-sm font-bold text-primary">
                {b}
              </li>
            ) : (
              <li key={b} className="flex items-center gap-2 px-2 text-sm">
                <span className="flex-1">{b}</span>
                <Button size="sm" variant="ghost" aria-label={`checkout ${b}`} disabled={model.busy} onClick={() => void send("branches", () => model.checkout(b))}>
                  Checkout
                </Button>
              </li>
            ),
          )}
        </ul>
        <form onSubmit={(e) => void create(e)} className="flex gap-2">
          <TextInput aria-label="new branch name" placeholder="New branch" value={branch} onChange={(e) => setBranch(e.target.value)} />
          <Button type="submit" variant="ghost" className="whitespace-nowrap" disabled={!branch.trim() || model.busy}>
            Create & checkout
          </Button>
        </form>
        {errorIn("branches")}
      </section>
      <section aria-label="Log" className="pt-2">
        <Heading>Log</Heading>
        {model.log.length === 0 ? (
          <p className="text-sm text-muted">No commits yet.</p>
        ) : (
          <ul>
            {model.log.map((c) => (
              <li key={c.hash} className="flex gap-2 text-sm">
                <code className="text-faint">{c.hash.slice(0, 7)}</code>
                <span className="truncate">{c.summary}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
    </Panel>
  );
}
