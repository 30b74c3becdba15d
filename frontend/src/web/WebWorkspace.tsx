// The paired browser's workspace: one column with a panel chooser, the
// project list and one panel of the open project at a time.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { ProjectDto } from "../gateways/records";
import { PanelRouter } from "../shell/PanelRouter";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { SelectionSheet } from "../widgets/SelectionSheet";
import { Spinner } from "../widgets/Spinner";
import { useConnectionState } from "./connection";
import { WebLiveStateView } from "./WebLiveStateView";
import { WebProjectList } from "./WebProjectList";
import { WebSprintsView } from "./WebSprintsView";
import { WebTicketsView } from "./tickets/WebTicketsView";

export type WebPanel =
  | "context"
  | "work"
  | "tickets"
  | "sprints"
  | "agents"
  | "templates"
  | "skills"
  | "permissions"
  | "memory"
  | "git"
  | "projects";

export const WEB_PANELS: readonly { panel: WebPanel; label: string }[] = [
  { panel: "context", label: "Contexte projet" },
  { panel: "work", label: "Travail" },
  { panel: "tickets", label: "Tickets" },
  { panel: "sprints", label: "Sprints" },
  { panel: "agents", label: "Agents" },
  { panel: "templates", label: "Templates" },
  { panel: "skills", label: "Skills" },
  { panel: "permissions", label: "Permissions" },
  { panel: "memory", label: "Mémoire" },
  { panel: "git", label: "Git" },
  { panel: "projects", label: "Projets" },
];

export const NEEDS_PROJECT = "Ouvrir un projet pour utiliser ce panneau.";

export function ReconnectBanner() {
  if (useConnectionState() !== "reconnecting") return null;
  return (
    <div role="status" data-testid="web-reconnect-banner" className="flex items-center gap-2 rounded-md bg-warning/15 px-3 py-2 text-sm text-warning">
      <Spinner size={14} />
      Connexion perdue — reconnexion en cours…
    </div>
  );
}

export function WebWorkspace() {
  const { project } = useGateways();
  const [projects, setProjects] = useState<ProjectDto[] | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const [panel, setPanel] = useState<WebPanel>("projects");
  const [focusSprintId, setFocusSprintId] = useState<string | null>(null);
  const [chooserOpen, setChooserOpen] = useState(false);

  const load = useCallback(async () => {
    setError(null);
    try {
      setProjects(await project.listProjects());
    } catch (failure) {
      setError(errorMessage(failure));
    }
  }, [project]);

  useEffect(() => {
    void load();
  }, [load]);

  const open = async (projectId: string) => {
    setError(null);
    setOpenId(null);
    try {
      await project.openProject(projectId);
      setOpenId(projectId);
      setPanel("work");
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const create = async (name: string, root: string): Promise<ProjectDto> => {
    setError(null);
    try {
      const created = await project.createProject(name, root);
      await load();
      return created;
    } catch (failure) {
      setError(errorMessage(failure));
      throw failure;
    }
  };

  const label = WEB_PANELS.find((p) => p.panel === panel)!.label;
  const root = projects?.find((p) => p.id === openId)?.root ?? null;

  let content: ReactNode;
  if (panel === "projects")
    content = <WebProjectList projects={projects} openProjectId={openId} onOpen={(id) => void open(id)} onCreate={create} onRefresh={() => void load()} />;
  else if (!openId) content = <p className="text-sm text-muted">{NEEDS_PROJECT}</p>;
  else if (panel === "work") content = <WebLiveStateView projectId={openId} projectRoot={root} />;
  else if (panel === "tickets")
    content = <WebTicketsView key={`${openId}:${focusSprintId ?? ""}`} projectId={openId} focusSprintId={focusSprintId} />;
  else if (panel === "sprints")
    content = (
      <WebSprintsView
        projectId={openId}
        onShowTickets={(sprintId) => {
          setFocusSprintId(sprintId);
          setPanel("tickets");
        }}
      />
    );
  else content = <PanelRouter panel={panel} projectId={openId} projectRoot={root ?? ""} />;

  return (
    <div
      data-testid="web-workspace"
      className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto px-[max(0.75rem,env(safe-area-inset-left))] pt-3 pb-[max(0.75rem,env(safe-area-inset-bottom))]"
    >
      <ReconnectBanner />
      <div>
        <Button variant="ghost" onClick={() => setChooserOpen(true)}>
          {`Panneaux : ${label}`}
        </Button>
      </div>
      {error && (
        <Panel className="border-danger">
          <p role="alert" className="text-sm text-danger">
            {error}
          </p>
        </Panel>
      )}
      {content}
      {chooserOpen && (
        <SelectionSheet
          title="Panneaux"
          note={openId ? undefined : NEEDS_PROJECT}
          onClose={() => setChooserOpen(false)}
          entries={WEB_PANELS.map(({ panel: p, label: l }) => {
            const locked = p !== "projects" && !openId;
            return {
              id: p,
              label: l,
              active: p === panel,
              disabled: locked,
              ...(locked ? { hint: NEEDS_PROJECT } : {}),
              onSelect: () => {
                setPanel(p);
                setChooserOpen(false);
              },
            };
          })}
        />
      )}
    </div>
  );
}
