import { memo, useState } from "react";
import type { GraphCommitDto } from "../gateways/records";
import { Button, IconButton } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { Spinner } from "../widgets/Spinner";
import { ageText, type Edge, type GraphRow } from "./lanes";
import { useGitGraph } from "./useGitGraph";

export const LANE_WIDTH = 16;
export const ROW_HEIGHT = 36;
const MID = ROW_HEIGHT / 2;
const laneX = (lane: number) => lane * LANE_WIDTH + LANE_WIDTH / 2;
const CANVAS = "var(--color-canvas)";

export const graphWidth = (rows: readonly GraphRow[]) => LANE_WIDTH * Math.max(1, ...rows.map((r) => r.laneCount)) + 8;

function edgePath(edge: Edge, y0: number, y1: number): string {
  const x0 = laneX(edge.fromLane);
  const x1 = laneX(edge.toLane);
  if (x0 === x1) return `M${x0} ${y0}L${x1} ${y1}`;
  const ym = (y0 + y1) / 2;
  return `M${x0} ${y0}C${x0} ${ym} ${x1} ${ym} ${x1} ${y1}`;
}

export const RowPicture = memo(function RowPicture({ row, width }: { row: GraphRow; width: number }) {
  return (
    <svg width={width} height={ROW_HEIGHT} className="shrink-0" aria-hidden="true">
      {row.incoming.map((e, i) => (
        <path key={`i${i}`} d={edgePath(e, 0, MID)} stroke={e.color} strokeWidth={2} fill="none" />
      ))}
      {row.outgoing.map((e, i) => (
        <path key={`o${i}`} d={edgePath(e, MID, ROW_HEIGHT)} stroke={e.color} strokeWidth={2} fill="none" />
      ))}
      <circle cx={laneX(row.lane)} cy={MID} r={6} fill={CANVAS} />
      <circle cx={laneX(row.lane)} cy={MID} r={4.5} fill={row.color} stroke={CANVAS} strokeWidth={1} />
    </svg>
  );
});

function RefChips({ refs }: { refs: string[] }) {
  return (
    <>
      {refs.map((r) => (
        <span
          key={r}
          data-kind={r.startsWith("tag:") ? "tag" : "branch"}
          className={cx("shrink-0 rounded px-1 text-[10px]", r.startsWith("tag:") ? "bg-warning/20 text-warning" : "bg-primary/20 text-primary")}
        >
          {r}
        </span>
      ))}
    </>
  );
}

export function CommitDetail({ commit, onClose }: { commit: GraphCommitDto; onClose: () => void }) {
  return (
    <aside aria-label="commit detail" className="w-[20rem] shrink-0 overflow-auto border-l border-border p-3">
      <header className="flex items-start gap-2">
        <h3 className="flex-1 text-sm font-semibold">{commit.summary}</h3>
        <IconButton size="sm" aria-label="close commit detail" onClick={onClose}>
          ×
        </IconButton>
      </header>
      <dl className="mt-2 text-xs">
        <dt className="text-faint">Hash</dt>
        <dd className="break-all font-mono">{commit.hash}</dd>
        <dt className="text-faint">Author</dt>
        <dd>{commit.author}</dd>
        <dt className="text-faint">Date</dt>
        <dd>{new Date(commit.timestamp * 1000).toLocaleString()}</dd>
        {commit.parents.length > 0 && (
          <>
            <dt className="text-faint">Parents</dt>
            <dd className="font-mono">{commit.parents.map((p) => p.slice(0, 8)).join(" ")}</dd>
          </>
        )}
        {commit.refs.length > 0 && (
          <>
            <dt className="text-faint">Refs</dt>
            <dd className="flex flex-wrap gap-1">
              <RefChips refs={commit.refs} />
            </dd>
          </>
        )}
      </dl>
    </aside>
  );
}

/** The rows of the list; apart so that the benchmark paints exactly what the view paints. */
export function GraphRows({
  rows,
  selected,
  onSelect,
  nowMs,
}: {
  rows: readonly GraphRow[];
  selected: string | null;
  onSelect: (hash: string) => void;
  nowMs: number;
}) {
  const width = graphWidth(rows);
  return (
    <>
      {rows.map((row) => {
        const c = row.commit;
        return (
          <div
            key={c.hash}
            role="listitem"
            aria-label={`commit ${c.hash.slice(0, 8)}: ${c.summary}`}
            onClick={() => onSelect(c.hash)}
            className={cx("flex cursor-pointer items-center gap-2 pr-2 text-xs", selected === c.hash && "bg-raised")}
            style={{ height: ROW_HEIGHT }}
          >
            <RowPicture row={row} width={width} />
            <RefChips refs={c.refs} />
            <code className="shrink-0 text-faint">{c.hash.slice(0, 8)}</code>
            <span className="min-w-0 flex-1 truncate">{c.summary}</span>
            <span className="shrink-0 text-muted">{c.author}</span>
            <span className="shrink-0 text-faint">{ageText(c.timestamp, nowMs)}</span>
          </div>
        );
      })}
    </>
  );
}

export function GitGraphView({ projectId }: { projectId: string }) {
  const graph = useGitGraph(projectId);
  const [selected, setSelected] = useState<string | null>(null);
  const commit = selected ? graph.commits.find((c) => c.hash === selected) : undefined;
  return (
    <div aria-label="git graph" className="flex h-full min-h-0 flex-col">
      <div className="flex items-center gap-2 border-b border-border px-3 py-1">
        <span className="text-sm font-semibold">Git Graph</span>
        {graph.busy && <Spinner size={14} />}
        <Button size="sm" variant="ghost" className="ml-auto" aria-label="refresh git graph" disabled={graph.busy} onClick={() => void graph.refresh()}>
          Refresh
        </Button>
      </div>
      {graph.error && (
        <p role="alert" className="m-2 rounded border border-danger bg-danger/10 px-2 py-1 text-sm text-danger">
          {graph.error}
        </p>
      )}
      <div className="flex min-h-0 flex-1">
        <div role="list" aria-label="commits" className="min-w-0 flex-1 overflow-auto">
          {graph.rows.length === 0 && !graph.busy ? (
            <p className="p-3 text-sm text-muted">No commits found.</p>
          ) : (
            <GraphRows rows={graph.rows} selected={selected} onSelect={(h) => setSelected((s) => (s === h ? null : h))} nowMs={Date.now()} />
          )}
        </div>
        {commit && <CommitDetail commit={commit} onClose={() => setSelected(null)} />}
      </div>
    </div>
  );
}
