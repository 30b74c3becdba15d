import { AgentsPanel } from "../agentspanel/AgentsPanel";
import type { DetachablePanel } from "../gateways/records";
import { WorkPanelBoundary } from "../work/WorkPanel";
import { TicketsPanelHost } from "../tickets/TicketsPanel";
import { Placeholder } from "./Placeholder";
import { ProjectContextPanel } from "./ProjectContextPanel";

export function PanelRouter({
  panel,
  projectId,
  projectRoot,
  onOpenConversation,
}: {
  panel: DetachablePanel;
  projectId: string;
  projectRoot: string;
  onOpenConversation?: (conversationId: string) => void;
}) {
  switch (panel) {
    case "context":
      return <ProjectContextPanel projectId={projectId} />;
    case "work":
      return <WorkPanelBoundary projectId={projectId} onOpenConversation={onOpenConversation} />;
    case "agents":
      return <AgentsPanel projectId={projectId} projectRoot={projectRoot} />;
    case "tickets":
      return <TicketsPanelHost projectId={projectId} />;
    case "templates":
      return <Placeholder view="Templates panel" />;
    case "skills":
      return <Placeholder view="Skills panel" />;
    case "permissions":
      return <Placeholder view="Permissions panel" />;
    case "memory":
      return (
        <div className="flex flex-col gap-3">
          <Placeholder view="Memory panel" />
          <Placeholder view="Embedder panel" />
        </div>
      );
    case "git":
      return <Placeholder view="Git panel" />;
  }
}
