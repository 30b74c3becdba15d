// The remote sprints panel: create, rename, reorder and delete sprints, and
// move tickets into and out of them.
import { useState, type FormEvent } from "react";
import type { SprintDto } from "../gateways/records";
import { useTicketPickerList } from "../tickets/useTicketPickerList";
import { useTicketsPanel } from "../tickets/useTicketsPanel";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { TextInput } from "../widgets/TextInput";
import { WebConfirmDialog } from "./tickets/blocks";
import { WebTicketPicker } from "./tickets/WebTicketPicker";

export function WebSprintsView({ projectId, onShowTickets }: { projectId: string; onShowTickets: (sprintId: string) => void }) {
  const vm = useTicketsPanel(projectId);
  const tickets = useTicketPickerList(projectId, { refreshOnEvents: true });
  const [creating, setCreating] = useState(false);
  const [newName, setNewName] = useState("");
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const [deleting, setDeleting] = useState<SprintDto | null>(null);
  const [adding, setAdding] = useState<SprintDto | null>(null);
  const sprints = [...vm.sprints].sort((a, b) => a.order - b.order);

  const create = async (event: FormEvent) => {
    event.preventDefault();
    const name = newName.trim();
    if (name === "" || vm.busy) return;
    if (await vm.createSprint(name)) {
      setNewName("");
      setCreating(false);
    }
  };

  return (
    <Panel
      title="Sprints"
      actions={
        <Button size="sm" variant="primary" onClick={() => setCreating((c) => !c)}>
          + Sprint
        </Button>
      }
    >
      <div className="flex flex-col gap-3">
        {creating && (
          <form className="flex flex-col gap-2" onSubmit={(e) => void create(e)}>
            <label className="flex flex-col gap-1 text-xs text-muted">
              Nom du sprint
              <TextInput autoFocus value={newName} onChange={(e) => setNewName(e.target.value)} />
            </label>
            <div className="flex gap-2">
              <Button variant="ghost" size="sm" onClick={() => setCreating(false)}>
                Annuler
              </Button>
              <Button type="submit" size="sm" variant="primary" disabled={newName.trim() === "" || vm.busy}>
                Créer
              </Button>
            </div>
          </form>
        )}
        {vm.error && (
          <p role="alert" className="text-sm text-danger">
            {vm.error}
          </p>
        )}
        {sprints.length === 0 && vm.busy ? (
          <p className="flex items-center gap-2 text-sm text-muted">
            <Spinner size={12} />
            Chargement des sprints…
          </p>
        ) : sprints.length === 0 ? (
          <div className="flex flex-col items-start gap-2">
            <p className="text-sm text-muted">Aucun sprint.</p>
            <Button size="sm" onClick={() => setCreating(true)}>
              Créer un sprint
            </Button>
          </div>
        ) : (
          <ul className="flex flex-col gap-2">
            {sprints.map((s, i) => {
              const own = tickets.rows.filter((t) => t.sprintId === s.id);
              const isRenaming = renaming?.id === s.id;
              return (
                <li key={s.id} className="flex flex-col gap-2 rounded-md border border-border p-2">
                  {isRenaming ? (
                    <div className="flex flex-wrap gap-2">
                      <TextInput
                        aria-label={`Renommer le sprint ${s.name}`}
                        value={renaming.text}
                        onChange={(e) => setRenaming({ id: s.id, text: e.target.value })}
                      />
                      <Button variant="ghost" size="sm" onClick={() => setRenaming(null)}>
                        Annuler
                      </Button>
                      <Button
                        size="sm"
                        variant="primary"
                        disabled={vm.busy || renaming.text.trim() === "" || renaming.text.trim() === s.name}
                        onClick={async () => {
                          if (await vm.renameSprint(s.id, renaming.text.trim())) setRenaming(null);
                        }}
                      >
                        Enregistrer
                      </Button>
                    </div>
                  ) : (
                    <div className="flex items-center gap-2">
                      <span className="font-mono text-xs text-muted">{`#${s.order}`}</span>
                      <span className="font-medium">{s.name}</span>
                    </div>
                  )}
                  <span className="text-xs text-muted">{`${s.ticketCount} ticket${s.ticketCount > 1 ? "s" : ""}`}</span>
                  {own.length > 0 && (
                    <ul className="flex flex-col gap-1">
                      {own.map((t) => (
                        <li key={t.ref} className="flex items-center gap-2 text-sm">
                          <code className="font-mono text-xs">{t.ref}</code>
                          <span className="min-w-0 flex-1 truncate">{t.title}</span>
                          <Button
                            variant="ghost"
                            size="sm"
                            aria-label={`Retirer ${t.ref} du sprint ${s.name}`}
                            disabled={vm.busy}
                            onClick={() => void vm.assignSprint(t.ref, null)}
                          >
                            Retirer du sprint
                          </Button>
                        </li>
                      ))}
                    </ul>
                  )}
                  <div className="flex flex-wrap gap-1">
                    <Button size="sm" variant="ghost" onClick={() => onShowTickets(s.id)}>
                      Voir tickets
                    </Button>
                    <Button size="sm" variant="ghost" onClick={() => setAdding(s)}>
                      Ajouter tickets
                    </Button>
                    <Button size="sm" variant="ghost" aria-label={`Renommer ${s.name}`} disabled={vm.busy} onClick={() => setRenaming({ id: s.id, text: s.name })}>
                      Renommer
                    </Button>
                    <Button size="sm" variant="ghost" aria-label={`Monter ${s.name}`} disabled={vm.busy || i === 0} onClick={() => void vm.moveSprint(s.id, "up")}>
                      Monter
                    </Button>
                    <Button
                      size="sm"
                      variant="ghost"
                      aria-label={`Descendre ${s.name}`}
                      disabled={vm.busy || i === sprints.length - 1}
                      onClick={() => void vm.moveSprint(s.id, "down")}
                    >
                      Descendre
                    </Button>
                    <Button
                      size="sm"
                      variant="ghost"
                      className="text-danger hover:text-danger"
                      aria-label={`Supprimer ${s.name}`}
                      disabled={vm.busy}
                      onClick={() => setDeleting(s)}
                    >
                      Supprimer
                    </Button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </div>
      {adding && (
        <WebTicketPicker
          projectId={projectId}
          title={`Ajouter des tickets au sprint « ${adding.name} »`}
          confirmLabel="Ajouter au sprint"
          selectionMode="multi"
          excludeRefs={tickets.rows.filter((t) => t.sprintId === adding.id).map((t) => t.ref)}
          onSelect={(picked) => {
            for (const t of picked) void vm.assignSprint(t.ref, adding.id);
          }}
          onClose={() => setAdding(null)}
        />
      )}
      {deleting && (
        <WebConfirmDialog
          title={`Supprimer le sprint « ${deleting.name} » ?`}
          body="Les tickets de ce sprint seront conservés et passeront en « Sans sprint »."
          confirmLabel="Supprimer"
          busy={vm.busy}
          onCancel={() => setDeleting(null)}
          onConfirm={async () => {
            if (await vm.deleteSprint(deleting.id)) setDeleting(null);
          }}
        />
      )}
    </Panel>
  );
}
