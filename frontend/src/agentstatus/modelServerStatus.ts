import type { ModelServerStatus } from "../gateways/records";

const UNITS = ["o", "Ko", "Mo", "Go", "To"] as const;

export function formatBytes(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return "0 o";
  let n = value;
  let unit = 0;
  while (n >= 1000 && unit < UNITS.length - 1) {
    n /= 1000;
    unit += 1;
  }
  return `${unit === 0 ? Math.round(n) : n.toFixed(1)} ${UNITS[unit]}`;
}

export function overlayLabel(status: ModelServerStatus | null | undefined): string | null {
  if (!status) return null;
  if (status.state === "downloading") return "Téléchargement du modèle…";
  if (status.state === "starting" || status.state === "probing") return "Chargement du serveur…";
  return null;
}

const known = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);

export function downloadProgress(status: ModelServerStatus | null | undefined) {
  if (!status || status.state !== "downloading") return null;
  const percent = known(status.percent) ? Math.min(100, Math.max(0, status.percent)) : null;
  const byteLabel = known(status.downloadedBytes)
    ? known(status.totalBytes)
      ? `${formatBytes(status.downloadedBytes)} / ${formatBytes(status.totalBytes)}`
      : formatBytes(status.downloadedBytes)
    : null;
  return { percent, byteLabel, source: typeof status.source === "string" && status.source ? status.source : null };
}
