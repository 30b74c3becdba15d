import { useEffect, useRef } from "react";
import { cx } from "./cx";

/**
 * A failure's message where it is drawn; it scrolls itself into view when it
 * appears or changes, since a panel scrolled to its lower forms would hide it.
 */
export function ErrorAlert({ message, className }: { message: string; className?: string }) {
  const ref = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [message]);
  return (
    <p ref={ref} role="alert" className={cx("rounded border border-danger bg-danger/10 px-2 py-1 text-sm text-danger", className)}>
      {message}
    </p>
  );
}
