import { useEffect, useRef } from "react";
import { Spinner } from "../widgets/Spinner";
import { cellLayers } from "../widgets/layers";
import { useSeedBusy, useTargetAnnouncements } from "./AgentActivityProvider";

export function timeOfDay(atMs: number): string | null {
  if (!Number.isFinite(atMs) || atMs <= 0) return null;
  try {
    return new Date(atMs).toLocaleTimeString();
  } catch {
    return null;
  }
}

export function TargetAnnouncementsOverlay({ projectId, agentId }: { projectId: string; agentId: string }) {
  useSeedBusy(projectId, agentId);
  const { announcements, active } = useTargetAnnouncements(agentId);
  const listRef = useRef<HTMLOListElement>(null);

  useEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [announcements]);

  if (!active) return null;
  return (
    <div
      data-testid="target-announcements-overlay"
      role="status"
      aria-live="polite"
      style={{ zIndex: cellLayers.targetAnnouncements }}
      className="pointer-events-none absolute inset-0 flex flex-col bg-canvas/85 p-3 backdrop-blur-sm"
    >
      <div className="flex items-center gap-2 text-sm text-content">
        <Spinner size={14} />
        <span>Un agent est en train de lui parler…</span>
      </div>
      <ol ref={listRef} className="mt-2 flex flex-1 flex-col justify-end gap-1 overflow-auto text-sm">
        {announcements.map((note) => {
          const time = timeOfDay(note.atMs);
          return (
            <li key={note.seq} className="whitespace-pre-line">
              {time && <span className="mr-2 text-faint">{time}</span>}
              {note.text}
            </li>
          );
        })}
      </ol>
    </div>
  );
}
