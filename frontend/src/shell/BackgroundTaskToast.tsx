import { useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { hold } from "../gateways/subscription";
import { layers } from "../widgets/layers";

export interface TaskToast {
  id: string;
  projectId: string;
  agentId: string;
  taskId: string;
  state: string;
}

const FINISHED = new Set(["completed", "failed", "cancelled", "delivered"]);
const KEEP = 3;
const LIFETIME_MS = 7000;

export function useTaskToasts() {
  const { system } = useGateways();
  const [toasts, setToasts] = useState<TaskToast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const remove = (id: string) => setToasts((list) => list.filter((t) => t.id !== id));

  useEffect(() => {
    const live = timers.current;
    const release = hold(
      system.onDomainEvent((event) => {
        if (event.type !== "backgroundTaskChanged" || !FINISHED.has(event.state)) return;
        const toast: TaskToast = {
          id: `${event.taskId}-${event.state}-${Date.now()}`,
          projectId: event.projectId,
          agentId: event.agentId,
          taskId: event.taskId,
          state: event.state,
        };
        setToasts((list) => [...list, toast].slice(-KEEP));
        const timer = setTimeout(() => {
          live.delete(timer);
          remove(toast.id);
        }, LIFETIME_MS);
        live.add(timer);
      }),
    );
    return () => {
      release();
      for (const t of live) clearTimeout(t);
      live.clear();
    };
  }, [system]);

  return { toasts, remove };
}

export function BackgroundTaskToasts({ toasts, onOpen }: { toasts: TaskToast[]; onOpen: (toast: TaskToast) => void }) {
  if (toasts.length === 0) return null;
  return (
    <div style={{ zIndex: layers.toast, width: "20rem", maxWidth: "calc(100vw - 2rem)" }} className="fixed right-4 bottom-4 flex flex-col gap-2">
      {toasts.map((t) => (
        <button key={t.id} type="button" onClick={() => onOpen(t)} className="rounded-md border border-border bg-surface p-2 text-left text-sm shadow">
          <div>{`Background task ${t.state}`}</div>
          <div className="text-xs text-muted">{`${t.agentId.slice(0, 8)} · ${t.taskId.slice(0, 8)}`}</div>
        </button>
      ))}
    </div>
  );
}
