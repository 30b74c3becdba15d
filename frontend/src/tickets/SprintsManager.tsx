// The sprints manager: a full-screen dialog over the tickets panel's state
// that creates, renames, reorders and deletes sprints and fills them.
import { useState, type FormEvent } from "react";
import { createPortal } from "react-dom";
import type { SprintDto } from "../gateways/records";
import { Button } from "../widgets/Button";
import { layers } from "../widgets/layers";
import { PriorityBadge, StatusBadge, TicketFilterBar, TicketRefChip } from "./components";
import { NestedDialog, TicketPicker } from "./pickers";
import type { TicketsPanelVm } from "./useTicketsPanel";
import { useTicketPickerList, type ResolvedTicket } from "./useTicketPickerList";

const NBSP = "\u00a0";
export const deleteSprintHeading = (name: string) => `Supprimer le sprint « ${name} »${NBSP}?`;
export const DELETE_SPRINT_TEXT = `Les tickets de ce sprint ne seront pas supprimés${NBSP}: ils seront simplement désassignés et retourneront au backlog «${NBSP}Sans sprint${NBSP}».`;

export function SprintsManager({ projectId, vm, onClose }: { projectId: string; vm: TicketsPanelVm; onClose: () => void }) {
  const tickets = useTicketPickerList(projectId, { refreshOnEvents: true });
  const [newName, setNewName] = useState("");
  const [typed, setTyped] = useState<Record<string, string>>({});
  const [adding, setAdding] = useState<SprintDto | null>(null);
  const [confirming, setConfirming] = useState<SprintDto | null>(null);
  const [working, setWorking] = useState(false);
  const busy = vm.busy || working;
  const ordered = [...vm.sprints].sort((a, b) => a.order - b.order);

  const run = async <T,>(work: () => Promise<T>): Promise<T> => {
    setWorking(true);
    try {
      return await work();
    } finally {
      setWorking(false);
    }
  };

  const create = async (event: FormEvent) => {
    event.preventDefault();
    const name = newName.trim() || `Sprint ${vm.sprints.length + 1}`;
    const created = await run(() => vm.createSprint(name));
    if (created) setNewName("");
  };

  const rename = async (sprint: SprintDto) => {
    const name = (typed[sprint.id] ?? "").trim();
    if (!(await run(() => vm.renameSprint(sprint.id, name)))) return;
    setTyped(({ [sprint.id]: _gone, ...rest }) => rest);
  };

  const addTickets = (sprint: SprintDto, picked: ResolvedTicket[]) => {
    // Started one after another, not waiting for each other.
    for (const t of picked) void vm.assignSprint(t.ref, sprint.id);
  };

  // On the body: a floating panel around the tickets panel would otherwise hold it.
  return createPortal(
    <div
      role="dialog"
      aria-modal="true"
      aria-label="manage sprints"
      className="fixed inset-0 flex flex-col overflow-auto bg-canvas"
      style={{ zIndex: layers.floatingWindow }}
    >
      <header className="flex items-center justify-between border-b border-border px-4 py-2">
        <h2 className="text-base font-semibold">Manage sprints</h2>
        <Button variant="ghost" size="sm" onClick={onClose}>
          Close
        </Button>
      </header>
      <div className="flex flex-col gap-4 p-4">
        {vm.error && (
          <p role="alert" className="rounded-md bg-danger/15 px-2 py-1 text-sm text-danger">
            {vm.error}
          </p>
        )}
        <form className="flex gap-2" onSubmit={(e) => void create(e)}>
          <input
            aria-label="new sprint name"
            placeholder="Sprint name (optional)"
            className="h-8 min-w-0 flex-1 rounded-md border border-border bg-raised px-2 text-sm outline-none focus:border-primary"
            value={newName}
            onChange={(e) => setNewName(e.target.value)}
          />
          <Button type="submit" variant="primary" size="sm" disabled={vm.busy}>
            Create sprint
          </Button>
        </form>
        <TicketFilterBar
          text={tickets.text}
          onTextChange={tickets.setText}
          statuses={tickets.statuses}
          priorities={tickets.priorities}
          onToggleStatus={tickets.toggleStatus}
          onTogglePriority={tickets.togglePriority}
          onClearFacets={tickets.clearFacets}
          sort={tickets.sort}
          onSortChange={tickets.setSort}
        />
        {tickets.error && (
          <p role="alert" className="text-xs text-danger">
            {tickets.error}
          </p>
        )}
        {ordered.length === 0 ? (
          <p className="text-sm text-muted">No sprints yet.</p>
        ) : (
          ordered.map((sprint, i) => {
            const mine = tickets.rows.filter((t) => t.sprintId === sprint.id);
            const value = typed[sprint.id] ?? sprint.name;
            const trimmed = (typed[sprint.id] ?? "").trim();
            return (
              <section key={sprint.id} aria-label={`sprint row ${sprint.name}`} className="flex flex-col gap-2 rounded-md border border-border p-2">
                <div className="flex items-center gap-2">
                  <span className="font-mono text-xs text-muted">{`#${sprint.order}`}</span>
                  <input
                    aria-label={`rename sprint ${sprint.name}`}
                    className="h-8 min-w-0 flex-1 rounded-md border border-border bg-raised px-2 text-sm outline-none focus:border-primary"
                    value={value}
                    disabled={busy}
                    onChange={(e) => setTyped((t) => ({ ...t, [sprint.id]: e.target.value }))}
                  />
                  <Button
                    size="sm"
                    aria-label={`save sprint ${sprint.name}`}
                    disabled={busy || trimmed === "" || trimmed === sprint.name}
                    onClick={() => void rename(sprint)}
                  >
                    Save
                  </Button>
                  <div className="ml-auto flex gap-1">
                    <Button
                      variant="ghost"
                      size="sm"
                      aria-label={`move sprint ${sprint.name} up`}
                      disabled={busy || i === 0}
                      onClick={() => void run(() => vm.moveSprint(sprint.id, "up"))}
                    >
                      ↑
                    </Button>
                    <Button
                      variant="ghost"
                      size="sm"
                      aria-label={`move sprint ${sprint.name} down`}
                      disabled={busy || i === ordered.length - 1}
                      onClick={() => void run(() => vm.moveSprint(sprint.id, "down"))}
                    >
                      ↓
                    </Button>
                    <Button
                      variant="ghost"
                      size="sm"
                      className="text-danger hover:text-danger"
                      aria-label={`delete sprint ${sprint.name}`}
                      disabled={busy}
                      onClick={() => setConfirming(sprint)}
                    >
                      Delete
                    </Button>
                  </div>
                </div>
                {mine.length === 0 ? (
                  <p className="text-sm text-muted">No tickets in this sprint.</p>
                ) : (
                  <ul className="flex flex-col gap-1">
                    {mine.map((t) => (
                      <li key={t.ref} className="flex items-center gap-2 text-sm">
                        <TicketRefChip ticketRef={t.ref} />
                        <span className="min-w-0 flex-1 truncate">{t.title}</span>
                        <StatusBadge status={t.status} />
                        <PriorityBadge priority={t.priority} />
                        <Button
                          variant="ghost"
                          size="sm"
                          aria-label={`remove ${t.ref} from sprint`}
                          disabled={busy}
                          onClick={() => void run(() => vm.assignSprint(t.ref, null))}
                        >
                          Remove
                        </Button>
                      </li>
                    ))}
                  </ul>
                )}
                <Button
                  size="sm"
                  className="self-start"
                  aria-label={`add ticket to sprint ${sprint.name}`}
                  disabled={busy}
                  onClick={() => setAdding(sprint)}
                >
                  Ajouter des tickets
                </Button>
              </section>
            );
          })
        )}
        {tickets.hasMore && (
          <Button variant="ghost" size="sm" loading={tickets.busy} onClick={tickets.loadMore}>
            Load more tickets
          </Button>
        )}
      </div>

      {adding && (
        <TicketPicker
          open
          projectId={projectId}
          selectionMode="multi"
          title={`Ajouter des tickets au sprint « ${adding.name} »`}
          confirmLabel="Ajouter au sprint"
          excludeRefs={tickets.rows.filter((t) => t.sprintId === adding.id).map((t) => t.ref)}
          onSelect={(picked) => addTickets(adding, picked as ResolvedTicket[])}
          onClose={() => setAdding(null)}
        />
      )}

      {confirming && (
        <NestedDialog label="delete sprint confirmation" widthClass="max-w-[28rem]" onClose={() => !busy && setConfirming(null)}>
          <div className="flex flex-col gap-3 p-4">
            <h2 className="text-base font-semibold">{deleteSprintHeading(confirming.name)}</h2>
            <p className="text-sm">{DELETE_SPRINT_TEXT}</p>
            <div className="flex justify-end gap-2">
              <Button variant="ghost" aria-label="cancel delete sprint" disabled={busy} onClick={() => setConfirming(null)}>
                Annuler
              </Button>
              <Button
                variant="ghost"
                className="text-danger hover:text-danger"
                aria-label="confirm delete sprint"
                disabled={busy}
                onClick={() => {
                  const sprint = confirming;
                  setConfirming(null);
                  void run(() => vm.deleteSprint(sprint.id));
                }}
              >
                Supprimer
              </Button>
            </div>
          </div>
        </NestedDialog>
      )}
    </div>,
    document.body,
  );
}
