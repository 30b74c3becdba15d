import { useRef, type ReactNode, type PointerEvent } from "react";

export function clampWidth(width: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, width));
}

export function Dock({
  side,
  width,
  onResize,
  minWidth = 240,
  maxWidth = 720,
  label,
  children,
}: {
  side: "left" | "right";
  width: number;
  onResize: (width: number) => void;
  minWidth?: number;
  maxWidth?: number;
  label?: string;
  children?: ReactNode;
}) {
  const drag = useRef<{ x: number; width: number } | null>(null);

  const widthAt = (clientX: number) => {
    const start = drag.current!;
    const travel = side === "left" ? clientX - start.x : start.x - clientX;
    return clampWidth(start.width + travel, minWidth, maxWidth);
  };

  const separator = (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={`resize ${side} dock`}
      className="w-1 shrink-0 cursor-col-resize bg-border"
      onPointerDown={(event: PointerEvent<HTMLDivElement>) => {
        event.currentTarget.setPointerCapture?.(event.pointerId);
        drag.current = { x: event.clientX, width };
      }}
      onPointerMove={(event) => {
        if (drag.current) onResize(widthAt(event.clientX));
      }}
      onPointerUp={(event) => {
        if (!drag.current) return;
        onResize(widthAt(event.clientX));
        drag.current = null;
      }}
    />
  );

  return (
    <aside aria-label={label ?? `${side} dock`} className="flex h-full shrink-0 bg-surface" style={{ width }}>
      {side === "right" && separator}
      <div className="min-w-0 flex-1 overflow-auto">{children}</div>
      {side === "left" && separator}
    </aside>
  );
}
