import { useCallback, useEffect, useRef, useState } from "react";
import { errorMessage } from "../gateways/errors";
import type { AgentDto, McpToolPermissionsDto } from "../gateways/records";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { Panel } from "../widgets/Panel";
import {
  editorView,
  grantsNewWriteTool,
  MCP_TOOL_GROUPS,
  STATUS_LABELS,
  toolLabel,
  UNKNOWN_GROUP_LABEL,
  type ToolStatus,
} from "./mcpTools";
import { useMcpToolPermissions, type McpToolPermissionsModel } from "./useMcpToolPermissions";

type Target = { kind: "project" } | { kind: "agent"; agentId: string; name: string };

const PROJECT: Target = { kind: "project" };

const STATUS_STYLE: Record<ToolStatus, string> = {
  allowed: "text-success",
  added: "text-success",
  denied: "text-muted bg-danger/10",
  removed: "text-muted bg-danger/10",
  unknown: "text-danger",
  inherited: "text-content",
};

export function McpToolPermissionsView({ projectId, agents }: { projectId: string; agents: AgentDto[] }) {
  const model = useMcpToolPermissions(projectId);
  // A target belongs to the project it was chosen in: another project starts from its default.
  const [chosen, setChosen] = useState<{ projectId: string; target: Target }>({ projectId, target: PROJECT });
  const target = chosen.projectId === projectId ? chosen.target : PROJECT;
  const dirty = useRef(false);
  const onDirty = useCallback((d: boolean) => void (dirty.current = d), []);
  const { document } = model;

  if (!document) {
    if (model.loading) return <div data-testid="mcp-tool-permissions-skeleton" className="h-32 animate-pulse rounded bg-raised" />;
    if (model.error)
      return (
        <div>
          <p role="alert" className="text-sm text-danger">
            {model.error}
          </p>
          <Button size="sm" onClick={() => void model.refresh()}>
            Réessayer
          </Button>
        </div>
      );
    return null;
  }

  const choose = (next: Target) => {
    if (dirty.current && !window.confirm("Des modifications non enregistrées seront perdues. Continuer ?")) return;
    dirty.current = false;
    setChosen({ projectId, target: next });
  };
  const isTarget = (t: Target) => (t.kind === "project" ? target.kind === "project" : target.kind === "agent" && target.agentId === t.agentId);
  const overrideOf = (agentId: string) => document.agents.find((a) => a.agentId === agentId)?.policy ?? null;

  return (
    // In a narrow window the targets go above the detail rather than push it out of sight.
    <div className="flex flex-wrap gap-3">
      <nav aria-label="cibles des permissions MCP" className="flex w-48 shrink-0 flex-col gap-1">
        <button
          type="button"
          aria-pressed={target.kind === "project"}
          onClick={() => choose({ kind: "project" })}
          className={cx("rounded border px-2 py-1 text-left text-sm", isTarget({ kind: "project" }) ? "border-primary bg-raised" : "border-border")}
        >
          Défaut projet <span className="text-xs text-muted">{document.projectDefault ? "Personnalisé" : "Lecture seule"}</span>
        </button>
        <h4 className="mt-2 text-xs uppercase text-faint">Agents</h4>
        {agents.length === 0 ? (
          <p className="text-xs text-muted">Aucun agent dans ce projet.</p>
        ) : (
          agents.map((a) => {
            const t: Target = { kind: "agent", agentId: a.id, name: a.name };
            return (
              <button
                key={a.id}
                type="button"
                aria-pressed={isTarget(t)}
                onClick={() => choose(t)}
                className={cx("flex justify-between rounded border px-2 py-1 text-left text-sm", isTarget(t) ? "border-primary bg-raised" : "border-border")}
              >
                <span>{a.name}</span>
                {overrideOf(a.id) ? <span className="text-xs text-warning">Override</span> : <span className="text-xs text-muted">Hérité</span>}
              </button>
            );
          })
        )}
      </nav>
      <McpToolPolicyEditor
        key={`${projectId}:${target.kind === "project" ? "project" : target.agentId}`}
        model={model}
        document={document}
        target={target}
        stored={target.kind === "project" ? (document.projectDefault?.allowedTools ?? null) : (overrideOf(target.agentId)?.allowedTools ?? null)}
        onDirty={onDirty}
      />
    </div>
  );
}

function McpToolPolicyEditor({
  model,
  document,
  target,
  stored,
  onDirty,
}: {
  model: McpToolPermissionsModel;
  document: McpToolPermissionsDto;
  target: Target;
  stored: string[] | null;
  onDirty: (dirty: boolean) => void;
}) {
  const { catalogue } = document;
  const baseline = target.kind === "project" ? catalogue.readOnlyTools : (document.projectDefault?.allowedTools ?? catalogue.readOnlyTools);
  const [overrideActive, setOverrideActive] = useState(target.kind === "project" || stored !== null);
  const [hasStored, setHasStored] = useState(stored !== null);
  const [edited, setEdited] = useState<string[]>(stored ?? baseline);
  const [saved, setSaved] = useState<string[]>(stored ?? baseline);
  const [confirming, setConfirming] = useState(false);
  const [notice, setNotice] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Record<string, boolean>>(() =>
    target.kind === "project" ? ({} as Record<string, boolean>) : { readProject: false, readTickets: false },
  );
  const view = editorView(catalogue, target.kind, overrideActive, baseline, edited, saved);
  const busy = model.busy;

  useEffect(() => {
    onDirty(view.dirty);
  }, [view.dirty, onDirty]);
  // An editor dropped with the project leaves nothing unsaved behind.
  useEffect(() => () => onDirty(false), [onDirty]);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(false), 2000);
    return () => clearTimeout(timer);
  }, [notice]);

  const toggle = (tool: string) => {
    setEdited((list) => (list.includes(tool) ? list.filter((t) => t !== tool) : [...list, tool]));
    setError(null);
  };

  const save = async (confirmed: boolean) => {
    setError(null);
    try {
      if (target.kind === "project") {
        if (!confirmed && grantsNewWriteTool(catalogue, edited, saved)) {
          setConfirming(true);
          return;
        }
        setConfirming(false);
        await model.saveProjectDefault({ allowedTools: edited });
      } else {
        await model.saveAgentOverride(target.agentId, { allowedTools: edited });
        setHasStored(true);
      }
      setSaved(edited);
      setNotice(true);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const reset = async () => {
    if (target.kind !== "agent") return;
    setError(null);
    try {
      await model.resetAgentOverride(target.agentId);
      setOverrideActive(false);
      setHasStored(false);
      setEdited(baseline);
      setSaved(baseline);
      setNotice(true);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const groups = [
    ...MCP_TOOL_GROUPS,
    ...(view.unknownTools.length > 0 ? [{ id: "unknown", label: UNKNOWN_GROUP_LABEL, tools: view.unknownTools }] : []),
  ];

  return (
    <Panel className="min-w-[20rem] flex-1" title={`Tools MCP Kavo — ${target.kind === "project" ? "Défaut projet" : target.name}`}>
      {target.kind === "agent" &&
        (overrideActive ? (
          <p className="text-sm">Override personnalisé</p>
        ) : (
          <div className="flex items-center gap-2 text-sm">
            Hérite du défaut projet
            <Button
              size="sm"
              disabled={busy}
              onClick={() => {
                setOverrideActive(true);
                setEdited([...baseline]);
                setSaved([...baseline]);
              }}
            >
              Créer un override
            </Button>
          </div>
        ))}
      <h4 className="mt-2 text-xs uppercase text-faint">Résumé effectif</h4>
      <p data-testid="mcp-summary" className="text-sm">
        {view.summary}
      </p>
      <h4 className="mt-2 text-xs uppercase text-faint">Détail des tools</h4>
      {groups.map((g) => {
        const open = expanded[g.id] ?? true;
        const a = g.tools.filter((t) => view.displayed.includes(t)).length;
        const n = g.tools.length;
        return (
          <div key={g.id} className="mt-1">
            <button
              type="button"
              aria-expanded={open}
              aria-label={`${g.label}, ${a} sur ${n} autorisé${n > 1 ? "s" : ""}`}
              onClick={() => setExpanded((e) => ({ ...e, [g.id]: !open }))}
              className="flex w-full justify-between text-sm font-medium"
            >
              <span>{g.label}</span>
              <span className="text-xs text-muted">{`${a}/${n} autorisés`}</span>
            </button>
            {open &&
              g.tools.map((tool) => {
                const status = view.status(tool);
                const inCatalogue = status !== "unknown";
                const read = catalogue.readOnlyTools.includes(tool);
                return (
                  <div key={tool} className="flex items-center gap-2 py-0.5 text-sm">
                    <input
                      type="checkbox"
                      id={`mcp-tool-${tool}`}
                      checked={view.displayed.includes(tool)}
                      disabled={!view.editable || !inCatalogue}
                      aria-label={`${toolLabel(tool)}, ${tool}`}
                      onChange={() => toggle(tool)}
                    />
                    <code className="text-xs">{tool}</code>
                    {inCatalogue && <span className="text-[10px] uppercase text-faint">{read ? "Lecture" : "Écriture"}</span>}
                    <span className="flex-1">{toolLabel(tool)}</span>
                    <span data-testid={`status-${tool}`} className={cx("rounded px-1 text-xs", STATUS_STYLE[status])}>
                      {STATUS_LABELS[status]}
                    </span>
                  </div>
                );
              })}
          </div>
        );
      })}
      {confirming && (
        <div role="alert" className="mt-2 rounded border border-warning p-2 text-sm">
          Ce tool sera autorisé pour tous les agents sans override. Confirmer cette modification ?
          <div className="mt-1 flex gap-2">
            <Button size="sm" onClick={() => setConfirming(false)}>
              Annuler
            </Button>
            <Button size="sm" variant="primary" onClick={() => void save(true)}>
              Confirmer
            </Button>
          </div>
        </div>
      )}
      {error && (
        <p role="alert" className="mt-2 text-sm text-danger">
          {error}
        </p>
      )}
      {notice && (
        <p role="status" className="mt-2 text-sm text-success">
          Permissions enregistrées
        </p>
      )}
      <footer className="mt-3 flex items-center justify-end gap-2">
        {view.dirty && <span className="mr-auto text-xs text-warning">Modifications non enregistrées</span>}
        {target.kind === "agent" && hasStored && (
          <Button size="sm" disabled={busy} onClick={() => void reset()}>
            Réinitialiser l'override
          </Button>
        )}
        <Button
          size="sm"
          disabled={!view.dirty || busy}
          onClick={() => {
            setEdited(saved);
            setConfirming(false);
            setError(null);
          }}
        >
          Annuler
        </Button>
        <Button size="sm" variant="primary" disabled={busy || !view.editable || !view.dirty} loading={busy && view.dirty} onClick={() => void save(false)}>
          Enregistrer
        </Button>
      </footer>
    </Panel>
  );
}
