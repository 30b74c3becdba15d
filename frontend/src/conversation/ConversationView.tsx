import { useMemo, useState } from "react";
import type { ConversationTurn, TurnSource } from "../gateways/records";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { Spinner } from "../widgets/Spinner";
import { useProjectWorkState } from "../workstate/useProjectWorkState";
import { useConversationPages } from "./useConversationPages";

const sourceKey = (s: TurnSource) => (s.kind === "human" ? "human" : `agent:${s.agentId}`);

export function participantsOf(turns: ConversationTurn[], names: Map<string, string>) {
  const found = new Map<string, { label: string; side: "left" | "right" }>();
  for (const t of turns) {
    const key = sourceKey(t.source);
    if (found.has(key)) continue;
    const label = t.source.kind === "human" ? "User" : (names.get(t.source.agentId) ?? `Agent ${t.source.agentId.slice(0, 8)}`);
    found.set(key, { label, side: found.size === 0 ? "left" : "right" });
  }
  return found;
}

export function conversationTitle(labels: string[]): string {
  if (labels.length >= 2) return `${labels[0]} ↔ ${labels[1]}`;
  return labels[0] ?? "Conversation";
}

export function ConversationView({ projectId, conversationId, onClose }: { projectId: string; conversationId: string; onClose: () => void }) {
  const pages = useConversationPages(projectId, conversationId);
  const { state } = useProjectWorkState(projectId);
  const names = useMemo(() => {
    const map = new Map<string, string>();
    for (const a of state?.agents ?? []) if (a.name?.trim()) map.set(a.agentId, a.name.trim());
    return map;
  }, [state]);
  const participants = participantsOf(pages.turns, names);
  const title = conversationTitle([...participants.values()].map((p) => p.label));

  return (
    <div data-testid="conversation-view" className="flex h-full flex-col gap-2 overflow-auto p-3">
      <header className="flex items-center gap-2">
        <div className="flex-1">
          <h2 className="text-sm font-semibold">{title}</h2>
          <span title={conversationId} className="text-xs text-faint">
            {conversationId.slice(0, 8)}
          </span>
        </div>
        <Button size="sm" loading={pages.busy} onClick={() => void pages.refreshTail()}>
          Refresh
        </Button>
        <Button size="sm" variant="ghost" onClick={onClose}>
          ← Retour aux terminaux
        </Button>
      </header>
      {pages.error && (
        <div role="alert" className="rounded border border-danger/40 bg-danger/10 p-2 text-xs text-danger">
          {pages.error}
        </div>
      )}
      {pages.hasMore && (
        <div className="flex justify-center">
          <Button size="sm" loading={pages.busy} onClick={() => void pages.loadOlder()}>
            Charger les tours précédents
          </Button>
        </div>
      )}
      {pages.turns.length === 0 ? (
        pages.busy ? (
          <p className="flex items-center gap-2 text-sm text-muted">
            <Spinner size={14} /> Chargement du fil…
          </p>
        ) : (
          <p className="text-sm text-muted">Aucun tour pour le moment.</p>
        )
      ) : (
        <ol className="flex flex-col gap-2">
          {pages.turns.map((turn) => {
            const who = participants.get(sourceKey(turn.source));
            return <Turn key={turn.id} turn={turn} label={who?.label ?? "?"} side={who?.side ?? "left"} />;
          })}
        </ol>
      )}
    </div>
  );
}

function Turn({ turn, label, side }: { turn: ConversationTurn; label: string; side: "left" | "right" }) {
  const [open, setOpen] = useState(false);
  const align = side === "right" ? "self-end" : "self-start";
  if (turn.role === "toolActivity")
    return (
      <li data-testid="turn" data-side={side} className={cx("max-w-[80%] rounded border border-border p-1 text-xs", align)}>
        <button type="button" onClick={() => setOpen((o) => !o)} className="text-muted">
          {`${open ? "▾" : "▸"} Tool activity · ${turn.textLen} chars`}
        </button>
        {open && <pre className="font-mono text-[11px] whitespace-pre-wrap">{turn.text}</pre>}
      </li>
    );
  const when = Number.isFinite(turn.atMs) && turn.atMs > 0 ? ` · ${new Date(turn.atMs).toLocaleString()}` : "";
  return (
    <li
      data-testid="turn"
      data-side={side}
      className={cx("max-w-[80%] rounded-lg p-2 text-sm", align, side === "right" ? "bg-primary/20" : "bg-raised")}
    >
      <div className="text-xs text-muted">{`${label} · ${turn.role === "prompt" ? "Prompt" : "Response"}${when}`}</div>
      <div className="break-words whitespace-pre-wrap">{turn.text}</div>
    </li>
  );
}
