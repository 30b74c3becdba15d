// What the editor checks in the page before the native side checks it again.
import type { ModelServerConfigDto } from "../gateways/records";

export type SourceKind = "huggingFace" | "localPath";

export const MANAGED_FLAGS = ["--model", "-m", "-hf", "--port", "--host", "-ngl", "--gpu-layers", "-c", "--ctx-size", "--jinja"] as const;

export const STOP_POLICIES: { value: ModelServerConfigDto["stopPolicy"]; label: string }[] = [
  { value: "stopOnAppExit", label: "Stop on app exit" },
  { value: "keepAlive", label: "Keep alive" },
  { value: "stopWhenUnused", label: "Stop when unused" },
];

function randomId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  let tail = "";
  for (let i = 0; i < 8; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `srv-${tail}`;
}

export function blankServer(): ModelServerConfigDto {
  return {
    id: randomId(),
    kind: "llamaCpp",
    name: "",
    baseURL: "http://localhost:8080/v1",
    port: 8080,
    servedModelName: "",
    host: "127.0.0.1",
    jinja: false,
    args: [],
    autoStart: false,
    stopPolicy: "stopOnAppExit",
  };
}

export function isHubReference(value: string): boolean {
  const v = value.trim();
  if (v === "" || /\s/.test(v) || /^https?:\/\//.test(v)) return false;
  const colons = v.split(":");
  if (colons.length > 2) return false;
  if (colons.length === 2 && colons[1] === "") return false;
  const parts = colons[0]!.split("/");
  return parts.length === 2 && parts.every((p) => p !== "");
}

export function isAbsolutePath(value: string): boolean {
  return /^[/\\]/.test(value) || /^[A-Za-z]:[/\\]/.test(value);
}

export function guessServedName(kind: SourceKind, value: string): string {
  const v = value.trim();
  if (v === "") return "";
  if (kind === "localPath") {
    const last = v.split(/[/\\]/).pop() ?? "";
    return last.replace(/\.gguf$/i, "");
  }
  const beforeColon = v.split(":")[0]!;
  return beforeColon.split("/").pop() ?? "";
}

/** The managed flags among the extra arguments, once each, in order of first appearance. */
export function managedFlagsIn(args: readonly string[]): string[] {
  const found: string[] = [];
  for (const arg of args) {
    const flag = arg.split("=")[0]!;
    if ((MANAGED_FLAGS as readonly string[]).includes(flag) && !found.includes(flag)) found.push(flag);
  }
  return found;
}

export function managedFlagWarning(args: readonly string[]): string | null {
  const flags = managedFlagsIn(args);
  return flags.length ? `${flags.join(", ")} : cette option est déjà pilotée par un champ ci-dessus.` : null;
}

export type ServerField = "name" | "baseURL" | "port" | "servedModelName" | "host" | "modelSource";
export type ServerMessages = Partial<Record<ServerField, string>>;

export function validateServer(c: ModelServerConfigDto): ServerMessages {
  const m: ServerMessages = {};
  if (c.name.trim() === "") m.name = "Name is required.";
  const base = c.baseURL.trim();
  if (base === "" || !/^https?:\/\//.test(base)) m.baseURL = "Base URL must start with http:// or https://.";
  if (!Number.isInteger(c.port) || c.port < 1 || c.port > 65535) m.port = "Port must be an integer between 1 and 65535.";
  if (c.servedModelName.trim() === "") m.servedModelName = "Le nom du modèle est requis.";
  if (c.host.trim() === "" || /\s/.test(c.host)) m.host = "L'adresse d'écoute est requise et ne doit pas contenir d'espace.";
  const src = c.modelSource;
  if (src?.type === "localPath") {
    const path = src.path.trim();
    if (path === "") m.modelSource = "Le chemin du fichier .gguf est requis.";
    else if (!isAbsolutePath(path)) m.modelSource = "Le chemin du fichier doit être absolu.";
  } else if (src?.type === "huggingFace") {
    if (src.repo.trim() === "") m.modelSource = "Le modèle Hugging Face est requis.";
    else if (!isHubReference(src.repo))
      m.modelSource = "Format attendu : auteur/modèle ou auteur/modèle:quant (ex. unsloth/Qwen3.5-9B-GGUF:Q4_K_M).";
  } else if (c.autoStart) m.modelSource = "Le démarrage automatique nécessite une source de modèle.";
  return m;
}

/** The fields that shape the command line; only they ask for a new preview. */
export function commandShape(c: ModelServerConfigDto): string {
  return JSON.stringify([c.modelSource ?? null, c.port, c.host, c.gpuLayers ?? null, c.contextSize ?? null, c.jinja, c.binaryPath ?? null, c.args]);
}

export const IN_USE_MESSAGE =
  "Ce serveur est encore utilisé par un profil : détache-le d'abord (choisis « aucun » ou un autre serveur) avant de le supprimer.";
