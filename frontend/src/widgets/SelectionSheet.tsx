import { useEffect, useId, useRef } from "react";
import { createPortal } from "react-dom";
import { Button } from "./Button";
import { layers } from "./layers";
import { cx } from "./cx";

export interface SelectionEntry {
  id: string;
  label: string;
  secondaryLabel?: string;
  active?: boolean;
  disabled?: boolean;
  hint?: string;
  onSelect?: () => void;
}

export function SelectionSheet({
  title,
  entries,
  note,
  onClose,
}: {
  title: string;
  entries: SelectionEntry[];
  note?: string;
  onClose: () => void;
}) {
  const titleId = useId();
  const closeRef = useRef<HTMLButtonElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useEffect(() => {
    closeRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onCloseRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return createPortal(
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      className="fixed inset-0 flex flex-col bg-canvas pt-[env(safe-area-inset-top)] pr-[env(safe-area-inset-right)] pb-[env(safe-area-inset-bottom)] pl-[env(safe-area-inset-left)]"
      style={{ zIndex: layers.floatingWindowNested }}
    >
      <header className="flex items-center justify-between border-b border-border px-4 py-3">
        <h2 id={titleId} className="text-lg font-semibold">
          {title}
        </h2>
        <Button ref={closeRef} variant="ghost" onClick={onClose}>
          Fermer
        </Button>
      </header>
      {note && <p className="px-4 py-2 text-sm text-muted">{note}</p>}
      <div className="flex flex-col">
        {entries.map((entry) => (
          <button
            key={entry.id}
            type="button"
            title={entry.hint}
            aria-current={entry.active ? "true" : undefined}
            aria-disabled={entry.disabled || undefined}
            onClick={() => {
              if (!entry.disabled) entry.onSelect?.();
            }}
            className={cx(
              "flex min-h-[44px] items-center gap-2 border-b border-border px-4 text-left",
              entry.disabled && "cursor-not-allowed opacity-50",
            )}
          >
            {entry.active && <span className="text-primary">●</span>}
            <span className="flex-1">{entry.label}</span>
            {entry.secondaryLabel && <span className="text-sm text-muted">{entry.secondaryLabel}</span>}
          </button>
        ))}
      </div>
    </div>,
    document.body,
  );
}
