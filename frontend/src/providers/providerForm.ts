import type { ProviderDto } from "../gateways/records";

export const CUSTOM_CHOICE = "__custom__";
export const DEFAULT_NPM = "@ai-sdk/openai-compatible";

/** The chosen provider always; the others when the search is empty or found in their name or id. */
export function offeredProviders<T extends ProviderDto>(providers: readonly T[], chosen: string, search: string): T[] {
  const needle = search.trim().toLowerCase();
  return providers.filter(
    (p) => p.providerId === chosen || needle === "" || p.displayName.toLowerCase().includes(needle) || p.providerId.toLowerCase().includes(needle),
  );
}

export interface ProviderFields {
  mode: "catalog" | "custom";
  providerId: string;
  model: string;
  npm: string;
  baseUrl: string;
  displayName: string;
  apiKey: string;
}

export type FieldErrors = Partial<Record<"provider" | "model" | "npm" | "baseUrl" | "apiKey", string>>;

export function providerFieldErrors(f: ProviderFields, withNpm: boolean): FieldErrors {
  const e: FieldErrors = {};
  if (f.providerId.trim() === "") e.provider = "Le provider est obligatoire.";
  if (f.model.trim() === "") e.model = "Le modèle est obligatoire.";
  if (f.mode === "custom" && withNpm && f.npm.trim() === "") e.npm = "Le paquet npm est obligatoire.";
  if (f.mode === "custom" && f.baseUrl.trim() === "") e.baseUrl = "L'URL de base est obligatoire.";
  if (f.apiKey === "") e.apiKey = "La clé API est obligatoire.";
  return e;
}

export interface ProviderSaveInput {
  providerId: string;
  model: string;
  apiKey: string;
  custom: { npm?: string; baseUrl: string; displayName?: string } | null;
}

/** Texts trimmed but the key, sent as typed; `custom` only in custom mode; an empty label left out. */
export function saveInput(f: ProviderFields, withNpm: boolean): ProviderSaveInput {
  let custom: ProviderSaveInput["custom"] = null;
  if (f.mode === "custom") {
    custom = { baseUrl: f.baseUrl.trim() };
    if (withNpm) custom = { npm: f.npm.trim(), ...custom };
    const label = f.displayName.trim();
    if (label !== "") custom.displayName = label;
  }
  return { providerId: f.providerId.trim(), model: f.model.trim(), apiKey: f.apiKey, custom };
}
