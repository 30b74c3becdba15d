import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Button } from "./Button";
import { layers } from "./layers";
import { cx } from "./cx";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Open modals, newest last; only the top one handles keys.
const stack: object[] = [];

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el !== root);
}

const SIZES = { sm: "max-w-[24rem]", md: "max-w-[32rem]", lg: "max-w-[42rem]", xl: "max-w-[56rem]" } as const;

export function Modal({
  open,
  title,
  onClose,
  size = "md",
  footer,
  children,
}: {
  open: boolean;
  title: string;
  onClose: () => void;
  size?: keyof typeof SIZES;
  /** Kept in view under the scrolled content, never over it. */
  footer?: ReactNode;
  children?: ReactNode;
}) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const titleId = useId();

  useEffect(() => {
    if (!open) return;
    const dialog = dialogRef.current;
    if (!dialog) return;
    const token = {};
    const previous = document.activeElement as HTMLElement | null;
    stack.push(token);
    (focusables(dialog)[0] ?? dialog).focus();

    const onKey = (event: KeyboardEvent) => {
      if (stack[stack.length - 1] !== token) return;
      if (event.key === "Escape") {
        event.preventDefault();
        onCloseRef.current();
        return;
      }
      if (event.key !== "Tab") return;
      const items = focusables(dialog);
      event.preventDefault();
      if (items.length === 0) {
        dialog.focus();
        return;
      }
      const index = items.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey
        ? index <= 0
          ? items[items.length - 1]
          : items[index - 1]
        : index === -1 || index === items.length - 1
          ? items[0]
          : items[index + 1];
      next?.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      const at = stack.indexOf(token);
      if (at >= 0) stack.splice(at, 1);
      previous?.focus?.();
    };
  }, [open]);

  if (!open) return null;
  return createPortal(
    <div
      className="fixed inset-0 flex items-center justify-center bg-black/55"
      style={{ zIndex: layers.floatingWindow }}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className={cx("flex max-h-[80vh] w-full flex-col rounded-lg border border-border bg-surface", SIZES[size])}
      >
        <header className="flex items-center justify-between border-b border-border px-3 py-2">
          <h2 id={titleId} className="text-sm font-semibold">
            {title}
          </h2>
          <Button variant="ghost" size="sm" aria-label={`close ${title}`} onClick={onClose}>
            Close
          </Button>
        </header>
        <div className="min-h-0 overflow-auto p-3">{children}</div>
        {footer && <footer className="flex shrink-0 justify-end gap-2 border-t border-border px-3 py-2">{footer}</footer>}
      </div>
    </div>,
    document.body,
  );
}
