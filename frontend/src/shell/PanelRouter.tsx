import { AgentsPanel } from "../agentspanel/AgentsPanel";
import type { DetachablePanel } from "../gateways/records";
import { GitPanel } from "../git/GitPanel";
import { MemoryColumn } from "../memory/MemoryPanel";
import { PermissionsPanel } from "../permissions/PermissionsPanel";
import { SkillsPanel } from "../skills/SkillsPanel";
import { TemplatesPanel } from "../templates/TemplatesPanel";
import { WorkPanelBoundary } from "../work/WorkPanel";
import { TicketsPanelHost } from "../tickets/TicketsPanel";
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
      return <TemplatesPanel projectId={projectId} />;
    case "skills":
      return <SkillsPanel projectId={projectId} />;
    case "permissions":
      return <PermissionsPanel projectId={projectId} />;
    case "memory":
      return <MemoryColumn projectId={projectId} />;
    case "git":
      return <GitPanel projectId={projectId} />;
  }
}
