import { useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import type { DetachablePanel, FocusedProject } from "../gateways/records";
import { hold } from "../gateways/subscription";
import { panelTitle } from "../shell/panels";
import { PanelRouter } from "../shell/PanelRouter";
import { Panel } from "../widgets/Panel";

export function ViewWindowRoot({ panel }: { panel: DetachablePanel }) {
  const { focusedProject } = useGateways();
  const [project, setProject] = useState<FocusedProject | null | undefined>(undefined);

  useEffect(() => {
    let cancelled = false;
    focusedProject.getFocusedProject().then(
      (p) => !cancelled && setProject(p ?? null),
      () => !cancelled && setProject(null),
    );
    const release = hold(focusedProject.onFocusedProjectChanged((p) => !cancelled && setProject(p ?? null)));
    return () => {
      cancelled = true;
      release();
    };
  }, [focusedProject]);

  return (
    <div data-testid="view-window-root" className="flex h-full flex-col bg-canvas">
      <header className="flex min-w-0 items-center gap-2 border-b border-border px-3 py-1.5 whitespace-nowrap">
        <h1 className="shrink-0 text-sm font-semibold">{panelTitle(panel)}</h1>
        {project && <span className="min-w-0 truncate text-sm text-muted">{`· ${project.name}`}</span>}
      </header>
      <main className="min-h-0 flex-1 overflow-auto p-2">
        {project ? (
          <PanelRouter panel={panel} projectId={project.id} projectRoot={project.root} />
        ) : (
          <Panel>
            <p className="text-sm">Ouvrez un projet dans la fenêtre principale pour afficher ce panneau.</p>
          </Panel>
        )}
      </main>
    </div>
  );
}
