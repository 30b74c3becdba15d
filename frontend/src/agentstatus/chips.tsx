import { useEffect, useState, type FormEvent } from "react";
import type { ModelServerStatus, ResolvedSystemPermissionsDto } from "../gateways/records";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import type { LaunchFailure, SessionLimit } from "./useAgents";

const CHIP = "inline-flex items-center rounded px-1.5 py-0.5 text-[11px] font-medium";
const TONE = {
  danger: "bg-danger/15 text-danger",
  warning: "bg-warning/15 text-warning",
  success: "bg-success/15 text-success",
  primary: "bg-primary/15 text-primary",
  muted: "bg-raised text-muted",
} as const;

const two = (n: number) => String(n).padStart(2, "0");

/** Whole seconds left, rounded up and never below 0: "2m 5s" or "59s". */
export function formatTimeLeft(ms: number): string {
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  return seconds >= 60 ? `${Math.floor(seconds / 60)}m ${seconds % 60}s` : `${seconds}s`;
}

/**
 * The next moment at that local time: today, or tomorrow once today's has
 * passed, since a limit still holds until its resume time comes round.
 */
export function resumeTimeFrom(text: string, now: Date): number | null {
  const match = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return null;
  const at = new Date(now);
  at.setHours(hours, minutes, 0, 0);
  if (at.getTime() < now.getTime()) at.setDate(at.getDate() + 1);
  return at.getTime();
}

function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

export function SessionLimitChip({
  state,
  onCancelResume,
  onSetResumeAt,
  busy = false,
}: {
  state: SessionLimit;
  onCancelResume: () => void;
  onSetResumeAt: (atMs: number) => void;
  busy?: boolean;
}) {
  const [field, setField] = useState("");
  const now = useNow(state.resumeFireAt !== undefined);
  const until = state.limitedUntil !== undefined ? new Date(state.limitedUntil) : null;
  const label = until ? `limité jusqu'à ${two(until.getHours())}:${two(until.getMinutes())}` : "limité";
  const askTime = state.suspected && state.limitedUntil === undefined && state.resumeFireAt === undefined;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const at = resumeTimeFrom(field, new Date());
    if (at === null) return;
    onSetResumeAt(at);
    setField("");
  };

  return (
    <div className="flex flex-wrap items-center gap-2">
      <span
        aria-label="session limit"
        title={state.suspected ? "Limite de session détectée sans heure fiable" : "Limite de session atteinte"}
        className={cx(CHIP, TONE.danger)}
      >
        {label}
      </span>
      {askTime && (
        <form aria-label="resume time form" onSubmit={submit} className="flex items-center gap-1 text-xs">
          <span className="text-muted">heure inconnue</span>
          <input
            aria-label="resume time"
            value={field}
            onChange={(e) => setField(e.target.value)}
            className="h-6 w-16 rounded border border-border bg-raised px-1"
          />
          <Button type="submit" size="sm" aria-label="schedule resume" disabled={busy || field.trim() === ""}>
            Programmer la reprise
          </Button>
        </form>
      )}
      {state.resumeFireAt !== undefined && (
        <>
          <span aria-label="resume countdown" className="text-xs text-muted">
            {`reprise dans ${formatTimeLeft(state.resumeFireAt - now)}`}
          </span>
          <Button size="sm" variant="ghost" aria-label="cancel resume" disabled={busy} onClick={onCancelResume}>
            Annuler la reprise
          </Button>
        </>
      )}
    </div>
  );
}

export function LaunchStatusChip({ status, failure }: { status?: ModelServerStatus | null; failure?: LaunchFailure | null }) {
  const [open, setOpen] = useState(false);
  const shown: { code: string; message: string; cause?: string } | null =
    failure ?? (status?.state === "failed" ? { code: status.code, message: status.message } : null);
  if (shown)
    return (
      <div className="flex flex-col gap-1">
        <div className="flex items-center gap-2">
          <span role="alert" aria-label="model server launch failed" className={cx(CHIP, TONE.danger)}>
            {`Échec du lancement : ${shown.message}`}
          </span>
          <Button size="sm" variant="ghost" aria-label="toggle launch failure detail" onClick={() => setOpen((o) => !o)}>
            Détails
          </Button>
        </div>
        {open && (
          <span aria-label="launch failure detail" className="font-mono text-[11px] text-muted">
            {`code ${shown.code}${shown.cause ? ` · cause ${shown.cause}` : ""}`}
          </span>
        )}
      </div>
    );
  if (!status || status.state === "notConfigured" || status.state === "failed") return null;
  const [text, tone, role] = {
    probing: ["vérification du serveur…", TONE.muted, "status"],
    starting: ["démarrage du serveur…", TONE.warning, "status"],
    downloading: ["téléchargement du modèle…", TONE.warning, "status"],
    ready: [status.state === "ready" && status.reused ? "serveur prêt (réutilisé)" : "serveur prêt", TONE.success, undefined],
  }[status.state];
  return (
    <span role={role} aria-label="model server status" className={cx(CHIP, tone)}>
      {text}
    </span>
  );
}

export function networkWord(state: Pick<ResolvedSystemPermissionsDto, "effective" | "runtimeLock">): string {
  if (state.runtimeLock?.state === "locked") return "Verrouillé";
  if (state.effective === "allow") return "Autorisé";
  if (state.effective === "deny") return "Interdit";
  return "Demande";
}

export function NetworkChip({ state }: { state: ResolvedSystemPermissionsDto }) {
  const locked = state.runtimeLock?.state === "locked";
  const word = networkWord(state);
  const tone = locked ? TONE.warning : state.effective === "allow" ? TONE.success : state.effective === "deny" ? TONE.danger : TONE.primary;
  return (
    <span
      aria-label={`network ${word}`}
      title={locked ? state.runtimeLock?.reason || "Réseau verrouillé par le runtime" : `État effectif : ${word}`}
      className={cx(CHIP, tone)}
    >
      {`Réseau: ${word}`}
    </span>
  );
}
