// The remote tickets panel: the list with single-choice filters, the detail
// of one ticket and the creation form, as screens of one panel.
import { useCallback, useState } from "react";
import type { SprintDto, TicketSummaryDto } from "../../gateways/records";
import { TicketRefChip } from "../../tickets/components";
import { withMember, type TicketFilters } from "../../tickets/filters";
import { groupBySprint, PAGE_STEP, useTicketsPanel } from "../../tickets/useTicketsPanel";
import { isSortField, PRIORITIES, priorityEntry, SORT_FIELDS, STATUSES, statusEntry } from "../../tickets/vocabulary";
import { Button } from "../../widgets/Button";
import { Panel } from "../../widgets/Panel";
import { Spinner } from "../../widgets/Spinner";
import { TextInput } from "../../widgets/TextInput";
import { RemotePriorityBadge, RemoteStatusBadge, useWorkStateAgents } from "./blocks";
import { WebNewTicketForm } from "./WebNewTicketForm";
import { WebTicketDetail } from "./WebTicketDetail";

type Screen = { kind: "list" } | { kind: "detail"; ref: string } | { kind: "create" };

const SELECT = "h-9 rounded-md border border-border bg-raised px-2 text-sm";

export function WebTicketSection({
  heading,
  tickets,
  sprints,
  nameOf,
  onOpen,
}: {
  heading: string;
  tickets: readonly TicketSummaryDto[];
  sprints: readonly SprintDto[];
  nameOf: (id: string) => string;
  onOpen: (ref: string) => void;
}) {
  return (
    <section aria-label={`Tickets — ${heading}`} className="flex flex-col gap-1">
      <h3 className="flex items-center gap-2 text-sm font-semibold">
        {heading}
        <span className="rounded-full bg-raised px-2 text-xs text-muted">{tickets.length}</span>
      </h3>
      {tickets.map((t) => {
        const sprint = t.sprintId ? sprints.find((s) => s.id === t.sprintId) : undefined;
        return (
          <button
            key={t.ref}
            type="button"
            aria-label={`${t.ref}, ${t.title}, statut ${statusEntry(t.status).remoteLabel}, priorité ${priorityEntry(t.priority).remoteLabel}`}
            className="flex w-full flex-col gap-1 rounded-md border border-border bg-surface px-3 py-2 text-left hover:bg-raised"
            onClick={() => onOpen(t.ref)}
          >
            <span className="flex items-center gap-2">
              <TicketRefChip ticketRef={t.ref} />
              <span className="min-w-0 flex-1 truncate text-sm">{t.title}</span>
            </span>
            <span className="flex flex-wrap items-center gap-2 text-xs text-muted">
              <RemoteStatusBadge status={t.status} />
              <RemotePriorityBadge priority={t.priority} />
              {sprint && <span>{`· ${sprint.name}`}</span>}
              {t.assignedAgentIds.length > 0 && <span>{`· ${t.assignedAgentIds.map(nameOf).join(", ")}`}</span>}
            </span>
          </button>
        );
      })}
    </section>
  );
}

export function WebTicketsView({ projectId, focusSprintId = null }: { projectId: string; focusSprintId?: string | null }) {
  const vm = useTicketsPanel(projectId);
  const { agents, nameOf } = useWorkStateAgents(projectId);
  const [screen, setScreen] = useState<Screen>({ kind: "list" });
  const [focus, setFocus] = useState<string | null>(focusSprintId);
  const [creating, setCreating] = useState(false);
  const { query, setQuery } = vm;
  const toList = useCallback(() => setScreen({ kind: "list" }), []);

  if (screen.kind === "detail")
    return (
      <WebTicketDetail
        key={screen.ref}
        projectId={projectId}
        ticketRef={screen.ref}
        nameOf={nameOf}
        assignableAgents={agents}
        sprints={vm.sprints}
        onBack={toList}
        onOpenRef={(ref) => setScreen({ kind: "detail", ref })}
      />
    );

  if (screen.kind === "create")
    return (
      <WebNewTicketForm
        sprints={vm.sprints}
        // Only its own creation holds the form: the list reloads on every
        // ticket event, and a field disabled meanwhile drops what is typed.
        busy={creating}
        error={vm.error}
        onCancel={toList}
        onCreate={async (fields, sprintId) => {
          setCreating(true);
          try {
            const created = await vm.create(fields);
            if (!created) return;
            if (sprintId) await vm.assignSprint(created.ref, sprintId);
            setScreen({ kind: "detail", ref: created.ref });
          } finally {
            setCreating(false);
          }
        }}
      />
    );

  const set = <K extends keyof TicketFilters>(key: K, value: TicketFilters[K] | undefined) => setQuery((q) => withMember(q, key, value));
  const filtering = Boolean(query.text || query.statuses?.length || query.priorities?.length || query.assignedAgentId || focus);
  const items = vm.list?.items ?? [];
  const focusName = focus ? (vm.sprints.find((s) => s.id === focus)?.name ?? focus) : null;
  const sections = groupBySprint(
    focus ? items.filter((t) => t.sprintId === focus) : items,
    focus ? vm.sprints.filter((s) => s.id === focus) : vm.sprints,
  ).filter((s) => !focus || s.key === focus);

  let body;
  if (vm.busy && vm.list === null)
    body = (
      <p className="flex items-center gap-2 text-sm text-muted">
        <Spinner size={12} />
        Chargement des tickets…
      </p>
    );
  else if (items.length === 0 && !filtering)
    body = (
      <div className="flex flex-col items-start gap-2">
        <p className="text-sm text-muted">Aucun ticket dans ce projet.</p>
        <Button size="sm" onClick={() => setScreen({ kind: "create" })}>
          Créer un ticket
        </Button>
      </div>
    );
  else if (items.length === 0)
    body = (
      <div className="flex flex-col items-start gap-2">
        <p className="text-sm text-muted">Aucun ticket ne correspond aux filtres.</p>
        <Button
          variant="ghost"
          size="sm"
          onClick={() => {
            setQuery({});
            setFocus(null);
          }}
        >
          Réinitialiser les filtres
        </Button>
      </div>
    );
  else
    body = (
      <div data-testid="web-ticket-list" className="flex flex-col gap-3">
        {sections.map((s) => (
          <WebTicketSection
            key={s.key}
            heading={s.heading}
            tickets={s.tickets}
            sprints={vm.sprints}
            nameOf={nameOf}
            onOpen={(ref) => setScreen({ kind: "detail", ref })}
          />
        ))}
      </div>
    );

  return (
    <Panel
      title="Tickets"
      actions={
        <Button size="sm" variant="primary" onClick={() => setScreen({ kind: "create" })}>
          + Ticket
        </Button>
      }
    >
      <div className="flex flex-col gap-3">
        {vm.error && (
          <div role="alert" className="flex items-center justify-between gap-2 rounded-md bg-danger/15 px-2 py-1 text-sm text-danger">
            {vm.error}
            <Button variant="ghost" size="sm" onClick={() => void vm.refresh()}>
              Réessayer
            </Button>
          </div>
        )}
        {focus && (
          <div className="flex items-center justify-between gap-2 text-sm">
            <span>{`Filtré sur le sprint « ${focusName} »`}</span>
            <Button variant="ghost" size="sm" onClick={() => setFocus(null)}>
              Voir tous les tickets
            </Button>
          </div>
        )}
        <div className="flex flex-wrap gap-2">
          <TextInput
            aria-label="Rechercher des tickets"
            placeholder="Recherche…"
            value={query.text ?? ""}
            onChange={(e) => set("text", e.target.value === "" ? undefined : e.target.value)}
          />
          <select
            aria-label="Filtrer par statut"
            className={SELECT}
            value={query.statuses?.[0] ?? ""}
            onChange={(e) => set("statuses", e.target.value === "" ? undefined : [e.target.value as (typeof STATUSES)[number]["value"]])}
          >
            <option value="">Tous les statuts</option>
            {STATUSES.map((s) => (
              <option key={s.value} value={s.value}>
                {s.remoteLabel}
              </option>
            ))}
          </select>
          <select
            aria-label="Filtrer par priorité"
            className={SELECT}
            value={query.priorities?.[0] ?? ""}
            onChange={(e) => set("priorities", e.target.value === "" ? undefined : [e.target.value as (typeof PRIORITIES)[number]["value"]])}
          >
            <option value="">Toutes les priorités</option>
            {PRIORITIES.map((p) => (
              <option key={p.value} value={p.value}>
                {p.remoteLabel}
              </option>
            ))}
          </select>
          <select
            aria-label="Filtrer par agent assigné"
            className={SELECT}
            value={query.assignedAgentId ?? ""}
            onChange={(e) => set("assignedAgentId", e.target.value === "" ? undefined : e.target.value)}
          >
            <option value="">Tous les agents</option>
            {agents.map((a) => (
              <option key={a.id} value={a.id}>
                {a.name}
              </option>
            ))}
          </select>
          <select
            aria-label="Trier les tickets"
            className={SELECT}
            value={query.sort?.field ?? ""}
            onChange={(e) => set("sort", isSortField(e.target.value) ? { field: e.target.value, direction: "asc" } : undefined)}
          >
            <option value="">Tri par défaut</option>
            {SORT_FIELDS.map((f) => (
              <option key={f.value} value={f.value}>
                {f.label}
              </option>
            ))}
          </select>
        </div>
        {body}
        {vm.list?.nextCursor && (
          <Button variant="ghost" size="sm" loading={vm.busy} onClick={() => setQuery((q) => ({ ...q, limit: (q.limit ?? PAGE_STEP) + PAGE_STEP }))}>
            Charger plus
          </Button>
        )}
      </div>
    </Panel>
  );
}
