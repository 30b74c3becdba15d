// The desktop ticket detail: a modal that edits one ticket, keeps the user's
// unsaved text across reloads, and asks before closing over unsaved edits.
import { useEffect, useState, type ReactNode } from "react";
import type { TicketLinkKind } from "../gateways/records";
import { Button } from "../widgets/Button";
import { Modal } from "../widgets/Modal";
import { Spinner } from "../widgets/Spinner";
import { linkifyTicketRefs, PriorityBadge, StatusBadge, TicketRefChip } from "./components";
import { NestedDialog } from "./pickers";
import { TicketPicker } from "./pickers";
import { TicketChat } from "./TicketChat";
import { useTicketDetail, useTicketEdits } from "./useTicketDetail";
import { useProjectAgentNames } from "./useTicketsPanel";
import type { ResolvedTicket } from "./useTicketPickerList";
import { LINK_KINDS, linkKindLabel, PRIORITIES, STATUSES } from "./vocabulary";

export const CONFLICT_BANNER = "This ticket was modified elsewhere and reloaded. Re-apply your change.";
const NBSP = "\u00a0";

const INPUT = "w-full rounded-md border border-border bg-raised px-2 text-sm outline-none focus:border-primary";

function Section({ heading, hint, children }: { heading: string; hint?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-xs font-semibold tracking-wide text-muted uppercase">{heading}</h3>
      {hint && <p className="text-xs text-faint">{hint}</p>}
      {children}
    </section>
  );
}

export function TicketDetail({
  projectId,
  ticketRef,
  onClose,
  onOpenRef,
}: {
  projectId: string;
  ticketRef: string;
  onClose: () => void;
  onOpenRef: (ref: string) => void;
}) {
  const vm = useTicketDetail(projectId, ticketRef);
  const { agents, nameOf } = useProjectAgentNames(projectId);
  const { ticket, busy } = vm;
  const { edits, setEdits, fieldsDirty, carnetDirty, saveAll } = useTicketEdits(vm);
  const [linkKind, setLinkKind] = useState<TicketLinkKind>("relatesTo");
  const [agentChoice, setAgentChoice] = useState("");
  const [linking, setLinking] = useState(false);
  // Where the user goes once the unsaved-changes question is answered: closing, or another ticket.
  const [leaving, setLeaving] = useState<(() => void) | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [assistant, setAssistant] = useState(false);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    if (vm.deleted) onClose();
  }, [vm.deleted, onClose]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1200);
    return () => clearTimeout(timer);
  }, [copied]);


  const leave = (go: () => void) => (fieldsDirty || carnetDirty ? setLeaving(() => go) : go());
  const requestClose = () => leave(onClose);
  const openRef = (ref: string) => leave(() => onOpenRef(ref));

  const saveAndClose = async () => {
    const go = leaving;
    if (!(await saveAll())) return;
    setLeaving(null);
    (go ?? onClose)();
  };

  const copyPrompt = async () => {
    if (!ticket || !navigator.clipboard) return;
    try {
      await navigator.clipboard.writeText(`Travaille sur le ticket ${ticket.ref} : ${ticket.title}`);
      setCopied(true);
    } catch {
      // no clipboard permission: nothing was copied
    }
  };

  const assignable = agents.filter((a) => !ticket?.assignedAgentIds.includes(a.id));

  return (
    <Modal
      open
      title={`ticket ${ticketRef}`}
      size="xl"
      onClose={requestClose}
      footer={
        ticket && (
          <Button variant="primary" size="sm" aria-label="ouvrir l'assistant IA" onClick={() => setAssistant(true)}>
            🤖 Assistant IA
          </Button>
        )
      }
    >
      <div className="flex flex-col gap-4">
        <div className="flex flex-wrap items-center gap-2">
          <TicketRefChip ticketRef={ticketRef} />
          {ticket && <StatusBadge status={ticket.status} />}
          {ticket && <PriorityBadge priority={ticket.priority} />}
          <h3 className="min-w-0 flex-1 truncate text-base font-semibold">{ticket?.title ?? ticketRef}</h3>
          <Button
            variant="ghost"
            size="sm"
            title="Copy a delegation prompt to hand this ticket to an agent"
            disabled={!ticket}
            onClick={() => void copyPrompt()}
          >
            {copied ? "Copied" : "Delegation context"}
          </Button>
          <Button
            variant="ghost"
            size="sm"
            className="text-danger hover:text-danger"
            title="Supprimer définitivement ce ticket"
            disabled={!ticket || busy}
            onClick={() => setDeleting(true)}
          >
            Supprimer
          </Button>
        </div>

        {vm.conflict ? (
          <p role="alert" className="rounded-md bg-warning/15 px-2 py-1 text-sm text-warning">
            {CONFLICT_BANNER}
          </p>
        ) : (
          vm.error && (
            <p role="alert" className="rounded-md bg-danger/15 px-2 py-1 text-sm text-danger">
              {vm.error}
            </p>
          )
        )}

        {!ticket ? (
          busy ? (
            <p className="flex items-center gap-2 text-sm text-muted">
              <Spinner size={14} />
              Loading ticket…
            </p>
          ) : (
            <p className="text-sm text-muted">Ticket not found.</p>
          )
        ) : (
          // Two columns, so that the notebook and its save button fit a laptop screen unscrolled.
          <div className="grid gap-4 md:grid-cols-2">
            <div className="flex min-w-0 flex-col gap-4">
              <Section heading="Details">
                <label htmlFor="td-title" className="text-xs text-muted">
                  Title
                </label>
                <input id="td-title" className={`${INPUT} h-8`} value={edits.title} onChange={(e) => setEdits({ ...edits, title: e.target.value })} />
                <label htmlFor="td-desc" className="text-xs text-muted">
                  Description
                </label>
                <textarea
                  id="td-desc"
                  rows={5}
                  className={`${INPUT} py-1`}
                  value={edits.description}
                  onChange={(e) => setEdits({ ...edits, description: e.target.value })}
                />
                {edits.description.trim() !== "" && (
                  <div data-testid="description-preview" className="rounded-md bg-canvas p-2 text-sm whitespace-pre-wrap">
                    {linkifyTicketRefs(edits.description, openRef)}
                  </div>
                )}
                <div className="flex gap-2">
                  <Button
                    variant="primary"
                    size="sm"
                    loading={busy && fieldsDirty}
                    disabled={!fieldsDirty || busy}
                    onClick={() => void vm.updateFields({ title: edits.title, description: edits.description })}
                  >
                    Save changes
                  </Button>
                  {fieldsDirty && (
                    <Button variant="ghost" size="sm" onClick={() => setEdits({ ...edits, title: ticket.title, description: ticket.description })}>
                      Reset
                    </Button>
                  )}
                </div>
              </Section>

              <Section heading="Status & priority">
                <div className="flex flex-wrap gap-4">
                  <label className="flex items-center gap-2 text-sm">
                    Status
                    <select
                      aria-label="ticket status"
                      className="h-8 rounded-md border border-border bg-raised px-1"
                      value={ticket.status}
                      disabled={busy}
                      onChange={(e) => void vm.updateFields({ status: e.target.value as (typeof STATUSES)[number]["value"] })}
                    >
                      {STATUSES.map((s) => (
                        <option key={s.value} value={s.value}>
                          {s.label}
                        </option>
                      ))}
                    </select>
                  </label>
                  <label className="flex items-center gap-2 text-sm">
                    Priority
                    <select
                      aria-label="ticket priority"
                      className="h-8 rounded-md border border-border bg-raised px-1"
                      value={ticket.priority}
                      disabled={busy}
                      onChange={(e) => void vm.updateFields({ priority: e.target.value as (typeof PRIORITIES)[number]["value"] })}
                    >
                      {PRIORITIES.map((p) => (
                        <option key={p.value} value={p.value}>
                          {p.label}
                        </option>
                      ))}
                    </select>
                  </label>
                </div>
              </Section>
            </div>

            <div className="flex min-w-0 flex-col gap-4">
              <Section
                heading="Carnet"
                hint="Markdown notebook scoped to this ticket only — separate from project memory. Saving replaces the whole carnet."
              >
                <textarea
                  aria-label="ticket carnet"
                  rows={6}
                  className={`${INPUT} py-1 font-mono`}
                  value={edits.carnet}
                  onChange={(e) => setEdits({ ...edits, carnet: e.target.value })}
                />
                <div className="flex gap-2">
                  <Button variant="primary" size="sm" disabled={!carnetDirty || busy} onClick={() => void vm.saveCarnet(edits.carnet)}>
                    Save carnet
                  </Button>
                  {carnetDirty && (
                    <Button variant="ghost" size="sm" onClick={() => setEdits({ ...edits, carnet: ticket.carnet ?? "" })}>
                      Reset
                    </Button>
                  )}
                </div>
              </Section>

              <Section heading="Linked tickets">
                {ticket.links.length === 0 ? (
                  <p className="text-sm text-muted">No linked tickets.</p>
                ) : (
                  <ul className="flex flex-col gap-1">
                    {ticket.links.map((l) => (
                      <li key={`${l.kind} ${l.targetRef}`} className="flex items-center gap-2 text-sm">
                        <span className="text-muted">{linkKindLabel(l.kind)}</span>
                        <TicketRefChip ticketRef={l.targetRef} onOpen={openRef} />
                        <Button variant="ghost" size="sm" disabled={busy} onClick={() => void vm.unlink(l.targetRef, l.kind)}>
                          Remove
                        </Button>
                      </li>
                    ))}
                  </ul>
                )}
                <div className="flex gap-2">
                  <select
                    aria-label="link kind"
                    className="h-8 rounded-md border border-border bg-raised px-1 text-sm"
                    value={linkKind}
                    onChange={(e) => setLinkKind(e.target.value as TicketLinkKind)}
                  >
                    {LINK_KINDS.map((k) => (
                      <option key={k.value} value={k.value}>
                        {k.label}
                      </option>
                    ))}
                  </select>
                  <Button size="sm" aria-label="add link" disabled={busy} onClick={() => setLinking(true)}>
                    Add link
                  </Button>
                </div>
              </Section>

              <Section heading="Assigned agents" hint="Only agents known to this project can be assigned.">
                {ticket.assignedAgentIds.length === 0 ? (
                  <p className="text-sm text-muted">No agents assigned.</p>
                ) : (
                  <ul className="flex flex-wrap gap-1">
                    {ticket.assignedAgentIds.map((id) => (
                      <li key={id} className="flex items-center gap-1 rounded-full bg-raised px-2 py-0.5 text-xs">
                        {nameOf(id)}
                        <button
                          type="button"
                          aria-label={`unassign ${nameOf(id)}`}
                          className="text-muted hover:text-danger"
                          disabled={busy}
                          onClick={() => void vm.assign(id, false)}
                        >
                          ×
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
                <div className="flex gap-2">
                  <select
                    aria-label="assign agent"
                    className="h-8 rounded-md border border-border bg-raised px-1 text-sm"
                    value={agentChoice}
                    disabled={assignable.length === 0}
                    onChange={(e) => setAgentChoice(e.target.value)}
                  >
                    <option value="">{assignable.length === 0 ? "No more agents" : "Select an agent…"}</option>
                    {assignable.map((a) => (
                      <option key={a.id} value={a.id}>
                        {a.name}
                      </option>
                    ))}
                  </select>
                  <Button
                    size="sm"
                    disabled={!agentChoice || busy}
                    onClick={() => void vm.assign(agentChoice, true).then((ok) => ok && setAgentChoice(""))}
                  >
                    Assign
                  </Button>
                </div>
              </Section>

            </div>
          </div>
        )}
      </div>

      <TicketPicker
        open={linking}
        projectId={projectId}
        title="Lier un ticket"
        excludeRefs={[ticketRef, ...(ticket?.links.map((l) => l.targetRef) ?? [])]}
        onSelect={(picked) => void vm.link((picked as ResolvedTicket).ref, linkKind)}
        onClose={() => setLinking(false)}
      />

      <Modal open={assistant} title={`Assistant IA — ${ticketRef}`} size="lg" onClose={() => setAssistant(false)}>
        <TicketChat projectId={projectId} ticketRef={ticketRef} />
      </Modal>

      {leaving && (
        <NestedDialog label="unsaved changes" widthClass="max-w-[28rem]" onClose={() => !busy && setLeaving(null)}>
          <div className="flex flex-col gap-3 p-4">
            <h2 className="text-base font-semibold">Modifications non sauvegardées</h2>
            <p className="text-sm">{`Vous avez des modifications non sauvegardées. Voulez-vous les sauvegarder avant de fermer${NBSP}?`}</p>
            <div className="flex justify-end gap-2">
              <Button variant="ghost" aria-label="cancel close" disabled={busy} onClick={() => setLeaving(null)}>
                Annuler
              </Button>
              <Button variant="ghost" className="text-danger hover:text-danger" aria-label="close without saving" disabled={busy} onClick={() => (leaving ?? onClose)()}>
                Fermer sans sauvegarder
              </Button>
              <Button variant="primary" aria-label="save and close" disabled={busy} onClick={() => void saveAndClose()}>
                Sauvegarder
              </Button>
            </div>
          </div>
        </NestedDialog>
      )}

      {deleting && (
        <NestedDialog label="confirmer la suppression" widthClass="max-w-[28rem]" onClose={() => !busy && setDeleting(false)}>
          <div className="flex flex-col gap-3 p-4">
            <h2 className="text-base font-semibold">Supprimer le ticket</h2>
            <p className="text-sm">{`Supprimer définitivement le ticket${NBSP}${ticketRef}${NBSP}? Cette action est irréversible.`}</p>
            <div className="flex justify-end gap-2">
              <Button variant="ghost" aria-label="cancel delete" disabled={busy} onClick={() => setDeleting(false)}>
                Annuler
              </Button>
              <Button
                variant="ghost"
                className="text-danger hover:text-danger"
                aria-label="confirm delete"
                disabled={busy}
                onClick={() => void vm.remove().then((ok) => ok && setDeleting(false))}
              >
                Supprimer
              </Button>
            </div>
          </div>
        </NestedDialog>
      )}
    </Modal>
  );
}
