// The ticket and sprint pickers: modal dialogs over the nested layer that trap
// the focus and give it back where it was when they close.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { SprintDto } from "../gateways/records";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { layers } from "../widgets/layers";
import { Spinner } from "../widgets/Spinner";
import { PriorityBadge, StatusBadge, TicketFilterBar, TicketRefChip } from "./components";
import { pickerFiltersKey, type TicketFilters } from "./filters";
import { useLatestRequest } from "../lib/latest";
import { useTicketPickerList, type ResolvedTicket } from "./useTicketPickerList";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function visibleFocusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el === document.activeElement || el.getClientRects().length > 0,
  );
}

/** Backdrop, focus trap and keys of both pickers and of the confirmations over a dialog; Escape closes the top one only. */
export function NestedDialog({
  label,
  labelledBy,
  widthClass,
  onClose,
  children,
}: {
  label?: string;
  labelledBy?: string;
  widthClass: string;
  onClose: () => void;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const previous = document.activeElement as HTMLElement | null;
    (dialog.querySelector<HTMLElement>(FOCUSABLE) ?? dialog).focus();
    // Capture on the document and stop there: a modal underneath must not
    // take the same Escape as its own close request.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        onCloseRef.current();
        return;
      }
      if (event.key !== "Tab") return;
      event.preventDefault();
      event.stopPropagation();
      const list = visibleFocusables(dialog);
      if (list.length === 0) return dialog.focus();
      const index = list.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey
        ? index <= 0
          ? list[list.length - 1]
          : list[index - 1]
        : index === -1 || index === list.length - 1
          ? list[0]
          : list[index + 1];
      next?.focus();
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      previous?.focus?.();
    };
  }, []);

  return createPortal(
    <div
      className="fixed inset-0 flex items-center justify-center bg-black/55"
      style={{ zIndex: layers.floatingWindowNested }}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={ref}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={labelledBy}
        tabIndex={-1}
        className={cx("flex max-h-[80vh] w-full flex-col rounded-lg border border-border bg-surface", widthClass)}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

export interface TicketPickerProps {
  open: boolean;
  projectId: string;
  title?: string;
  confirmLabel?: string;
  selectionMode?: "single" | "multi";
  excludeRefs?: readonly string[];
  initialQuery?: TicketFilters;
  persistFilters?: boolean;
  onSelect: (picked: ResolvedTicket | ResolvedTicket[]) => void;
  onClose: () => void;
}

export function TicketPicker(props: TicketPickerProps) {
  if (!props.open) return null;
  return <OpenTicketPicker {...props} />;
}

function OpenTicketPicker({
  projectId,
  title = "Sélectionner un ticket",
  confirmLabel = "Sélectionner",
  selectionMode = "single",
  excludeRefs,
  initialQuery,
  persistFilters = true,
  onSelect,
  onClose,
}: TicketPickerProps) {
  const list = useTicketPickerList(projectId, {
    initialQuery,
    excludeRefs,
    persistenceKey: persistFilters ? pickerFiltersKey(projectId) : undefined,
  });
  const [selected, setSelected] = useState<string[]>([]);
  const [resolving, setResolving] = useState(false);
  const [ownError, setOwnError] = useState<string | null>(null);
  const titleId = useId();
  const multi = selectionMode === "multi";
  const alert = ownError ?? list.error;

  const pickOne = async (ref: string) => {
    setResolving(true);
    setOwnError(null);
    try {
      const resolved = await list.resolve(ref);
      onSelect(resolved);
      onClose();
    } catch (failure) {
      setOwnError(errorMessage(failure));
      setResolving(false);
    }
  };
  const confirm = async () => {
    setResolving(true);
    setOwnError(null);
    try {
      const resolved = await Promise.all(selected.map((ref) => list.resolve(ref)));
      onSelect(resolved);
      onClose();
    } catch (failure) {
      setOwnError(errorMessage(failure));
      setResolving(false);
    }
  };
  const toggle = (ref: string) => setSelected((s) => (s.includes(ref) ? s.filter((r) => r !== ref) : [...s, ref]));

  return (
    <NestedDialog labelledBy={titleId} widthClass="max-w-[32rem]" onClose={onClose}>
      <header className="flex items-center justify-between border-b border-border px-3 py-2">
        <h2 id={titleId} className="text-sm font-semibold">
          {title}
        </h2>
        <Button variant="ghost" size="sm" aria-label="close ticket picker" onClick={onClose}>
          Close
        </Button>
      </header>
      <div className="flex min-h-0 flex-col gap-2 overflow-auto p-3">
        <TicketFilterBar
          text={list.text}
          onTextChange={list.setText}
          statuses={list.statuses}
          priorities={list.priorities}
          onToggleStatus={list.toggleStatus}
          onTogglePriority={list.togglePriority}
          onClearFacets={list.clearFacets}
          sort={list.sort}
          onSortChange={list.setSort}
        />
        {alert && (
          <p role="alert" className="text-xs text-danger">
            {alert}
          </p>
        )}
        {list.busy && list.rows.length === 0 ? (
          <p className="flex items-center gap-2 text-sm text-muted">
            <Spinner size={14} />
            Loading tickets…
          </p>
        ) : list.rows.length === 0 ? (
          <p className="text-sm text-muted">No matching tickets.</p>
        ) : (
          <ul className="flex flex-col gap-1">
            {list.rows.map((row) => {
              const isSelected = selected.includes(row.ref);
              return (
                <li key={row.ref}>
                  <button
                    type="button"
                    aria-label={`select ticket ${row.ref}`}
                    role={multi ? "checkbox" : undefined}
                    aria-checked={multi ? isSelected : undefined}
                    disabled={resolving}
                    className={cx(
                      "flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-sm hover:bg-raised disabled:opacity-50",
                      multi && isSelected && "bg-raised",
                    )}
                    onClick={() => (multi ? toggle(row.ref) : void pickOne(row.ref))}
                  >
                    {multi && (
                      <span
                        aria-hidden
                        className={cx(
                          "inline-flex h-4 w-4 shrink-0 items-center justify-center rounded-sm border border-border text-[10px]",
                          isSelected && "border-primary bg-primary text-on-primary",
                        )}
                      >
                        {isSelected ? "✓" : ""}
                      </span>
                    )}
                    <TicketRefChip ticketRef={row.ref} />
                    <span className="min-w-0 flex-1 truncate">{row.title}</span>
                    <StatusBadge status={row.status} />
                    <PriorityBadge priority={row.priority} />
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {list.hasMore && (
          <Button variant="ghost" size="sm" loading={list.busy} onClick={list.loadMore}>
            Load more
          </Button>
        )}
      </div>
      {multi && (
        <footer className="flex items-center justify-between gap-2 border-t border-border px-3 py-2">
          <span aria-live="polite" className="text-xs text-muted">
            {`${selected.length} sélectionné${selected.length > 1 ? "s" : ""}`}
          </span>
          <div className="flex gap-2">
            <Button variant="ghost" size="sm" aria-label="cancel ticket selection" onClick={onClose}>
              Annuler
            </Button>
            <Button
              variant="primary"
              size="sm"
              aria-label="confirm ticket selection"
              disabled={selected.length === 0 || resolving}
              onClick={() => void confirm()}
            >
              {selected.length > 0 ? `${confirmLabel} (${selected.length})` : confirmLabel}
            </Button>
          </div>
        </footer>
      )}
    </NestedDialog>
  );
}

export interface SprintPickerProps {
  open: boolean;
  projectId: string;
  selectedSprintId?: string | null;
  title?: string;
  onSelect: (sprint: SprintDto | null) => void;
  onClose: () => void;
}

export function SprintPicker(props: SprintPickerProps) {
  if (!props.open) return null;
  return <OpenSprintPicker {...props} />;
}

function OpenSprintPicker({ projectId, selectedSprintId = null, title = "Sélectionner un sprint", onSelect, onClose }: SprintPickerProps) {
  const { ticket } = useGateways();
  const [sprints, setSprints] = useState<SprintDto[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const latest = useLatestRequest();
  const titleId = useId();

  useEffect(() => {
    const isLatest = latest.next();
    ticket.listSprints(projectId).then(
      (items) => isLatest() && setSprints([...items].sort((a, b) => a.order - b.order)),
      (failure: unknown) => {
        if (!isLatest()) return;
        setError(errorMessage(failure));
        setSprints([]);
      },
    );
  }, [ticket, projectId, latest]);

  const choose = (sprint: SprintDto | null) => {
    onSelect(sprint);
    onClose();
  };
  const option = (selected: boolean, label: string, content: ReactNode, onClick: () => void, key?: string) => (
    <button
      key={key}
      type="button"
      role="option"
      aria-selected={selected}
      aria-label={label}
      className={cx("flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-sm hover:bg-raised", selected && "bg-raised")}
      onClick={onClick}
    >
      <span aria-hidden className="w-3 text-primary">
        {selected ? "✓" : ""}
      </span>
      {content}
    </button>
  );

  return (
    <NestedDialog labelledBy={titleId} widthClass="max-w-[24rem]" onClose={onClose}>
      <header className="flex items-center justify-between border-b border-border px-3 py-2">
        <h2 id={titleId} className="text-sm font-semibold">
          {title}
        </h2>
        <Button variant="ghost" size="sm" aria-label="close sprint picker" onClick={onClose}>
          Close
        </Button>
      </header>
      <div className="flex flex-col gap-1 overflow-auto p-3">
        {error && (
          <p role="alert" className="text-xs text-danger">
            {error}
          </p>
        )}
        <div role="listbox" aria-label="sprints" className="flex flex-col gap-1">
          {option(!selectedSprintId, "select no sprint", <span>Sans sprint</span>, () => choose(null))}
          {sprints === null ? (
            <p className="flex items-center gap-2 text-sm text-muted">
              <Spinner size={14} />
              Loading sprints…
            </p>
          ) : (
            sprints.map((s) =>
              option(
                s.id === selectedSprintId,
                `select sprint ${s.name}`,
                <>
                  <span className="min-w-0 flex-1 truncate">{s.name}</span>
                  <span className="rounded-full bg-raised px-1.5 text-xs text-muted">{s.ticketCount}</span>
                </>,
                () => choose(s),
                s.id,
              ),
            )
          )}
        </div>
        {sprints !== null && sprints.length === 0 && !error && <p className="text-sm text-muted">No sprints yet.</p>}
      </div>
    </NestedDialog>
  );
}
