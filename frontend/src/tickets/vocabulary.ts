// The ticket vocabulary every ticket view shares: values in their display
// order, with desktop and remote labels and one badge colour each.
import type { TicketLinkKind, TicketPriority, TicketStatus } from "../gateways/records";

export type SortField = "number" | "priority" | "status" | "title";
export type SortDirection = "asc" | "desc";
export interface TicketSort {
  field: SortField;
  direction: SortDirection;
}

interface Entry<T> {
  value: T;
  label: string;
  remoteLabel: string;
  badge: string;
}

export const STATUSES: readonly Entry<TicketStatus>[] = [
  { value: "open", label: "Open", remoteLabel: "Ouvert", badge: "bg-raised text-muted" },
  { value: "inProgress", label: "In progress", remoteLabel: "En cours", badge: "bg-warning/15 text-warning" },
  { value: "QA", label: "QA", remoteLabel: "QA", badge: "bg-primary/15 text-primary" },
  { value: "closed", label: "Closed", remoteLabel: "Fermé", badge: "bg-success/15 text-success" },
];

export const PRIORITIES: readonly Entry<TicketPriority>[] = [
  { value: "low", label: "Low", remoteLabel: "Faible", badge: "bg-raised text-muted" },
  { value: "medium", label: "Medium", remoteLabel: "Moyenne", badge: "bg-primary/10 text-primary" },
  { value: "high", label: "High", remoteLabel: "Haute", badge: "bg-warning/15 text-warning" },
  { value: "critical", label: "Critical", remoteLabel: "Critique", badge: "bg-danger/15 text-danger" },
];

export const LINK_KINDS: readonly { value: TicketLinkKind; label: string; remoteLabel: string }[] = [
  { value: "relatesTo", label: "relates to", remoteLabel: "en relation avec" },
  { value: "blocks", label: "blocks", remoteLabel: "bloque" },
  { value: "blockedBy", label: "blocked by", remoteLabel: "bloqué par" },
  { value: "duplicates", label: "duplicates", remoteLabel: "duplique" },
  { value: "dependsOn", label: "depends on", remoteLabel: "dépend de" },
];

export const SORT_FIELDS: readonly { value: SortField; label: string }[] = [
  { value: "number", label: "Numéro" },
  { value: "priority", label: "Priorité" },
  { value: "status", label: "Statut" },
  { value: "title", label: "Titre" },
];

export const statusEntry = (s: TicketStatus) => STATUSES.find((e) => e.value === s) ?? STATUSES[0]!;
export const priorityEntry = (p: TicketPriority) => PRIORITIES.find((e) => e.value === p) ?? PRIORITIES[0]!;
export const linkKindLabel = (k: TicketLinkKind) => LINK_KINDS.find((e) => e.value === k)?.label ?? k;

export const isStatus = (v: unknown): v is TicketStatus => STATUSES.some((e) => e.value === v);
export const isPriority = (v: unknown): v is TicketPriority => PRIORITIES.some((e) => e.value === v);
export const isSortField = (v: unknown): v is SortField => SORT_FIELDS.some((e) => e.value === v);
