// The desktop tickets panel: the project's tickets grouped by sprint, with
// filters, creation, moves between sprints, and the ticket detail it opens.
import { memo, startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FormEvent } from "react";
import type { SprintDto, TicketPriority, TicketSummaryDto } from "../gateways/records";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { WindowedRows } from "../widgets/WindowedRows";
import { PriorityBadge, StatusBadge, TicketFilterBar, TicketRefChip } from "./components";
import { withMember } from "./filters";
import { SprintPicker } from "./pickers";
import { SprintsManager } from "./SprintsManager";
import { TicketDetail } from "./TicketDetail";
import { groupBySprint, PAGE_STEP, useProjectAgentNames, useTicketsPanel } from "./useTicketsPanel";
import { PRIORITIES, type TicketSort } from "./vocabulary";

export function TicketsPanelHost({ projectId }: { projectId: string }) {
  const [opened, setOpened] = useState<{ projectId: string; ref: string } | null>(null);
  const ref = opened?.projectId === projectId ? opened.ref : null;
  const open = (r: string) => setOpened({ projectId, ref: r });
  return (
    <>
      <TicketsPanel projectId={projectId} onOpen={open} />
      {ref && (
        <TicketDetail key={`${projectId}\n${ref}`} projectId={projectId} ticketRef={ref} onClose={() => setOpened(null)} onOpenRef={open} />
      )}
    </>
  );
}

export function TicketsPanel({ projectId, onOpen }: { projectId: string; onOpen: (ref: string) => void }) {
  const vm = useTicketsPanel(projectId);
  const { agents, loaded, nameOf } = useProjectAgentNames(projectId);
  const [creating, setCreating] = useState(false);
  const [title, setTitle] = useState("");
  const [priority, setPriority] = useState<TicketPriority>("medium");
  const [sprint, setSprint] = useState<SprintDto | null>(null);
  const [choosingSprint, setChoosingSprint] = useState(false);
  const [managing, setManaging] = useState(false);
  const { query, setQuery } = vm;

  useEffect(() => {
    if (!loaded || !query.assignedAgentId) return;
    if (!agents.some((a) => a.id === query.assignedAgentId)) setQuery((q) => withMember(q, "assignedAgentId", undefined));
  }, [loaded, agents, query.assignedAgentId, setQuery]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const trimmed = title.trim();
    if (!trimmed) return;
    const created = await vm.create({ title: trimmed, priority });
    if (!created) return;
    if (sprint) await vm.assignSprint(created.ref, sprint.id);
    setTitle("");
    setPriority("medium");
    setSprint(null);
    setCreating(false);
    onOpen(created.ref);
  };

  const sections = useMemo(() => groupBySprint(vm.list?.items ?? [], vm.sprints), [vm.list, vm.sprints]);
  const items = vm.list?.items ?? [];
  const windowed = items.length > WINDOW_FROM;

  // A short list's first paint holds the rows a window shows; the others
  // mount just after that paint, in a transition that a scroll or a key may
  // cut in. The browser says when it has laid the body out for the paint,
  // so nothing here forces a layout of its own.
  const body = useRef<HTMLDivElement>(null);
  const [firstPaint, setFirstPaint] = useState(true);
  const hasRows = items.length > 0;
  useLayoutEffect(() => {
    if (!firstPaint || !hasRows) return;
    const el = body.current;
    // Nothing is laid out here (jsdom): every row at once.
    if (!el || typeof ResizeObserver === "undefined") {
      setFirstPaint(false);
      return;
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const laidOut = new ResizeObserver((entries) => {
      laidOut.disconnect();
      const box = entries[0]?.contentRect;
      // Hidden: no paint to hurry.
      if (!box || (box.width === 0 && box.height === 0)) setFirstPaint(false);
      else timer = setTimeout(() => startTransition(() => setFirstPaint(false)));
    });
    laidOut.observe(el);
    return () => {
      laidOut.disconnect();
      clearTimeout(timer);
    };
  }, [firstPaint, hasRows]);
  let budget = firstPaint && !windowed ? Math.ceil(window.innerHeight / (ROW_ESTIMATE + ROW_GAP)) : Number.POSITIVE_INFINITY;
  const onTextChange = useCallback((text: string) => setQuery((q) => withMember(q, "text", text === "" ? undefined : text)), [setQuery]);
  const onSortChange = useCallback((sort: TicketSort | undefined) => setQuery((q) => withMember(q, "sort", sort)), [setQuery]);

  return (
    <Panel
      title="Tickets"
      actions={
        <>
          <Button variant="ghost" size="sm" onClick={() => setCreating((c) => !c)}>
            {creating ? "Cancel" : "New"}
          </Button>
          <Button variant="ghost" size="sm" aria-label="manage sprints" onClick={() => setManaging(true)}>
            Sprints
          </Button>
          <Button variant="ghost" size="sm" loading={vm.busy} onClick={() => void vm.refresh()}>
            Refresh
          </Button>
        </>
      }
    >
      <div ref={body} className="flex flex-col gap-3">
        {vm.error && (
          <p role="alert" className="rounded-md bg-danger/15 px-2 py-1 text-sm text-danger">
            {vm.error}
          </p>
        )}
        {creating && (
          <form className="flex flex-col gap-2 rounded-md border border-border p-2" onSubmit={(e) => void submit(e)}>
            <div className="flex gap-2">
              <input
                aria-label="new ticket title"
                placeholder="Ticket title"
                className="h-8 min-w-0 flex-1 rounded-md border border-border bg-raised px-2 text-sm outline-none focus:border-primary"
                value={title}
                onChange={(e) => setTitle(e.target.value)}
              />
              <select
                aria-label="new ticket priority"
                className="h-8 rounded-md border border-border bg-raised px-1 text-sm"
                value={priority}
                onChange={(e) => setPriority(e.target.value as TicketPriority)}
              >
                {PRIORITIES.map((p) => (
                  <option key={p.value} value={p.value}>
                    {p.label}
                  </option>
                ))}
              </select>
              <Button type="submit" variant="primary" size="sm" disabled={!title.trim() || vm.busy}>
                Create
              </Button>
            </div>
            <div className="flex items-center gap-2 text-sm">
              <span className="text-muted">Sprint</span>
              <Button
                variant="ghost"
                size="sm"
                className="border border-border"
                aria-label="choose sprint for new ticket"
                disabled={vm.busy}
                onClick={() => setChoosingSprint(true)}
              >
                {sprint?.name ?? "Sans sprint"}
              </Button>
            </div>
          </form>
        )}
        <TicketFilterBar
          text={query.text ?? ""}
          onTextChange={onTextChange}
          statuses={query.statuses ?? []}
          priorities={query.priorities ?? []}
          onToggleStatus={vm.toggleStatus}
          onTogglePriority={vm.togglePriority}
          onClearFacets={vm.clearFacets}
          sort={query.sort}
          onSortChange={onSortChange}
        />
        <select
          aria-label="filter by assignee"
          className="h-8 rounded-md border border-border bg-raised px-1 text-sm"
          value={query.assignedAgentId ?? ""}
          onChange={(e) => setQuery((q) => withMember(q, "assignedAgentId", e.target.value || undefined))}
        >
          <option value="">All assignees</option>
          {agents.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name}
            </option>
          ))}
        </select>
        {vm.busy && !vm.list ? (
          <p className="flex items-center gap-2 text-sm text-muted">
            <Spinner size={14} />
            Loading tickets…
          </p>
        ) : items.length === 0 ? (
          <p className="text-sm text-muted">No tickets.</p>
        ) : (
          sections.map((s) => {
            const shown = budget >= s.tickets.length ? s.tickets : s.tickets.slice(0, budget);
            budget -= shown.length;
            return (
              <TicketSprintSection
                key={s.key}
                heading={s.heading}
                count={s.tickets.length}
                tickets={shown}
                sprints={vm.sprints}
                onOpen={onOpen}
                nameOf={nameOf}
                onAssignSprint={vm.assignSprint}
                windowed={windowed}
              />
            );
          })
        )}
        {vm.list?.nextCursor && (
          <Button
            variant="ghost"
            size="sm"
            loading={vm.busy}
            onClick={() => setQuery((q) => ({ ...q, limit: (q.limit ?? PAGE_STEP) + PAGE_STEP }))}
          >
            Load more
          </Button>
        )}
      </div>
      {choosingSprint && (
        <SprintPicker
          open
          projectId={projectId}
          selectedSprintId={sprint?.id ?? null}
          title="Sprint du nouveau ticket"
          onSelect={setSprint}
          onClose={() => setChoosingSprint(false)}
        />
      )}
      {managing && <SprintsManager projectId={projectId} vm={vm} onClose={() => setManaging(false)} />}
    </Panel>
  );
}

export interface TicketSprintSectionProps {
  heading: string;
  count: number;
  tickets: readonly TicketSummaryDto[];
  sprints: readonly SprintDto[];
  onOpen: (ref: string) => void;
  nameOf: (agentId: string) => string;
  onAssignSprint: (ref: string, sprintId: string | null) => unknown;
  /** Mount only the rows in sight; every row otherwise. True by default. */
  windowed?: boolean;
}

export const TicketSprintSection = memo(function TicketSprintSection({
  heading,
  count,
  tickets,
  sprints,
  onOpen,
  nameOf,
  onAssignSprint,
  windowed = true,
}: TicketSprintSectionProps) {
  const renderRow = useCallback(
    (t: TicketSummaryDto, i: number) => (
      <TicketRow key={t.ref} index={i} ticket={t} sprints={sprints} onOpen={onOpen} nameOf={nameOf} onAssignSprint={onAssignSprint} />
    ),
    [sprints, onOpen, nameOf, onAssignSprint],
  );
  return (
    <section aria-label={`sprint section ${heading}`} className="flex flex-col gap-1">
      <h3 className="flex items-center gap-2 text-xs font-semibold text-muted [font-variant:small-caps]">
        {heading}
        <span className="rounded-full bg-raised px-1.5 text-xs font-normal">{count}</span>
      </h3>
      <WindowedRows
        className="flex flex-col gap-1"
        items={tickets}
        keyOf={refOf}
        estimate={ROW_ESTIMATE}
        gap={ROW_GAP}
        renderRow={renderRow}
        windowed={windowed}
      />
    </section>
  );
});

const refOf = (t: TicketSummaryDto) => t.ref;
// Up to this many rows the panel mounts them all (those a window shows for
// the first paint, the others right after it), so a scroll costs no work;
// past it, only the rows in sight.
export const WINDOW_FROM = 200;
// A row without assignees, as drawn; others are measured once shown.
const ROW_ESTIMATE = 66;
const ROW_GAP = 4;

const TicketRow = memo(function TicketRow({
  index,
  ticket,
  sprints,
  onOpen,
  nameOf,
  onAssignSprint,
}: {
  index: number;
  ticket: TicketSummaryDto;
  sprints: readonly SprintDto[];
  onOpen: (ref: string) => void;
  nameOf: (agentId: string) => string;
  onAssignSprint: (ref: string, sprintId: string | null) => unknown;
}) {
  const assignees = ticket.assignedAgentIds ?? [];
  return (
    <li data-row={index} className="flex flex-col gap-1 rounded-md border border-border px-2 py-1.5">
      <div className="flex items-start gap-2">
        <TicketRefChip ticketRef={ticket.ref} onOpen={onOpen} />
        <div className="min-w-0 flex-1">
          <button type="button" className="block w-full truncate text-left text-sm hover:text-primary" onClick={() => onOpen(ticket.ref)}>
            {ticket.title}
          </button>
          {assignees.length > 0 && <p className="truncate text-xs text-muted">{assignees.map(nameOf).join(", ")}</p>}
        </div>
        <StatusBadge status={ticket.status} />
        <PriorityBadge priority={ticket.priority} />
      </div>
      <select
        aria-label={`sprint for ${ticket.ref}`}
        className="h-7 self-start rounded-md border border-border bg-raised px-1 text-xs"
        value={ticket.sprintId && sprints.some((s) => s.id === ticket.sprintId) ? ticket.sprintId : ""}
        onChange={(e) => void onAssignSprint(ticket.ref, e.target.value || null)}
      >
        <option value="">— No sprint —</option>
        {sprints.map((s) => (
          <option key={s.id} value={s.id}>
            {s.name}
          </option>
        ))}
      </select>
    </li>
  );
});
