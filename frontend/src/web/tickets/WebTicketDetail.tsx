// The remote detail screen of one ticket: sections that fold for small
// screens, expected versions, conflict reload that keeps unsaved text.
import { useEffect, useState } from "react";
import type { SprintDto, TicketLinkKind, TicketPriority, TicketStatus } from "../../gateways/records";
import { TicketRefChip } from "../../tickets/components";
import { useTicketDetail, useTicketEdits } from "../../tickets/useTicketDetail";
import { LINK_KINDS, PRIORITIES, STATUSES } from "../../tickets/vocabulary";
import { Button } from "../../widgets/Button";
import { Panel } from "../../widgets/Panel";
import { Spinner } from "../../widgets/Spinner";
import { TextInput } from "../../widgets/TextInput";
import { layers } from "../../widgets/layers";
import { CollapsibleSection, RemotePriorityBadge, RemoteStatusBadge, WebConfirmDialog } from "./blocks";
import { WebTicketPicker } from "./WebTicketPicker";

export const REMOTE_CONFLICT_BANNER = "Ce ticket a été modifié ailleurs et rechargé. Réappliquez votre modification.";
const SELECT = "h-9 w-full rounded-md border border-border bg-raised px-2 text-sm";
const AREA = "rounded-md border border-border bg-raised p-2 text-sm text-content";

export function WebTicketDetail({
  projectId,
  ticketRef,
  nameOf,
  assignableAgents,
  sprints,
  onBack,
  onOpenRef,
}: {
  projectId: string;
  ticketRef: string;
  nameOf: (id: string) => string;
  assignableAgents: readonly { id: string; name: string }[];
  sprints: readonly SprintDto[];
  onBack: () => void;
  onOpenRef: (ref: string) => void;
}) {
  const vm = useTicketDetail(projectId, ticketRef);
  const { ticket, busy } = vm;
  const { edits, setEdits, fieldsDirty, carnetDirty, saveAll } = useTicketEdits(vm);
  const [agentChoice, setAgentChoice] = useState("");
  const [linkKind, setLinkKind] = useState<TicketLinkKind>("relatesTo");
  const [linking, setLinking] = useState(false);
  // Where the user goes once the unsaved-changes question is answered: the list, or another ticket.
  const [leaving, setLeaving] = useState<(() => void) | null>(null);
  const [deleting, setDeleting] = useState(false);

  useEffect(() => {
    if (vm.deleted) onBack();
  }, [vm.deleted, onBack]);

  const leave = (go: () => void) => (fieldsDirty || carnetDirty ? setLeaving(() => go) : go());
  const requestClose = () => leave(onBack);

  const saveAndLeave = async () => {
    const go = leaving ?? onBack;
    if (!(await saveAll())) return;
    setLeaving(null);
    go();
  };

  const sprintName = (id: string) => sprints.find((s) => s.id === id)?.name ?? "Sprint";
  const unassigned = ticket ? assignableAgents.filter((a) => !ticket.assignedAgentIds.includes(a.id)) : [];
  const deleteText = `Le ticket ${ticketRef} sera supprimé définitivement. Cette action ne supprime pas les sprints ni les agents assignés.`;

  return (
    <Panel
      flush
      title={
        <div className="flex items-center gap-2">
          <Button variant="ghost" size="sm" onClick={requestClose}>
            ← Tickets
          </Button>
          <TicketRefChip ticketRef={ticketRef} />
        </div>
      }
    >
      {vm.conflict ? (
        <p role="alert" className="m-3 rounded-md bg-warning/15 px-2 py-1 text-sm text-warning">
          {REMOTE_CONFLICT_BANNER}
        </p>
      ) : (
        vm.error && (
          <p role="alert" className="m-3 rounded-md bg-danger/15 px-2 py-1 text-sm text-danger">
            {vm.error}
          </p>
        )
      )}
      {!ticket ? (
        <p className="p-3 text-sm text-muted">{busy ? "Chargement du ticket…" : "Ticket introuvable."}</p>
      ) : (
        <>
          <div className="flex flex-col gap-1 p-3">
            <h2 className="text-base font-semibold break-words">{ticket.title}</h2>
            <div className="flex flex-wrap items-center gap-2 text-xs text-muted">
              <RemoteStatusBadge status={ticket.status} />
              <RemotePriorityBadge priority={ticket.priority} />
              {ticket.sprintId && <span>{`· ${sprintName(ticket.sprintId)}`}</span>}
            </div>
          </div>
          <CollapsibleSection title="Résumé" defaultOpen>
            <label className="flex flex-col gap-1 text-xs text-muted">
              Titre
              <TextInput value={edits.title} onChange={(e) => setEdits({ ...edits, title: e.target.value })} />
            </label>
            <label className="flex flex-col gap-1 text-xs text-muted">
              Description
              <textarea className={`${AREA} min-h-[6rem]`} value={edits.description} onChange={(e) => setEdits({ ...edits, description: e.target.value })} />
            </label>
            <div>
              <Button
                variant="primary"
                size="sm"
                disabled={!fieldsDirty || busy}
                onClick={() => void vm.updateFields({ title: edits.title, description: edits.description })}
              >
                Enregistrer
              </Button>
            </div>
          </CollapsibleSection>
          <CollapsibleSection title="Statut et priorité" defaultOpen>
            <label className="flex flex-col gap-1 text-xs text-muted">
              Statut
              <select className={SELECT} value={ticket.status} disabled={busy} onChange={(e) => void vm.updateFields({ status: e.target.value as TicketStatus })}>
                {STATUSES.map((s) => (
                  <option key={s.value} value={s.value}>
                    {s.remoteLabel}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1 text-xs text-muted">
              Priorité
              <select className={SELECT} value={ticket.priority} disabled={busy} onChange={(e) => void vm.updateFields({ priority: e.target.value as TicketPriority })}>
                {PRIORITIES.map((p) => (
                  <option key={p.value} value={p.value}>
                    {p.remoteLabel}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1 text-xs text-muted">
              Sprint
              <select className={SELECT} value={ticket.sprintId ?? ""} disabled={busy} onChange={(e) => void vm.setSprint(e.target.value === "" ? null : e.target.value)}>
                <option value="">Sans sprint</option>
                {sprints.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name}
                  </option>
                ))}
              </select>
            </label>
            {busy && <Spinner size={12} />}
          </CollapsibleSection>
          <CollapsibleSection title="Carnet" defaultOpen>
            <textarea
              aria-label="Carnet"
              className={`${AREA} min-h-[8rem] font-mono`}
              value={edits.carnet}
              onChange={(e) => setEdits({ ...edits, carnet: e.target.value })}
            />
            <div>
              <Button variant="primary" size="sm" disabled={!carnetDirty || busy} onClick={() => void vm.saveCarnet(edits.carnet)}>
                Enregistrer le carnet
              </Button>
            </div>
          </CollapsibleSection>
          <CollapsibleSection title="Agents assignés" defaultOpen={false}>
            {ticket.assignedAgentIds.length === 0 ? (
              <p className="text-sm text-muted">Aucun agent assigné.</p>
            ) : (
              <ul className="flex flex-wrap gap-1">
                {ticket.assignedAgentIds.map((id) => (
                  <li key={id} className="flex items-center gap-1 rounded-full bg-raised px-2 py-0.5 text-xs">
                    {nameOf(id)}
                    <button type="button" aria-label={`Désassigner ${nameOf(id)}`} disabled={busy} onClick={() => void vm.assign(id, false)}>
                      ×
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <div className="flex gap-2">
              <select
                aria-label="Assigner un agent"
                className={SELECT}
                disabled={unassigned.length === 0}
                value={agentChoice}
                onChange={(e) => setAgentChoice(e.target.value)}
              >
                {unassigned.length === 0 ? (
                  <option value="">Aucun autre agent</option>
                ) : (
                  <>
                    <option value="">Choisir un agent…</option>
                    {unassigned.map((a) => (
                      <option key={a.id} value={a.id}>
                        {a.name}
                      </option>
                    ))}
                  </>
                )}
              </select>
              <Button
                size="sm"
                disabled={agentChoice === "" || busy}
                onClick={async () => {
                  if (await vm.assign(agentChoice, true)) setAgentChoice("");
                }}
              >
                Assigner
              </Button>
            </div>
          </CollapsibleSection>
          <CollapsibleSection title="Liens" defaultOpen={false}>
            {ticket.links.length === 0 ? (
              <p className="text-sm text-muted">Aucun ticket lié.</p>
            ) : (
              <ul className="flex flex-col gap-1">
                {ticket.links.map((link) => (
                  <li key={`${link.kind}:${link.targetRef}`} className="flex items-center gap-2 text-sm">
                    <span className="text-muted">{LINK_KINDS.find((k) => k.value === link.kind)?.remoteLabel ?? link.kind}</span>
                    <button type="button" className="font-mono text-primary" onClick={() => leave(() => onOpenRef(link.targetRef))}>
                      {link.targetRef}
                    </button>
                    <Button variant="ghost" size="sm" disabled={busy} onClick={() => void vm.unlink(link.targetRef, link.kind)}>
                      Retirer
                    </Button>
                  </li>
                ))}
              </ul>
            )}
            <div className="flex gap-2">
              <select aria-label="Type de lien" className={SELECT} value={linkKind} onChange={(e) => setLinkKind(e.target.value as TicketLinkKind)}>
                {LINK_KINDS.map((k) => (
                  <option key={k.value} value={k.value}>
                    {k.remoteLabel}
                  </option>
                ))}
              </select>
              <Button size="sm" disabled={busy} onClick={() => setLinking(true)}>
                + Lier
              </Button>
            </div>
          </CollapsibleSection>
          <CollapsibleSection title="Zone dangereuse" defaultOpen={false}>
            <p className="text-sm">{deleteText}</p>
            <div>
              <Button variant="danger" size="sm" disabled={busy} onClick={() => setDeleting(true)}>
                Supprimer
              </Button>
            </div>
          </CollapsibleSection>
        </>
      )}
      {linking && ticket && (
        <WebTicketPicker
          projectId={projectId}
          title="Lier un ticket"
          selectionMode="single"
          excludeRefs={[ticket.ref, ...ticket.links.map((l) => l.targetRef)]}
          onSelect={([picked]) => {
            if (picked) void vm.link(picked.ref, linkKind);
          }}
          onClose={() => setLinking(false)}
        />
      )}
      {deleting && (
        <WebConfirmDialog
          title="Supprimer ce ticket ?"
          body={deleteText}
          confirmLabel="Supprimer"
          busy={busy}
          onCancel={() => setDeleting(false)}
          onConfirm={async () => {
            if (await vm.remove()) setDeleting(false);
          }}
        />
      )}
      {leaving && (
        <div className="fixed inset-0 flex items-center justify-center bg-black/50 p-4" style={{ zIndex: layers.toast }}>
          <div role="alertdialog" aria-modal="true" aria-label="Modifications non enregistrées" className="flex w-full max-w-[24rem] flex-col gap-3 rounded-lg bg-raised p-4">
            <p className="text-sm">Des modifications ne sont pas enregistrées.</p>
            <div className="flex flex-wrap justify-end gap-2">
              <Button variant="ghost" disabled={busy} onClick={() => setLeaving(null)}>
                Continuer l'édition
              </Button>
              <Button
                variant="secondary"
                disabled={busy}
                onClick={() => {
                  setLeaving(null);
                  leaving();
                }}
              >
                Ignorer
              </Button>
              <Button variant="primary" disabled={busy} onClick={() => void saveAndLeave()}>
                Enregistrer et quitter
              </Button>
            </div>
          </div>
        </div>
      )}
    </Panel>
  );
}
