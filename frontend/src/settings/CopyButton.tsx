import { useEffect, useRef, useState } from "react";
import { Button } from "../widgets/Button";
import { systemClock, type Clock } from "./clock";

/** "Copier" that reads "Copié" for `holdMs` after a successful copy; a refused copy changes nothing. */
export function CopyButton({
  value,
  label,
  holdMs = 1500,
  disabled,
  clock = systemClock,
}: {
  value: string;
  label?: string;
  holdMs?: number;
  disabled?: boolean;
  clock?: Clock;
}) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<unknown>(null);
  useEffect(() => () => clock.clearTimeout(timer.current), [clock]);
  const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  const copy = async () => {
    try {
      await clipboard!.writeText(value);
    } catch {
      return;
    }
    setCopied(true);
    clock.clearTimeout(timer.current);
    timer.current = clock.setTimeout(() => setCopied(false), holdMs);
  };
  return (
    <Button size="sm" variant="ghost" aria-label={label} disabled={disabled || !clipboard?.writeText} onClick={() => void copy()}>
      {copied ? "Copié" : "Copier"}
    </Button>
  );
}
