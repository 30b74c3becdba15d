// Whether this browser counts as paired. Only a hint for the shell: the
// server decides with its cookie, and any 401 ends the paired state.
import { gatewayError } from "../../gateways/errors";
import { pageBaseUrl, trimSlashes } from "./addresses";
import { readJson, type FetchLike } from "./httpClient";

export const PAIRED_KEY = "kavo.web.paired";

export type PairingErrorCode = "invalidOrExpired" | "invalidName" | "rateLimited" | "pairingFailed";

export interface PairingError {
  code: PairingErrorCode;
  message: string;
}

export const PAIRING_MESSAGES: Record<PairingErrorCode, string> = {
  invalidOrExpired: "Code invalide ou expiré.",
  invalidName: "Nom d'appareil invalide (1 à 40 caractères). Le code reste valable.",
  rateLimited: "Trop de tentatives. Réessayez dans quelques minutes avec un nouveau code.",
  pairingFailed: "Échec de l'appairage.",
};

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function memoryStore(): KeyValueStore {
  const map = new Map<string, string>();
  return {
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => void map.set(key, value),
    removeItem: (key) => void map.delete(key),
  };
}

/** Local storage when the browser lets the page use it (private modes may not), else memory. */
export function pageStore(): KeyValueStore {
  try {
    const storage = globalThis.localStorage;
    const probe = "kavo.web.probe";
    storage.setItem(probe, "1");
    storage.removeItem(probe);
    return storage;
  } catch {
    return memoryStore();
  }
}

export function classifyPairingFailure(status: number, body: unknown): PairingErrorCode {
  const code = typeof body === "object" && body !== null ? (body as { code?: unknown }).code : undefined;
  if (code === "invalid_or_expired") return "invalidOrExpired";
  if (code === "invalid_name") return "invalidName";
  if (code === "rate_limited" || status === 429) return "rateLimited";
  if (status === 401 || status === 403) return "invalidOrExpired";
  return "pairingFailed";
}

const unreachable = (error: unknown) =>
  gatewayError("TRANSPORT_ERROR", `Impossible de joindre le serveur : ${String(error)}`);

export interface PairingSessionOptions {
  baseUrl?: string;
  store?: KeyValueStore;
  fetch?: FetchLike;
}

export class PairingSession {
  private readonly baseUrl: string;
  private readonly store: KeyValueStore;
  private readonly fetchFn: FetchLike;
  private readonly unauthorizedHandlers = new Set<() => void>();

  constructor(options: PairingSessionOptions = {}) {
    this.baseUrl = trimSlashes(options.baseUrl ?? pageBaseUrl());
    this.store = options.store ?? pageStore();
    this.fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  }

  isPaired(): boolean {
    return this.store.getItem(PAIRED_KEY) === "1";
  }

  markPaired(): void {
    this.store.setItem(PAIRED_KEY, "1");
  }

  forget(): void {
    this.store.removeItem(PAIRED_KEY);
  }

  /** The caller passes the code normalised and the name trimmed and cut. */
  async pair(code: string, name: string): Promise<void> {
    let response: Response;
    try {
      response = await this.fetchFn(this.baseUrl + "/api/pair", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        credentials: "same-origin",
        body: JSON.stringify({ code, name }),
      });
    } catch (error) {
      throw unreachable(error);
    }
    if (!response.ok) {
      const kind = classifyPairingFailure(response.status, await readJson(response));
      throw { code: kind, message: PAIRING_MESSAGES[kind] } satisfies PairingError;
    }
    this.markPaired();
  }

  /**
   * Ends the session on the server. Signed out (mark removed) on success or a
   * 401; any other failure leaves the browser paired and rejects, since the
   * cookie may still be valid and a shared device must not look signed out.
   */
  async logout(): Promise<void> {
    let response: Response;
    try {
      response = await this.fetchFn(this.baseUrl + "/api/logout", { method: "POST", credentials: "same-origin" });
    } catch (error) {
      throw unreachable(error);
    }
    if (!response.ok && response.status !== 401) {
      const body = await readJson(response);
      const message = typeof body === "object" && body !== null ? (body as { message?: unknown }).message : undefined;
      throw gatewayError(
        "TRANSPORT_ERROR",
        typeof message === "string" && message !== ""
          ? `Échec de la déconnexion : ${message}`
          : `Échec de la déconnexion (HTTP ${response.status})`,
      );
    }
    this.forget();
  }

  notifyUnauthorized(): void {
    this.forget();
    for (const handler of [...this.unauthorizedHandlers]) handler();
  }

  onUnauthorized(handler: () => void): () => void {
    const own = () => handler();
    this.unauthorizedHandlers.add(own);
    return () => void this.unauthorizedHandlers.delete(own);
  }
}

let pageSession: PairingSession | null = null;

/** The page's one session, shared by the remote gateway set and the web shell. */
export function pagePairingSession(): PairingSession {
  pageSession ??= new PairingSession();
  return pageSession;
}
