// Ticket filters as views hold them, read back from the preferences store
// whatever was stored there, and written in the short forms the store keeps.
import type { UiPreferencesGateway } from "../gateways/gateways";
import type { TicketPriority, TicketQuery, TicketStatus } from "../gateways/records";
import { isPriority, isSortField, isStatus, type TicketSort } from "./vocabulary";

export interface TicketFilters {
  text?: string;
  statuses?: TicketStatus[];
  priorities?: TicketPriority[];
  assignedAgentId?: string;
  sort?: TicketSort;
  limit?: number;
}

export const listFiltersKey = (projectId: string) => `tickets:listFilters:${projectId}`;
export const pickerFiltersKey = (projectId: string) => `tickets:pickerFilters:${projectId}`;

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype;

function validList<T>(raw: unknown, valid: (v: unknown) => v is T): T[] | undefined {
  if (!Array.isArray(raw)) return undefined;
  const out: T[] = [];
  for (const v of raw) if (valid(v) && !out.includes(v)) out.push(v);
  return out.length > 0 ? out : undefined;
}

/** Whatever was stored, the filters it still makes sense to apply. */
export function readStoredTicketFilters(raw: unknown, validAgentIds?: ReadonlySet<string>): TicketFilters {
  if (!isPlainObject(raw)) return {};
  const out: TicketFilters = {};
  if (typeof raw.text === "string" && raw.text !== "") out.text = raw.text;
  const statuses = validList(raw.statuses, isStatus);
  if (statuses) out.statuses = statuses;
  const priorities = validList(raw.priorities, isPriority);
  if (priorities) out.priorities = priorities;
  const agent = raw.assignedAgentId;
  if (typeof agent === "string" && agent !== "" && (!validAgentIds || validAgentIds.has(agent))) out.assignedAgentId = agent;
  const sort = raw.sort;
  if (isPlainObject(sort) && isSortField(sort.field) && (sort.direction === "asc" || sort.direction === "desc"))
    out.sort = { field: sort.field, direction: sort.direction };
  if (typeof raw.limit === "number" && Number.isInteger(raw.limit) && raw.limit > 0) out.limit = raw.limit;
  return out;
}

/** The tickets panel's stored form; null when nothing is left to keep. */
export function listForm(f: TicketFilters): TicketFilters | null {
  const out: TicketFilters = {};
  if (f.text) out.text = f.text;
  if (f.statuses?.length) out.statuses = f.statuses;
  if (f.priorities?.length) out.priorities = f.priorities;
  if (f.assignedAgentId) out.assignedAgentId = f.assignedAgentId;
  if (f.sort) out.sort = f.sort;
  if (typeof f.limit === "number") out.limit = f.limit;
  return Object.keys(out).length > 0 ? out : null;
}

/** The picker's stored form: text, facets and sort only. */
export function pickerForm(f: TicketFilters): TicketFilters | null {
  const { assignedAgentId: _a, limit: _l, ...rest } = f;
  return listForm(rest);
}

export function storeForm(prefs: UiPreferencesGateway, key: string, form: TicketFilters | null): void {
  if (form) prefs.write(key, form);
  else prefs.remove(key);
}

/** Appends a value that is absent, removes one that is present; an emptied list is gone. */
export function toggleValue<T>(list: readonly T[] | undefined, value: T): T[] | undefined {
  const current = list ?? [];
  const next = current.includes(value) ? current.filter((v) => v !== value) : [...current, value];
  return next.length > 0 ? next : undefined;
}

/** Filters with one member set, or removed when `value` is undefined. */
export function withMember<K extends keyof TicketFilters>(f: TicketFilters, key: K, value: TicketFilters[K] | undefined): TicketFilters {
  const next = { ...f };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next;
}

/** The `ticket_list` arguments of the tickets panel for one page. */
export function listArgs(f: TicketFilters, page?: { limit?: number; cursor?: string }): TicketQuery {
  const q: TicketQuery = { statuses: f.statuses ?? [], priorities: f.priorities ?? [] };
  if (f.text) q.text = f.text;
  if (f.assignedAgentId) q.assignedAgentId = f.assignedAgentId;
  if (f.sort) q.sort = f.sort;
  if (page?.limit !== undefined) q.limit = page.limit;
  if (page?.cursor !== undefined) q.cursor = page.cursor;
  return q;
}
