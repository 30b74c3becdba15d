// Building blocks of the remote ticket views: French badges, foldable sections, the
// confirmation dialog and the project's agents from its work state.
import { useCallback, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { TicketPriority, TicketStatus } from "../../gateways/records";
import { priorityEntry, statusEntry } from "../../tickets/vocabulary";
import { useProjectWorkState } from "../../workstate/useProjectWorkState";
import { Button } from "../../widgets/Button";
import { cx } from "../../widgets/cx";
import { layers } from "../../widgets/layers";

const PILL = "inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium whitespace-nowrap";

export function RemoteStatusBadge({ status }: { status: TicketStatus }) {
  const e = statusEntry(status);
  return <span className={cx(PILL, e.badge)}>{e.remoteLabel}</span>;
}

export function RemotePriorityBadge({ priority }: { priority: TicketPriority }) {
  const e = priorityEntry(priority);
  return <span className={cx(PILL, e.badge)}>{e.remoteLabel}</span>;
}

export function CollapsibleSection({ title, defaultOpen, children }: { title: string; defaultOpen: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(defaultOpen);
  const contentId = useId();
  return (
    <section className="border-t border-border">
      <button
        type="button"
        aria-expanded={open}
        aria-controls={contentId}
        className="flex min-h-[32px] w-full items-center gap-2 px-3 text-left text-xs font-semibold tracking-wide text-muted uppercase"
        onClick={() => setOpen((o) => !o)}
      >
        <span aria-hidden>{open ? "▾" : "▸"}</span>
        {title}
      </button>
      {open && (
        <div id={contentId} className="flex flex-col gap-2 px-3 pb-3">
          {children}
        </div>
      )}
    </section>
  );
}

export function WebConfirmDialog({
  title,
  body,
  confirmLabel,
  busy = false,
  onConfirm,
  onCancel,
}: {
  title: string;
  body: ReactNode;
  confirmLabel: string;
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const titleId = useId();
  const cancelRef = useRef<HTMLButtonElement>(null);
  const cancelLatest = useRef(onCancel);
  cancelLatest.current = onCancel;
  useEffect(() => {
    cancelRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") cancelLatest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return createPortal(
    <div className="fixed inset-0 flex items-center justify-center bg-black/50 p-4" style={{ zIndex: layers.toast }}>
      <div role="alertdialog" aria-modal="true" aria-labelledby={titleId} className="flex w-full max-w-[24rem] flex-col gap-3 rounded-lg bg-raised p-4">
        <h2 id={titleId} className="text-base font-semibold">
          {title}
        </h2>
        <div className="text-sm">{body}</div>
        <div className="flex justify-end gap-2">
          <Button ref={cancelRef} variant="ghost" disabled={busy} onClick={onCancel}>
            Annuler
          </Button>
          <Button variant="danger" loading={busy} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

/** The project's agents as its work state lists them. */
export function useWorkStateAgents(projectId: string) {
  const { state } = useProjectWorkState(projectId);
  const agents = useMemo(() => (state?.agents ?? []).map((a) => ({ id: a.agentId, name: a.name })), [state]);
  const nameOf = useCallback((id: string) => agents.find((a) => a.id === id)?.name ?? `${id.slice(0, 8)}…`, [agents]);
  return { agents, nameOf, loaded: state !== undefined };
}
