// A full-screen ticket picker for small screens: one search field, single
// or multiple choice.
import { useEffect, useId, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { errorMessage } from "../../gateways/errors";
import { TicketRefChip } from "../../tickets/components";
import { useTicketPickerList, type ResolvedTicket } from "../../tickets/useTicketPickerList";
import { Button } from "../../widgets/Button";
import { cx } from "../../widgets/cx";
import { layers } from "../../widgets/layers";
import { TextInput } from "../../widgets/TextInput";
import { RemotePriorityBadge, RemoteStatusBadge } from "./blocks";

export interface WebTicketPickerProps {
  projectId: string;
  title: string;
  confirmLabel?: string;
  selectionMode: "single" | "multi";
  excludeRefs?: readonly string[];
  onSelect: (picked: ResolvedTicket[]) => void;
  onClose: () => void;
}

export function WebTicketPicker({
  projectId,
  title,
  confirmLabel = "Ajouter",
  selectionMode,
  excludeRefs,
  onSelect,
  onClose,
}: WebTicketPickerProps) {
  const list = useTicketPickerList(projectId, { excludeRefs });
  const [selected, setSelected] = useState<string[]>([]);
  const [resolving, setResolving] = useState(false);
  const [ownError, setOwnError] = useState<string | null>(null);
  const titleId = useId();
  const closeRef = useRef<HTMLButtonElement>(null);
  const closeLatest = useRef(onClose);
  closeLatest.current = onClose;
  const multi = selectionMode === "multi";
  const alert = ownError ?? list.error;

  useEffect(() => {
    closeRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeLatest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const finish = async (refs: string[]) => {
    setResolving(true);
    setOwnError(null);
    try {
      const resolved = await Promise.all(refs.map((ref) => list.resolve(ref)));
      onSelect(resolved);
      onClose();
    } catch (failure) {
      setOwnError(errorMessage(failure));
      setResolving(false);
    }
  };
  const toggle = (ref: string) => setSelected((s) => (s.includes(ref) ? s.filter((r) => r !== ref) : [...s, ref]));

  return createPortal(
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      className="fixed inset-0 flex flex-col bg-canvas"
      style={{ zIndex: layers.floatingWindowNested }}
    >
      <header className="flex items-center justify-between gap-2 border-b border-border px-3 pt-[max(0.5rem,env(safe-area-inset-top))] pb-2">
        <h2 id={titleId} className="text-base font-semibold">
          {title}
        </h2>
        <Button ref={closeRef} variant="ghost" size="sm" onClick={onClose}>
          Fermer
        </Button>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-auto p-3">
        <TextInput aria-label="Rechercher des tickets" placeholder="Recherche…" value={list.text} onChange={(e) => list.setText(e.target.value)} />
        {alert && (
          <p role="alert" className="text-sm text-danger">
            {alert}
          </p>
        )}
        {list.busy && list.rows.length === 0 ? (
          <p className="text-sm text-muted">Chargement des tickets…</p>
        ) : list.rows.length === 0 ? (
          <p className="text-sm text-muted">Aucun ticket ne correspond.</p>
        ) : (
          <ul className="flex flex-col gap-1">
            {list.rows.map((row) => {
              const isSelected = selected.includes(row.ref);
              return (
                <li key={row.ref}>
                  <button
                    type="button"
                    aria-label={`${row.ref}, ${row.title}`}
                    role={multi ? "checkbox" : undefined}
                    aria-checked={multi ? isSelected : undefined}
                    disabled={resolving}
                    className={cx(
                      "flex min-h-[40px] w-full flex-wrap items-center gap-2 rounded-md px-2 py-1 text-left text-sm hover:bg-raised",
                      multi && isSelected && "bg-raised",
                    )}
                    onClick={() => (multi ? toggle(row.ref) : void finish([row.ref]))}
                  >
                    {multi && <span aria-hidden>{isSelected ? "✓" : "○"}</span>}
                    <TicketRefChip ticketRef={row.ref} />
                    <span className="min-w-0 flex-1 truncate">{row.title}</span>
                    <RemoteStatusBadge status={row.status} />
                    <RemotePriorityBadge priority={row.priority} />
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {list.hasMore && (
          <Button variant="ghost" size="sm" loading={list.busy} onClick={list.loadMore}>
            Charger plus
          </Button>
        )}
      </div>
      {multi && (
        <footer className="flex items-center justify-between gap-2 border-t border-border px-3 pt-2 pb-[max(0.5rem,env(safe-area-inset-bottom))]">
          <span aria-live="polite" className="text-sm text-muted">
            {`${selected.length} sélectionné${selected.length > 1 ? "s" : ""}`}
          </span>
          <Button variant="primary" disabled={selected.length === 0 || resolving} onClick={() => void finish(selected)}>
            {selected.length > 0 ? `${confirmLabel} (${selected.length})` : confirmLabel}
          </Button>
        </footer>
      )}
    </div>,
    document.body,
  );
}
