// The remote creation screen of a ticket.
import { useState, type FormEvent } from "react";
import type { SprintDto, TicketFields, TicketPriority } from "../../gateways/records";
import { PRIORITIES } from "../../tickets/vocabulary";
import { Button } from "../../widgets/Button";
import { Panel } from "../../widgets/Panel";
import { TextInput } from "../../widgets/TextInput";

const SELECT = "h-9 w-full rounded-md border border-border bg-raised px-2 text-sm";

export type NewTicketFields = Pick<TicketFields, "priority" | "description"> & { title: string };

export function WebNewTicketForm({
  sprints,
  busy,
  error,
  onCancel,
  onCreate,
}: {
  sprints: readonly SprintDto[];
  busy: boolean;
  error: string | null;
  onCancel: () => void;
  onCreate: (fields: NewTicketFields, sprintId: string | null) => void;
}) {
  const [title, setTitle] = useState("");
  const [priority, setPriority] = useState<TicketPriority>("medium");
  const [sprintId, setSprintId] = useState("");
  const [description, setDescription] = useState("");

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (title.trim() === "" || busy) return;
    const fields: NewTicketFields = { title: title.trim(), priority };
    if (description.trim() !== "") fields.description = description.trim();
    onCreate(fields, sprintId === "" ? null : sprintId);
  };

  return (
    <Panel
      title="Nouveau ticket"
      actions={
        <Button variant="ghost" size="sm" onClick={onCancel}>
          Annuler
        </Button>
      }
    >
      <form className="flex flex-col gap-3" onSubmit={submit}>
        {error && (
          <p role="alert" className="text-sm text-danger">
            {error}
          </p>
        )}
        <label className="flex flex-col gap-1 text-xs text-muted">
          Titre
          <TextInput aria-label="Titre" autoFocus disabled={busy} value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-xs text-muted">
          Priorité
          <select className={SELECT} disabled={busy} value={priority} onChange={(e) => setPriority(e.target.value as TicketPriority)}>
            {PRIORITIES.map((p) => (
              <option key={p.value} value={p.value}>
                {p.remoteLabel}
              </option>
            ))}
          </select>
        </label>
        <label className="flex flex-col gap-1 text-xs text-muted">
          Sprint
          <select className={SELECT} disabled={busy} value={sprintId} onChange={(e) => setSprintId(e.target.value)}>
            <option value="">Sans sprint</option>
            {sprints.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
        <label className="flex flex-col gap-1 text-xs text-muted">
          Description
          <textarea
            className="min-h-[6rem] rounded-md border border-border bg-raised p-2 text-sm text-content"
            disabled={busy}
            value={description}
            onChange={(e) => setDescription(e.target.value)}
          />
        </label>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={onCancel}>
            Annuler
          </Button>
          <Button type="submit" variant="primary" loading={busy} disabled={title.trim() === "" || busy}>
            Créer
          </Button>
        </div>
      </form>
    </Panel>
  );
}
