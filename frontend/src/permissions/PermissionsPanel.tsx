import { useRef, useState, type KeyboardEvent } from "react";
import type { PermissionSet } from "../gateways/records";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { McpToolPermissionsView } from "./McpToolPermissionsView";
import { NetworkPermissionCard } from "./NetworkPermissionCard";
import {
  applySimpleEdit,
  isAdvancedPermissionSet,
  sameValue,
  toSimplePermissions,
  type Capability,
  type SimpleEffect,
  type SimplePermissions,
} from "./permissionModel";
import { usePermissionsPanel, type PermissionsPanelModel } from "./usePermissionsPanel";

type Target = { kind: "project" } | { kind: "agent"; agentId: string; name: string };
type TabId = "system" | "mcpTools";

const TABS: { id: TabId; label: string }[] = [
  { id: "system", label: "Système" },
  { id: "mcpTools", label: "Tools MCP Kavo" },
];

const PROJECT: Target = { kind: "project" };

const FALLBACK_LABELS = { ask: "Ask", allow: "Allow", deny: "Deny" } as const;

export function PermissionsPanel({ projectId }: { projectId: string }) {
  const model = usePermissionsPanel(projectId);
  // A target belongs to the project it was chosen in: another project starts from its defaults.
  const [chosen, setChosen] = useState<{ projectId: string; target: Target }>({ projectId, target: PROJECT });
  const target = chosen.projectId === projectId ? chosen.target : PROJECT;
  const setTarget = (next: Target) => setChosen({ projectId, target: next });
  const [tab, setTab] = useState<TabId>("system");
  const tabRefs = useRef<Record<TabId, HTMLButtonElement | null>>({ system: null, mcpTools: null });

  const onTabKey = (event: KeyboardEvent) => {
    if (event.key !== "ArrowRight" && event.key !== "ArrowLeft") return;
    event.preventDefault();
    const at = TABS.findIndex((t) => t.id === tab);
    const next = TABS[(at + (event.key === "ArrowRight" ? 1 : TABS.length - 1)) % TABS.length]!.id;
    setTab(next);
    tabRefs.current[next]?.focus();
  };

  const projectDefaults = model.document?.projectDefaults ?? null;
  const row = target.kind === "agent" ? model.rows.find((r) => r.agent.id === target.agentId) : undefined;

  return (
    <Panel
      title="Permissions"
      actions={
        <Button variant="ghost" size="sm" disabled={model.busy} onClick={() => void model.refresh()}>
          Refresh
        </Button>
      }
    >
      <div role="tablist" aria-label="Permissions" className="mb-2 flex gap-1" onKeyDown={onTabKey}>
        {TABS.map((t) => (
          <button
            key={t.id}
            ref={(el) => {
              tabRefs.current[t.id] = el;
            }}
            type="button"
            role="tab"
            id={`permissions-tab-${t.id}`}
            aria-controls={`permissions-tabpanel-${t.id}`}
            aria-selected={tab === t.id}
            tabIndex={tab === t.id ? 0 : -1}
            onClick={() => setTab(t.id)}
            className={cx("h-8 rounded-md border px-3 text-sm", tab === t.id ? "border-border-strong bg-raised font-bold" : "border-transparent text-muted")}
          >
            {t.label}
          </button>
        ))}
      </div>
      {model.error && (
        <p role="alert" className="mb-2 rounded border border-danger bg-danger/10 px-2 py-1 text-sm text-danger">
          {model.error}
        </p>
      )}
      <div role="tabpanel" id="permissions-tabpanel-system" aria-labelledby="permissions-tab-system" hidden={tab !== "system"}>
        <PermissionTargetCard
          title="Project defaults"
          subtitle={projectDefaults ? "Configured" : "Native CLI behavior"}
          set={projectDefaults}
          pressed={target.kind === "project"}
          onSelect={() => setTarget({ kind: "project" })}
        />
        <h3 className="mt-3 flex items-center gap-2 text-sm font-semibold">
          Agents {model.busy && <Spinner size={12} />}
        </h3>
        {model.rows.length === 0 ? (
          <p className="text-sm text-muted">No agents yet.</p>
        ) : (
          <div className="mt-1 flex flex-col gap-1">
            {model.rows.map((r) => (
              <PermissionTargetCard
                key={r.agent.id}
                title={r.agent.name}
                subtitle={r.override ? "Override" : "Inherited"}
                set={r.override}
                pressed={target.kind === "agent" && target.agentId === r.agent.id}
                onSelect={() => setTarget({ kind: "agent", agentId: r.agent.id, name: r.agent.name })}
              />
            ))}
          </div>
        )}
        <PermissionSetEditor
          // An unsaved edit stays with its project and target.
          key={`${projectId}:${target.kind === "project" ? "project" : target.agentId}`}
          title={target.kind === "project" ? "Project defaults" : `Override — ${target.name}`}
          source={target.kind === "project" ? projectDefaults : (row?.override ?? projectDefaults)}
          own={target.kind === "project" ? projectDefaults : (row?.override ?? null)}
          busy={model.busy}
          onSave={(set) => (target.kind === "project" ? model.saveProjectDefaults(set) : model.saveAgentOverride(target.agentId, set))}
          onClear={() => (target.kind === "project" ? model.clearProjectDefaults() : model.clearAgentOverride(target.agentId))}
        />
        <NetworkCard model={model} projectId={projectId} target={target} />
      </div>
      <div role="tabpanel" id="permissions-tabpanel-mcpTools" aria-labelledby="permissions-tab-mcpTools" hidden={tab !== "mcpTools"}>
        {tab === "mcpTools" && <McpToolPermissionsView projectId={projectId} agents={model.agents} />}
      </div>
    </Panel>
  );
}

function NetworkCard({ model, projectId, target }: { model: PermissionsPanelModel; projectId: string; target: Target }) {
  const projectDefault = model.systemDocument?.projectDefault ?? null;
  if (target.kind === "project")
    return (
      <NetworkPermissionCard
        key={`${projectId}:network-project`}
        title="Réseau — defaults projet"
        source={projectDefault}
        inherited={null}
        resolved={model.rows[0]?.resolvedSystem ?? null}
        busy={model.busy}
        onSave={(set) => void model.saveProjectSystem(set)}
      />
    );
  const row = model.rows.find((r) => r.agent.id === target.agentId);
  const own = row?.systemOverride ?? null;
  return (
    <NetworkPermissionCard
      key={`${projectId}:network-${target.agentId}`}
      title={`Réseau — ${target.name}`}
      source={own}
      inherited={own ? null : projectDefault}
      resolved={row?.resolvedSystem ?? null}
      busy={model.busy}
      onSave={(set) => void model.saveAgentSystem(target.agentId, set)}
    />
  );
}

function PermissionTargetCard({
  title,
  subtitle,
  set,
  pressed,
  onSelect,
}: {
  title: string;
  subtitle: string;
  set: PermissionSet | null;
  pressed: boolean;
  onSelect: () => void;
}) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      onClick={onSelect}
      className={cx("flex w-full items-center gap-2 rounded border px-2 py-1 text-left", pressed ? "border-primary bg-raised" : "border-border")}
    >
      <span className="flex-1">
        <span className="block text-sm">{title}</span>
        <span className="block text-xs text-muted">{subtitle}</span>
      </span>
      {isAdvancedPermissionSet(set) && <span className="rounded bg-warning/20 px-1 text-xs text-warning">Custom</span>}
      {set && <span className="rounded bg-raised px-1 text-xs">{FALLBACK_LABELS[set.fallback]}</span>}
    </button>
  );
}

const ROWS: { capability: Capability; label: string }[] = [
  { capability: "read", label: "Read" },
  { capability: "write", label: "Write" },
  { capability: "delete", label: "Delete" },
  { capability: "executeBash", label: "Bash" },
];

function PermissionSetEditor({
  title,
  source,
  own,
  busy,
  onSave,
  onClear,
}: {
  title: string;
  /** The set the editor starts from: the target's own, else what it inherits. */
  source: PermissionSet | null;
  /** The target's own set; only that one may be cleared or marks the editor advanced. */
  own: PermissionSet | null;
  busy: boolean;
  onSave: (set: PermissionSet) => Promise<void>;
  onClear: () => Promise<void>;
}) {
  const initial = toSimplePermissions(source);
  const [edited, setEdited] = useState<SimplePermissions>(initial);
  const shown = useRef(initial);
  // The edit follows a new initial value only while the user has not changed it.
  if (!sameValue(shown.current, initial)) {
    if (sameValue(edited, shown.current)) setEdited(initial);
    shown.current = initial;
  }
  const dirty = !sameValue(edited, initial);
  const set = (capability: Capability, value: SimpleEffect) => setEdited((e) => ({ ...e, [capability]: value }));

  return (
    <section className="mt-3 rounded-lg border border-border p-3" aria-label={title}>
      <header className="flex items-center gap-2">
        <h3 className="text-sm font-semibold">{title}</h3>
        <span className="text-xs text-muted">{source ? `${source.rules.length} rules` : "Not configured"}</span>
        {isAdvancedPermissionSet(own) && <span className="rounded bg-warning/20 px-1 text-xs text-warning">Advanced</span>}
      </header>
      <label className="mt-2 flex items-center gap-2 text-sm">
        Fallback
        <select
          aria-label={`${title} fallback`}
          value={edited.fallback}
          onChange={(e) => setEdited((v) => ({ ...v, fallback: e.target.value as SimplePermissions["fallback"] }))}
          className="rounded border border-border bg-raised px-2 py-1"
        >
          <option value="ask">Ask</option>
          <option value="allow">Allow</option>
          <option value="deny">Deny</option>
        </select>
      </label>
      {ROWS.map(({ capability, label }) => (
        <div key={capability} className="mt-1 flex items-center gap-2 text-sm">
          <span className="w-14">{label}</span>
          <EffectToggle label={label} value={edited[capability]} onChange={(v) => set(capability, v)} />
        </div>
      ))}
      <div className="mt-2 flex justify-end gap-2">
        <Button size="sm" disabled={busy || !own} onClick={() => void onClear()}>
          Clear
        </Button>
        <Button
          size="sm"
          variant="primary"
          disabled={busy || !dirty}
          loading={busy && dirty}
          onClick={() => void onSave(applySimpleEdit(source, initial, edited))}
        >
          Save
        </Button>
      </div>
    </section>
  );
}

const EFFECT_STYLE: Record<SimpleEffect, string> = {
  none: "bg-raised text-content",
  allow: "bg-success text-white",
  deny: "bg-danger text-white",
};

function EffectToggle({ label, value, onChange }: { label: string; value: SimpleEffect; onChange: (v: SimpleEffect) => void }) {
  return (
    <div role="group" aria-label={`${label} permission`} className="flex gap-1">
      {(["none", "allow", "deny"] as const).map((v) => (
        <button
          key={v}
          type="button"
          aria-pressed={value === v}
          onClick={() => onChange(v)}
          className={cx("rounded border border-border px-2 text-xs", value === v ? EFFECT_STYLE[v] : "text-muted")}
        >
          {v === "none" ? "None" : v === "allow" ? "Allow" : "Deny"}
        </button>
      ))}
    </div>
  );
}
