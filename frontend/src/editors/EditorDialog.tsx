// The full-window dialog of the template, skill and memory editors.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Button, IconButton } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { layers } from "../widgets/layers";
import { useLateModule } from "../lib/lateModule";
import { markdownPreview } from "../markdown/late";

export function EditorDialog({
  label,
  heading,
  closeLabel,
  saveLabel,
  canSave,
  busy,
  error,
  onClose,
  onSave,
  children,
}: {
  label: string;
  heading: string;
  closeLabel: string;
  saveLabel: string;
  canSave: boolean;
  busy: boolean;
  /** A failed save: the editor stays open with the text as typed. */
  error: string | null;
  onClose: () => void;
  onSave: () => void;
  children: ReactNode;
}) {
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onCloseRef.current();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (canSave && !busy) onSave();
  };
  return createPortal(
    <div role="dialog" aria-modal="true" aria-label={label} className="fixed inset-0 flex flex-col bg-canvas" style={{ zIndex: layers.floatingWindow }}>
      <form onSubmit={submit} className="flex h-full flex-col">
        <header className="flex items-center justify-between border-b border-border px-4 py-2">
          <h2 className="text-sm font-semibold">{heading}</h2>
          <IconButton aria-label={closeLabel} onClick={onClose} disabled={busy}>
            ✕
          </IconButton>
        </header>
        <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto p-4">
          {error && (
            <p role="alert" className="rounded border border-danger bg-danger/10 px-2 py-1 text-sm text-danger">
              {error}
            </p>
          )}
          {children}
        </div>
        <footer className="flex justify-end gap-2 border-t border-border px-4 py-2">
          <Button onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" aria-label={saveLabel} disabled={!canSave} loading={busy}>
            Save
          </Button>
        </footer>
      </form>
    </div>,
    document.body,
  );
}

/** "Edit" and "Preview" over one Markdown text. */
export function MarkdownEditTabs({
  label,
  placeholder,
  value,
  onChange,
  disabled,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  disabled: boolean;
}) {
  const [tab, setTab] = useState<"edit" | "preview">("edit");
  // Fetched as the editor opens, so that it is there by the first preview.
  const markdown = useLateModule(markdownPreview);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <div role="tablist" className="flex gap-1">
        {(["edit", "preview"] as const).map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            disabled={disabled}
            onClick={() => setTab(t)}
            className={cx("h-7 rounded border px-3 text-xs", tab === t ? "border-border-strong bg-raised font-bold" : "border-transparent text-muted")}
          >
            {t === "edit" ? "Edit" : "Preview"}
          </button>
        ))}
      </div>
      {tab === "edit" ? (
        <textarea
          aria-label={label}
          placeholder={placeholder}
          value={value}
          disabled={disabled}
          onChange={(e) => onChange(e.target.value)}
          className="min-h-64 flex-1 resize-y rounded border border-border bg-raised p-2 font-mono text-xs"
        />
      ) : (
        markdown && <markdown.MarkdownPreview content={value} />
      )}
    </div>
  );
}
