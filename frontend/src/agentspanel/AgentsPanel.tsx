import { useEffect, useRef, useState } from "react";
import { LaunchStatusChip, NetworkChip, SessionLimitChip } from "../agentstatus/chips";
import { statusFor, useAgents, useTemplateDrift } from "../agentstatus/useAgents";
import { useGateways } from "../gateways/DIProvider";
import type { ResolvedSystemPermissionsDto, SkillDto, TemplateDto } from "../gateways/records";
import { sessionEndedText } from "../gateways/sessionEnded";
import { newLayoutId } from "../layout/layoutTree";
import { TerminalView } from "../terminal/TerminalView";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { TextInput } from "../widgets/TextInput";
import { AnnouncementsPreview } from "../workstate/AnnouncementsPreview";

export function AgentsPanel({ projectId, projectRoot = "" }: { projectId: string; projectRoot?: string }) {
  const gateways = useGateways();
  const model = useAgents(projectId);
  const drift = useTemplateDrift(projectId);
  const [form, setForm] = useState({ name: "", profileId: "", templateId: "" });
  const [templates, setTemplates] = useState<TemplateDto[]>([]);
  const [skills, setSkills] = useState<SkillDto[]>([]);
  const [skillChoice, setSkillChoice] = useState("");
  const [contextText, setContextText] = useState("");
  const [network, setNetwork] = useState<Record<string, ResolvedSystemPermissionsDto>>({});
  const [terminalAgent, setTerminalAgent] = useState<string | null>(null);
  // The launched agent's terminal comes first in the panel, where what
  // grows below it (the agent's status) cannot push it past the panel's
  // edge; a panel scrolled down is brought back to it.
  const miniTerminal = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (terminalAgent) miniTerminal.current?.scrollIntoView?.({ block: "nearest" });
  }, [terminalAgent]);
  const cellIds = useRef(new Map<string, string>());
  const [sessions, setSessions] = useState<Record<string, string>>({});
  const [pendingChange, setPendingChange] = useState<{ agentId: string; profileId: string } | null>(null);
  const networkRequest = useRef(0);

  useEffect(() => {
    gateways.template.listTemplates().then(setTemplates, () => {});
    Promise.all([gateways.skill.listSkills(projectId, "project"), gateways.skill.listSkills(projectId, "global")]).then(
      ([project, global]) => setSkills([...project, ...global]),
      () => {},
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const mine = ++networkRequest.current;
    const permission = gateways.permission;
    if (!permission || model.agents.length === 0) {
      setNetwork({});
      return;
    }
    void Promise.allSettled(model.agents.map((a) => permission.resolveAgentSystemPermissions(projectId, a.id))).then((results) => {
      if (mine !== networkRequest.current) return;
      const map: Record<string, ResolvedSystemPermissionsDto> = {};
      results.forEach((r, i) => {
        if (r.status === "fulfilled") map[model.agents[i]!.id] = r.value;
      });
      setNetwork(map);
    });
  }, [model.agents, gateways.permission, projectId]);

  useEffect(() => setContextText(model.context), [model.context]);

  const create = async () => {
    const name = form.name.trim();
    if (form.templateId) {
      try {
        await gateways.template.createAgentFromTemplate(projectId, form.templateId, { name, synchronized: true });
        await model.refresh();
      } catch {
        return; // the form keeps what was typed
      }
    } else if (!(await model.createAgent(name, form.profileId.trim()))) return; // refused: shown in the alert, the form kept
    setForm({ name: "", profileId: "", templateId: "" });
  };

  const confirmChange = async () => {
    const change = pendingChange;
    setPendingChange(null);
    if (!change) return;
    const relaunched = await model.changeAgentProfile(change.agentId, change.profileId, 24, 80);
    if (relaunched && terminalAgent === change.agentId) setSessions((s) => ({ ...s, [change.agentId]: relaunched.sessionId }));
  };

  const selected = model.agents.find((a) => a.id === model.selectedAgentId) ?? null;
  const profileName = (id: string) => model.profiles.find((p) => p.id === id)?.name ?? id;

  return (
    <Panel title="Agents">
      {terminalAgent && (
        <div ref={miniTerminal} data-testid="agent-mini-terminal" className="mb-3 h-[24rem] max-h-[50vh] w-full min-w-0 overflow-hidden rounded border border-border">
          <TerminalView
            key={terminalAgent}
            cwd={projectRoot}
            open={(req, sink) => model.launchAgent(terminalAgent, { rows: req.rows, cols: req.cols, nodeId: cellIds.current.get(terminalAgent) }, sink)}
            reattach={(sid, sink) => gateways.agent.reattach(sid, sink)}
            sessionId={sessions[terminalAgent] ?? null}
            onSessionId={(sid) => setSessions((s) => ({ ...s, [terminalAgent]: sid }))}
            systemPermissions={network[terminalAgent] ?? null}
          />
        </div>
      )}
      {model.error && (
        <div role="alert" className="mb-2 rounded border border-danger/40 bg-danger/10 p-2 text-xs text-danger">
          {model.error}
        </div>
      )}
      <form
        className="mb-3 flex flex-col gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
      >
        <label className="text-xs text-muted">
          Name
          <TextInput aria-label="agent name" placeholder="My agent" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
        </label>
        <label className="text-xs text-muted">
          Template
          <select aria-label="agent template" disabled={model.busy} value={form.templateId} onChange={(e) => setForm({ ...form, templateId: e.target.value })} className="h-8 w-full rounded border border-border bg-raised text-sm">
            <option value="">(none / from scratch)</option>
            {templates.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </select>
        </label>
        {!form.templateId && (
          <div className="text-xs text-muted">
            Profile
            {model.profiles.length > 0 ? (
              <select aria-label="agent profile" value={form.profileId} onChange={(e) => setForm({ ...form, profileId: e.target.value })} className="h-8 w-full rounded border border-border bg-raised text-sm">
                <option value="">— select profile —</option>
                {model.profiles.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
            ) : (
              <>
                {" (no profiles configured — you can still enter an id)"}
                {/* The backend takes a profile's id, never an empty one. */}
                <TextInput aria-label="agent profile" placeholder="profile id" value={form.profileId} onChange={(e) => setForm({ ...form, profileId: e.target.value })} />
              </>
            )}
          </div>
        )}
        <Button type="submit" variant="primary" aria-label="create agent" loading={model.busy} disabled={!form.name.trim() || model.busy}>
          Create
        </Button>
      </form>

      {model.agents.length === 0 ? (
        <p className="text-sm text-muted">No agents yet.</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {model.agents.map((agent) => {
            const live = model.liveAgents.find((l) => l.agentId === agent.id);
            const source = model.delegationSourceByRequester[agent.id];
            const limit = model.limitByAgent[agent.id];
            const isSelected = agent.id === model.selectedAgentId;
            const known = model.profiles.some((p) => p.id === agent.profileId);
            return (
              <li key={agent.id} className={cx("rounded border border-border p-2", isSelected && "bg-raised")}>
                <button type="button" aria-pressed={isSelected} onClick={() => void model.selectAgent(agent.id)} className="flex w-full flex-col items-start text-left">
                  <span className="flex flex-wrap items-center gap-1 text-sm font-medium">
                    {agent.name}
                    {drift.driftByAgentId[agent.id] && (
                      <span aria-label="update available" className="rounded bg-primary/15 px-1 text-[11px] text-primary">
                        update available
                      </span>
                    )}
                    {source && (
                      <span
                        aria-label={`delegation source ${source}`}
                        title={source === "mcp" ? "Last delegation arrived via the MCP server" : "Last delegation arrived via .kavoi/requests"}
                        className="rounded bg-raised px-1 text-[11px]"
                      >
                        {source.toUpperCase()}
                      </span>
                    )}
                    {network[agent.id] && <NetworkChip state={network[agent.id]!} />}
                  </span>
                  <span className="text-xs text-muted">{profileName(agent.profileId)}</span>
                  {live && <span className="text-xs text-success">{`running in Kavo · ${live.sessionId || live.nodeId}`}</span>}
                  {!live && model.exitedByAgent[agent.id] !== undefined && (
                    <span aria-label={`session ended ${agent.name}`} className="text-xs text-muted">
                      {sessionEndedText(model.exitedByAgent[agent.id])}
                    </span>
                  )}
                </button>
                {limit && (
                  <SessionLimitChip
                    state={limit}
                    onCancelResume={() => void model.cancelResume(agent.id)}
                    onSetResumeAt={(at) => void model.setResumeAt(agent.id, at)}
                  />
                )}
                <LaunchStatusChip status={statusFor(agent, model.profiles, model.modelServerStatusByServer)} failure={model.launchFailureByAgent[agent.id]} />
                <AnnouncementsPreview requester={agent.id} />
                <div className="mt-1 flex flex-wrap items-center gap-1">
                  {model.profiles.length > 0 && (
                    <select
                      aria-label={`profile for ${agent.name}`}
                      disabled={model.busy}
                      value={agent.profileId}
                      onChange={(e) => {
                        if (e.target.value !== agent.profileId) setPendingChange({ agentId: agent.id, profileId: e.target.value });
                      }}
                      className="h-7 rounded border border-border bg-raised text-xs"
                    >
                      {model.profiles.map((p) => (
                        <option key={p.id} value={p.id}>
                          {p.name}
                        </option>
                      ))}
                      {!known && <option value={agent.profileId}>{agent.profileId}</option>}
                    </select>
                  )}
                  {drift.driftByAgentId[agent.id] && (
                    <Button size="sm" aria-label={`sync ${agent.name}`} disabled={model.busy || drift.driftBusy} onClick={() => void drift.syncAgent(agent.id, model.refresh)}>
                      Sync
                    </Button>
                  )}
                  {live || terminalAgent === agent.id ? (
                    <Button
                      size="sm"
                      variant="ghost"
                      className="text-danger"
                      aria-label={`stop ${agent.name}`}
                      onClick={() => {
                        void model.stopAgent(agent.id);
                        setTerminalAgent(null);
                      }}
                    >
                      Stop
                    </Button>
                  ) : (
                    <Button
                      size="sm"
                      aria-label={`launch ${agent.name}`}
                      disabled={model.busy || terminalAgent !== null}
                      onClick={() => {
                        if (!cellIds.current.has(agent.id)) cellIds.current.set(agent.id, newLayoutId());
                        setTerminalAgent(agent.id);
                      }}
                    >
                      Launch
                    </Button>
                  )}
                  <Button size="sm" variant="ghost" className="text-danger" aria-label={`delete ${agent.name}`} disabled={model.busy} onClick={() => void model.deleteAgent(agent.id)}>
                    Delete
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      )}

      {pendingChange && (
        <div className="fixed inset-0 flex items-center justify-center bg-black/55" style={{ zIndex: 50 }}>
          <div role="dialog" aria-modal="true" aria-label="Confirm profile change" className="max-w-sm rounded-lg border border-border bg-surface p-4">
            <h3 className="font-semibold">Changer le moteur IA</h3>
            <p className="mt-2 text-sm">Changer le moteur abandonne l'historique de conversation (le contexte et la mémoire sont conservés). Continuer ?</p>
            <div className="mt-3 flex justify-end gap-2">
              <Button aria-label="cancel profile change" onClick={() => setPendingChange(null)}>
                Annuler
              </Button>
              <Button variant="primary" aria-label="confirm profile change" loading={model.busy} onClick={() => void confirmChange()}>
                Continuer
              </Button>
            </div>
          </div>
        </div>
      )}

      {selected && (
        <div className="mt-3 flex flex-col gap-2">
          <h3 className="text-sm font-semibold">{`Skills — ${selected.name}`}</h3>
          {selected.skills.length === 0 ? (
            <p className="text-xs text-muted">No skills assigned.</p>
          ) : (
            <div className="flex flex-wrap gap-1">
              {selected.skills.map((s) => {
                const skillName = skills.find((k) => k.id === s.skillId)?.name ?? s.skillId;
                return (
                  <span key={s.skillId} className="flex items-center gap-1 rounded bg-raised px-1 text-xs">
                    {skillName}
                    <button
                      type="button"
                      aria-label={`unassign ${skillName}`}
                      disabled={model.busy}
                      onClick={() => void gateways.skill.unassignSkill(projectId, selected.id, s.skillId).then(model.refresh, () => {})}
                    >
                      ✕
                    </button>
                  </span>
                );
              })}
            </div>
          )}
          <div className="flex gap-1">
            <select aria-label="skill to assign" disabled={model.busy} value={skillChoice} onChange={(e) => setSkillChoice(e.target.value)} className="h-7 flex-1 rounded border border-border bg-raised text-xs">
              <option value="">— assign a skill —</option>
              {skills
                .filter((k) => !selected.skills.some((s) => s.skillId === k.id))
                .map((k) => (
                  <option key={`${k.scope}:${k.id}`} value={k.id}>{`${k.name} (${k.scope})`}</option>
                ))}
            </select>
            <Button
              size="sm"
              aria-label="assign skill"
              disabled={model.busy || !skillChoice}
              onClick={() => {
                const skill = skills.find((k) => k.id === skillChoice);
                if (!skill) return;
                void gateways.skill.assignSkill(projectId, selected.id, skill.id, skill.scope).then(() => {
                  setSkillChoice("");
                  return model.refresh();
                }, () => {});
              }}
            >
              Assign
            </Button>
          </div>
          <h3 className="text-sm font-semibold">
            {`Context — ${selected.name}`} <code className="text-xs text-muted">{selected.contextPath}</code>
          </h3>
          <textarea aria-label="agent context" rows={10} disabled={model.busy} value={contextText} onChange={(e) => setContextText(e.target.value)} className="w-full resize-y rounded border border-border bg-raised p-2 font-mono text-xs" />
          <div className="flex items-center justify-end gap-2">
            {model.busy && <Spinner size={14} />}
            <Button disabled={model.busy} onClick={() => void model.saveContext(contextText)}>
              Save
            </Button>
          </div>
        </div>
      )}
    </Panel>
  );
}
