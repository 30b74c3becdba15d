import { useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import type { AppExitWorkGuardStateDto } from "../gateways/records";
import { useSubscription } from "../gateways/subscription";
import { Button } from "../widgets/Button";
import { layers } from "../widgets/layers";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const MAX_DETAILS = 5;

// Work whose state could not be read holds the close back too.
export function unknownWorkCount(details: AppExitWorkGuardStateDto["details"]): number {
  return details.filter((d) => d.kind === "unknownWork").length;
}

export function exitMessage(
  state: Pick<AppExitWorkGuardStateDto, "totalWorkCount" | "busyAgentCount" | "activeBackgroundTaskCount">,
  unknown = 0,
): string {
  if (state.totalWorkCount === 1 && unknown === 0) return "1 travail actif sera interrompu si vous quittez Kavo maintenant.";
  const parts: string[] = [];
  if (state.busyAgentCount > 0)
    parts.push(state.busyAgentCount === 1 ? "1 agent travaille encore" : `${state.busyAgentCount} agents travaillent encore`);
  if (state.activeBackgroundTaskCount > 0)
    parts.push(
      state.activeBackgroundTaskCount === 1
        ? "1 tâche de fond est encore active"
        : `${state.activeBackgroundTaskCount} tâches de fond sont encore actives`,
    );
  if (unknown > 0)
    parts.push(unknown === 1 ? "l'état du travail d'un projet n'a pas pu être lu" : `l'état du travail de ${unknown} projets n'a pas pu être lu`);
  const said = parts.join(" et ");
  return `${said.charAt(0).toUpperCase()}${said.slice(1)}. Ces travaux seront interrompus si vous quittez Kavo maintenant.`;
}

export function detailLines(details: AppExitWorkGuardStateDto["details"]): string[] {
  const lines = details
    .slice(0, MAX_DETAILS)
    .map((d) =>
      d.kind === "busyAgent"
        ? `• Agent ${d.agentName} — ${d.projectName}`
        : d.kind === "unknownWork"
          ? `• État inconnu — ${d.projectName || "Kavo"} : ${d.error ?? ""}`
          : `• Tâche de fond ${(d.taskId ?? "").slice(0, 8)} — ${d.projectName}`,
    );
  const left = details.length - MAX_DETAILS;
  if (left > 0) lines.push(`+ ${left} autre${left > 1 ? "s" : ""}`);
  return lines;
}

export function ExitConfirmDialog() {
  const { system } = useGateways();
  const [state, setState] = useState<AppExitWorkGuardStateDto | null>(null);
  const [exiting, setExiting] = useState(false);
  const [failed, setFailed] = useState(false);
  const dialogRef = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const exitingRef = useRef(exiting);
  exitingRef.current = exiting;
  const shown = state !== null;

  useSubscription(() => system.onAppExitWorkGuard((payload) => setState(payload)), [system]);

  const cancel = () => {
    if (exitingRef.current) return;
    setState(null);
    setFailed(false);
  };

  useEffect(() => {
    if (!shown) return;
    cancelRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        cancel();
        return;
      }
      if (event.key !== "Tab" || !dialogRef.current) return;
      const items = Array.from(dialogRef.current.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (items.length === 0) return;
      event.preventDefault();
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 || at < 0 ? 0 : at + 1;
      items[next]!.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shown]);

  const quit = async () => {
    setExiting(true);
    setFailed(false);
    try {
      await system.confirmAppExit();
    } catch {
      setFailed(true);
    } finally {
      setExiting(false);
    }
  };

  if (!state) return null;
  const lines = detailLines(state.details);
  return (
    <div style={{ zIndex: layers.toast }} className="fixed inset-0 flex items-center justify-center bg-black/50">
      <div
        ref={dialogRef}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="app-exit-confirm-title"
        aria-describedby="app-exit-confirm-desc"
        onClick={(e) => e.stopPropagation()}
        className="w-full max-w-[520px] min-w-[440px] rounded-lg border border-border bg-surface p-4"
      >
        <h2 id="app-exit-confirm-title" className="text-base font-semibold">
          Du travail est encore en cours
        </h2>
        <p id="app-exit-confirm-desc" className="mt-2 text-sm">
          {exitMessage(state, unknownWorkCount(state.details))}
        </p>
        <p className="mt-1 text-sm text-muted">Annulez la fermeture pour laisser les agents et les tâches se terminer.</p>
        {lines.length > 0 && (
          <ul data-testid="exit-details" className="mt-2 text-sm">
            {lines.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
        )}
        {failed && (
          <p role="alert" className="mt-2 text-sm text-danger">
            Kavo n'a pas pu quitter correctement. Réessayez ou consultez les logs.
          </p>
        )}
        <div className="mt-4 flex justify-end gap-2">
          <Button ref={cancelRef} variant="ghost" disabled={exiting} onClick={cancel}>
            Annuler
          </Button>
          <Button variant="danger" loading={exiting} disabled={exiting} onClick={() => void quit()}>
            {exiting ? "Fermeture…" : "Quitter quand même"}
          </Button>
        </div>
      </div>
    </div>
  );
}
