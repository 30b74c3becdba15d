import { useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { useSubscription } from "../gateways/subscription";
import { layers } from "../widgets/layers";

export interface SandboxNotice {
  id: string;
  agentId: string;
  text: string;
}

// A repository the user's git would run is worth more than a glance: each
// notice stays until it is dismissed, the oldest making way past a few.
const KEEP = 5;

export function useSandboxNotices() {
  const { system } = useGateways();
  const [notices, setNotices] = useState<SandboxNotice[]>([]);
  useSubscription(
    () =>
      system.onDomainEvent((event) => {
        if (event.type !== "agentSandboxNotice") return;
        const { agentId, text } = event;
        setNotices((list) => {
          if (list.some((n) => n.agentId === agentId && n.text === text)) return list;
          return [...list, { id: `${agentId}\u0000${text}`, agentId, text }].slice(-KEEP);
        });
      }),
    [system],
  );
  const dismiss = (id: string) => setNotices((list) => list.filter((n) => n.id !== id));
  return { notices, dismiss };
}

export function SandboxNotices({ notices, onDismiss }: { notices: SandboxNotice[]; onDismiss: (id: string) => void }) {
  if (notices.length === 0) return null;
  return (
    <div style={{ zIndex: layers.toast, width: "28rem", maxWidth: "calc(100vw - 2rem)" }} className="fixed bottom-4 left-4 flex flex-col gap-2">
      {notices.map((n) => (
        <div key={n.id} role="alert" className="rounded-md border border-border bg-surface p-2 text-sm shadow">
          <div className="flex items-center justify-between gap-2">
            <span>{`Sandbox · agent ${n.agentId.slice(0, 8)}`}</span>
            <button type="button" aria-label="Dismiss sandbox notice" onClick={() => onDismiss(n.id)} className="text-xs text-muted">
              Dismiss
            </button>
          </div>
          <div className="break-all text-xs">{n.text}</div>
        </div>
      ))}
    </div>
  );
}
