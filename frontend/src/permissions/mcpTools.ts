// The MCP tool vocabulary the tab shows: groups by purpose, French labels, and
// the status of each tool for a target.
import type { McpToolPermissionsDto } from "../gateways/records";

export interface McpToolGroupDef {
  id: string;
  label: string;
  tools: string[];
}

export const MCP_TOOL_GROUPS: readonly McpToolGroupDef[] = [
  {
    id: "readProject",
    label: "Lecture projet",
    tools: ["kavo_list_agents", "kavo_context_read", "kavo_memory_read", "kavo_skill_read", "kavo_workstate_read"],
  },
  { id: "readTickets", label: "Lecture tickets", tools: ["kavo_ticket_read", "kavo_ticket_list", "kavo_ticket_read_carnet", "kavo_sprint_list"] },
  { id: "delegation", label: "Délégation agents", tools: ["kavo_ask_agent", "kavo_launch_agent", "kavo_stop_agent"] },
  { id: "contextMemory", label: "Contexte et mémoire", tools: ["kavo_update_context", "kavo_context_propose", "kavo_memory_write"] },
  {
    id: "tickets",
    label: "Tickets",
    tools: [
      "kavo_ticket_create",
      "kavo_ticket_update",
      "kavo_ticket_update_status",
      "kavo_ticket_update_priority",
      "kavo_ticket_update_carnet",
      "kavo_ticket_link",
      "kavo_ticket_unlink",
    ],
  },
  { id: "work", label: "Travail et exécution", tools: ["kavo_run_in_background", "kavo_workstate_set"] },
  { id: "skills", label: "Skills", tools: ["kavo_create_skill"] },
];

export const UNKNOWN_GROUP_LABEL = "Tools inconnus";

export const MCP_TOOL_LABELS: Record<string, string> = {
  kavo_list_agents: "Lister les agents",
  kavo_context_read: "Lire le contexte d'un agent",
  kavo_memory_read: "Lire la mémoire projet",
  kavo_skill_read: "Lire un skill",
  kavo_workstate_read: "Lire l'état de travail",
  kavo_ticket_read: "Lire un ticket",
  kavo_ticket_list: "Lister les tickets",
  kavo_ticket_read_carnet: "Lire le carnet d'un ticket",
  kavo_sprint_list: "Lister les sprints",
  kavo_ask_agent: "Déléguer à un agent",
  kavo_launch_agent: "Lancer un agent",
  kavo_stop_agent: "Arrêter un agent",
  kavo_update_context: "Modifier le contexte d'un agent",
  kavo_context_propose: "Proposer un contexte",
  kavo_memory_write: "Écrire la mémoire projet",
  kavo_workstate_set: "Écrire l'état de travail",
  kavo_create_skill: "Créer un skill",
  kavo_ticket_create: "Créer un ticket",
  kavo_ticket_update: "Modifier un ticket",
  kavo_ticket_update_status: "Modifier le statut d'un ticket",
  kavo_ticket_update_priority: "Modifier la priorité d'un ticket",
  kavo_ticket_update_carnet: "Modifier le carnet d'un ticket",
  kavo_ticket_link: "Lier des tickets",
  kavo_ticket_unlink: "Délier des tickets",
  kavo_run_in_background: "Exécuter une commande en arrière-plan",
};

export const toolLabel = (tool: string) => MCP_TOOL_LABELS[tool] ?? tool;

export type ToolStatus = "allowed" | "denied" | "inherited" | "added" | "removed" | "unknown";

export const STATUS_LABELS: Record<ToolStatus, string> = {
  allowed: "Autorisé",
  denied: "Refusé",
  inherited: "Hérité",
  added: "Ajouté",
  removed: "Retiré",
  unknown: "Inconnu",
};

export type TargetKind = "project" | "agent";

export interface EditorView {
  editable: boolean;
  displayed: string[];
  dirty: boolean;
  unknownTools: string[];
  summary: string;
  status(tool: string): ToolStatus;
}

export const sameSet = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x) => b.includes(x)) && b.every((x) => a.includes(x));

/** The derived state of one editor. */
export function editorView(
  catalogue: McpToolPermissionsDto["catalogue"],
  kind: TargetKind,
  overrideActive: boolean,
  baseline: readonly string[],
  edited: readonly string[],
  saved: readonly string[],
): EditorView {
  const editable = kind === "project" || overrideActive;
  const displayed = [...(editable ? edited : baseline)];
  const known = new Set([...catalogue.readOnlyTools, ...catalogue.writeActionTools]);
  const unknownTools: string[] = [];
  for (const t of [...displayed, ...baseline]) if (!known.has(t) && !unknownTools.includes(t)) unknownTools.push(t);
  const r = catalogue.readOnlyTools.filter((t) => displayed.includes(t)).length;
  const w = catalogue.writeActionTools.filter((t) => displayed.includes(t)).length;
  return {
    editable,
    displayed,
    dirty: editable && !sameSet(edited, saved),
    unknownTools,
    summary: `${r} lecture autorisés · ${w} écriture autorisé${w > 1 ? "s" : ""}`,
    status(tool) {
      if (!known.has(tool)) return "unknown";
      if (kind === "agent" && !editable) return "inherited";
      const inList = displayed.includes(tool);
      if (kind === "agent") {
        const inBase = baseline.includes(tool);
        if (inList && !inBase) return "added";
        if (!inList && inBase) return "removed";
      }
      return inList ? "allowed" : "denied";
    },
  };
}

/** Whether a project default grants a write tool that the saved list did not. */
export const grantsNewWriteTool = (catalogue: McpToolPermissionsDto["catalogue"], edited: readonly string[], saved: readonly string[]) =>
  edited.some((t) => catalogue.writeActionTools.includes(t) && !saved.includes(t));
