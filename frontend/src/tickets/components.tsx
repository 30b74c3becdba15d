// Small pieces every ticket view is built from: badges, the reference chip,
// references in free text, and the filter bar.
import { memo, type ReactNode } from "react";
import type { TicketPriority, TicketStatus } from "../gateways/records";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { PRIORITIES, SORT_FIELDS, STATUSES, priorityEntry, statusEntry, type SortField, type TicketSort } from "./vocabulary";

const PILL = "inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium whitespace-nowrap";

export function StatusBadge({ status }: { status: TicketStatus }) {
  const e = statusEntry(status);
  return <span className={cx(PILL, e.badge)}>{e.label}</span>;
}

export function PriorityBadge({ priority }: { priority: TicketPriority }) {
  const e = priorityEntry(priority);
  return <span className={cx(PILL, e.badge)}>{e.label}</span>;
}

const CHIP = "rounded bg-raised px-1.5 py-0.5 font-mono text-xs";

export function TicketRefChip({ ticketRef, onOpen }: { ticketRef: string; onOpen?: (ref: string) => void }) {
  if (!onOpen) return <code className={CHIP}>{ticketRef}</code>;
  return (
    <button
      type="button"
      aria-label={`open ticket ${ticketRef}`}
      className={cx(CHIP, "hover:bg-primary/15 hover:text-primary")}
      onClick={() => onOpen(ticketRef)}
    >
      {ticketRef}
    </button>
  );
}

/** The text with every `#` followed by digits made a chip; the rest stays text, never markup. */
export function linkifyTicketRefs(text: string, onOpen: (ref: string) => void): ReactNode[] {
  const out: ReactNode[] = [];
  const pattern = /#\d+/g;
  let at = 0;
  for (const match of text.matchAll(pattern)) {
    const start = match.index;
    if (start > at) out.push(text.slice(at, start));
    out.push(<TicketRefChip key={`${start}-${match[0]}`} ticketRef={match[0]} onOpen={onOpen} />);
    at = start + match[0].length;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

export interface TicketFilterBarProps {
  text: string;
  onTextChange: (text: string) => void;
  statuses: readonly TicketStatus[];
  priorities: readonly TicketPriority[];
  onToggleStatus: (status: TicketStatus) => void;
  onTogglePriority: (priority: TicketPriority) => void;
  onClearFacets?: () => void;
  searchPlaceholder?: string;
  sort?: TicketSort;
  onSortChange?: (sort: TicketSort | undefined) => void;
}

// Memoized: a panel's list changes far more often than its filters.
export const TicketFilterBar = memo(function TicketFilterBar({
  text,
  onTextChange,
  statuses,
  priorities,
  onToggleStatus,
  onTogglePriority,
  onClearFacets,
  searchPlaceholder = "Search title/description…",
  sort,
  onSortChange,
}: TicketFilterBarProps) {
  return (
    <div className="flex flex-col gap-2">
      <input
        aria-label="search tickets"
        className="h-8 w-full rounded-md border border-border bg-raised px-2 text-sm outline-none focus:border-primary"
        placeholder={searchPlaceholder}
        value={text}
        onChange={(e) => onTextChange(e.target.value)}
      />
      <fieldset aria-label="filter by status" className="flex flex-wrap items-center gap-2">
        <legend className="float-left mr-1 text-xs text-muted">Statut</legend>
        {STATUSES.map((s) => (
          <label key={s.value} className="flex items-center gap-1">
            <input
              type="checkbox"
              aria-label={`filter status ${s.label}`}
              checked={statuses.includes(s.value)}
              onChange={() => onToggleStatus(s.value)}
            />
            <StatusBadge status={s.value} />
          </label>
        ))}
      </fieldset>
      <fieldset aria-label="filter by priority" className="flex flex-wrap items-center gap-2">
        <legend className="float-left mr-1 text-xs text-muted">Priorité</legend>
        {PRIORITIES.map((p) => (
          <label key={p.value} className="flex items-center gap-1">
            <input
              type="checkbox"
              aria-label={`filter priority ${p.label}`}
              checked={priorities.includes(p.value)}
              onChange={() => onTogglePriority(p.value)}
            />
            <PriorityBadge priority={p.value} />
          </label>
        ))}
      </fieldset>
      <div className="flex flex-wrap items-center gap-2">
        {onSortChange && (
          <div role="group" aria-label="sort tickets" className="flex items-center gap-2">
            <span className="text-xs text-muted">Trier par</span>
            <select
              aria-label="sort tickets by"
              className="h-7 rounded-md border border-border bg-raised px-1 text-xs"
              value={sort?.field ?? ""}
              onChange={(e) => {
                const field = e.target.value as SortField | "";
                onSortChange(field === "" ? undefined : { field, direction: sort?.direction ?? "asc" });
              }}
            >
              <option value="">Par défaut</option>
              {SORT_FIELDS.map((f) => (
                <option key={f.value} value={f.value}>
                  {f.label}
                </option>
              ))}
            </select>
            {sort && (
              <Button
                variant="ghost"
                size="sm"
                aria-label={`sort direction ${sort.direction === "asc" ? "ascending" : "descending"}`}
                onClick={() => onSortChange({ field: sort.field, direction: sort.direction === "asc" ? "desc" : "asc" })}
              >
                {sort.direction === "asc" ? "Croissant ↑" : "Décroissant ↓"}
              </Button>
            )}
          </div>
        )}
        {onClearFacets && (statuses.length > 0 || priorities.length > 0) && (
          <Button variant="ghost" size="sm" aria-label="clear filters" onClick={onClearFacets}>
            Effacer
          </Button>
        )}
      </div>
    </div>
  );
});
