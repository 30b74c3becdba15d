// One ticket with its notebook, and every change to it made against the
// version last read: a version conflict reloads it and says so.
import { useCallback, useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { TicketDto, TicketLinkKind, TicketPriority, TicketStatus } from "../gateways/records";
import { useProjectEvents } from "../projectstore/useProjectStore";
import { useLatestRequest } from "../lib/latest";
import { useAction } from "../lib/useAction";

export const CONFLICT_ERROR = "This ticket was modified elsewhere. It has been reloaded — re-apply your change.";

export const isVersionConflict = (failure: unknown) => errorMessage(failure).includes("version conflict");

export interface DetailFields {
  title?: string;
  description?: string;
  status?: TicketStatus;
  priority?: TicketPriority;
}

export function useTicketDetail(projectId: string, ref: string) {
  const { ticket: gateway } = useGateways();
  const [ticket, setTicket] = useState<TicketDto | null>(null);
  const { busy, error, setError, attempt, run } = useAction();
  const [conflict, setConflict] = useState(false);
  const [deleted, setDeleted] = useState(false);
  const [reloadCount, setReloadCount] = useState(0);
  const latest = useLatestRequest();
  const ticketRef = useRef(ticket);
  ticketRef.current = ticket;

  const refresh = useCallback(async () => {
    const isLatest = latest.next();
    await run(
      async () => {
        const loaded = await gateway.read(projectId, ref, true);
        if (!isLatest()) return;
        // A change answered meanwhile may already have shown a newer version.
        const shown = ticketRef.current;
        if (shown && shown.version > loaded.version) return;
        ticketRef.current = loaded;
        setTicket(loaded);
        setConflict(false);
        setReloadCount((n) => n + 1);
      },
      { current: isLatest },
    );
  }, [gateway, projectId, ref, latest, run]);

  useEffect(() => {
    ticketRef.current = null;
    setTicket(null);
    setDeleted(false);
    void refresh();
  }, [refresh]);

  useProjectEvents(
    projectId,
    (event) => {
      const about = event as { type: string; issueRef?: unknown; projectId?: unknown };
      if (!about.type.startsWith("issue") || about.issueRef !== ref) return;
      if (about.type === "issueDeleted") {
        // The same number in another open project is another ticket.
        if (typeof about.projectId === "string" && about.projectId !== projectId) return;
        setDeleted(true);
        return;
      }
      void refresh();
    },
    [ref, projectId, refresh],
  );

  const mutate = useCallback(
    async (send: (version: number) => Promise<TicketDto>, carnet?: string): Promise<boolean> => {
      const loaded = ticketRef.current;
      if (!loaded) return false;
      // A conflict reloads the ticket within the same busy call.
      const done = await attempt(async () => {
        try {
          const answer = await send(loaded.version);
          // The answer is the newest state known: a following change (the
          // notebook after the fields) must send its version at once.
          const shown = ticketRef.current;
          if (!shown || answer.version >= shown.version) {
            // Answers are not trusted to carry the notebook.
            const next = { ...answer, carnet: carnet ?? loaded.carnet };
            ticketRef.current = next;
            setTicket(next);
          }
          setConflict(false);
          return true;
        } catch (failure) {
          if (!isVersionConflict(failure)) throw failure;
        }
        setError(CONFLICT_ERROR);
        const isNewest = latest.next();
        try {
          const fresh = await gateway.read(projectId, ref, true);
          if (isNewest()) {
            ticketRef.current = fresh;
            setTicket(fresh);
          }
        } catch (readFailure) {
          if (isNewest()) setError(errorMessage(readFailure));
        }
        if (isNewest()) {
          setConflict(true);
          setReloadCount((n) => n + 1);
        }
        return false;
      });
      return done.ok && done.value;
    },
    [gateway, projectId, ref, latest, attempt, setError],
  );

  return {
    ticket,
    error,
    conflict,
    deleted,
    busy,
    reloadCount,
    refresh,
    updateFields: (fields: DetailFields) => mutate((v) => gateway.update(projectId, ref, { ...fields, expectedVersion: v })),
    saveCarnet: (text: string) => mutate((v) => gateway.updateCarnet(projectId, ref, text, v), text),
    link: (target: string, kind: TicketLinkKind) => mutate((v) => gateway.link(projectId, ref, target, kind, v)),
    unlink: (target: string, kind: TicketLinkKind) => mutate((v) => gateway.unlink(projectId, ref, target, v, kind)),
    assign: (agentId: string, assigned: boolean) => mutate((v) => gateway.assign(projectId, ref, agentId, assigned, v)),
    setSprint: (sprintId: string | null) => mutate((v) => gateway.setTicketSprint(projectId, ref, sprintId, v)),
    remove: (): Promise<boolean> => run(() => gateway.delete(projectId, ref)),
  };
}

export type TicketDetailVm = ReturnType<typeof useTicketDetail>;

export interface EditTexts {
  title: string;
  description: string;
  carnet: string;
}

export const textsOf = (t: TicketDto): EditTexts => ({ title: t.title, description: t.description, carnet: t.carnet ?? "" });

/**
 * The edit fields after a reload: each takes the reloaded value unless the
 * user changed it since the last snapshot; a first load takes everything.
 * A conflict reload follows the same rule, so typed text survives it.
 */
export function reconcileEdits(snapshot: EditTexts | null, edits: EditTexts, reloaded: TicketDto): EditTexts {
  const fresh = textsOf(reloaded);
  if (!snapshot) return fresh;
  return {
    title: edits.title === snapshot.title ? fresh.title : edits.title,
    description: edits.description === snapshot.description ? fresh.description : edits.description,
    carnet: edits.carnet === snapshot.carnet ? fresh.carnet : edits.carnet,
  };
}

/**
 * The detail's unsaved text: it survives reloads as `reconcileEdits` says,
 * and `saveAll` saves the changed fields, then the notebook, stopping at the
 * first failure; it answers whether everything was saved.
 */
export function useTicketEdits(vm: TicketDetailVm) {
  const { ticket } = vm;
  const [edits, setEdits] = useState<EditTexts>({ title: "", description: "", carnet: "" });
  const [snapshot, setSnapshot] = useState<EditTexts | null>(null);

  useEffect(() => {
    if (!ticket) return;
    setEdits((current) => reconcileEdits(snapshot, current, ticket));
    setSnapshot(textsOf(ticket));
    // Only a reload counts, not each answer of a change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [vm.reloadCount]);

  const fieldsDirty = !!ticket && (edits.title !== ticket.title || edits.description !== ticket.description);
  const carnetDirty = !!ticket && edits.carnet !== (ticket.carnet ?? "");

  const saveAll = async () => {
    let ok = true;
    if (fieldsDirty) ok = await vm.updateFields({ title: edits.title, description: edits.description });
    if (ok && carnetDirty) ok = await vm.saveCarnet(edits.carnet);
    return ok;
  };

  return { edits, setEdits, fieldsDirty, carnetDirty, saveAll };
}
