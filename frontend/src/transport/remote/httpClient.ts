// Commands and device routes over HTTP; the browser carries the session cookie.
import { gatewayError, type GatewayError } from "../../gateways/errors";

export type FetchLike = typeof fetch;

export interface RemoteHttpClientOptions {
  baseUrl: string;
  token?: string;
  onUnauthorized?: () => void;
  fetch?: FetchLike;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const nonEmptyText = (value: unknown): value is string => typeof value === "string" && value !== "";

/** The body as JSON, or undefined when it is empty or not JSON. */
export async function readJson(response: Response): Promise<unknown> {
  let text: string;
  try {
    text = await response.text();
  } catch {
    return undefined;
  }
  if (text.trim() === "") return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** The rejection for a failed answer: the server's record when it sent one. */
export function errorFromAnswer(label: string, status: number, body: unknown): GatewayError {
  const fallback = `${label} failed (HTTP ${status})`;
  if (isObject(body) && (nonEmptyText(body.code) || nonEmptyText(body.message))) {
    return gatewayError(
      nonEmptyText(body.code) ? body.code : "ERROR",
      nonEmptyText(body.message) ? body.message : fallback,
    );
  }
  return gatewayError("TRANSPORT_ERROR", fallback);
}

export class RemoteHttpClient {
  private readonly baseUrl: string;
  private readonly token: string | undefined;
  private readonly onUnauthorized: (() => void) | undefined;
  private readonly fetchFn: FetchLike;

  constructor(options: RemoteHttpClientOptions) {
    this.baseUrl = options.baseUrl;
    this.token = options.token;
    this.onUnauthorized = options.onUnauthorized;
    this.fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  }

  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.request<T>("POST", "/api/invoke", { command, args }, `command '${command}'`);
  }

  async request<T = unknown>(method: string, path: string, body?: unknown, label = `${method} ${path}`): Promise<T> {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    let response: Response;
    try {
      response = await this.fetchFn(this.baseUrl + path, {
        method,
        headers,
        credentials: "same-origin",
        ...(body === undefined ? {} : { body: JSON.stringify(body) }),
      });
    } catch (error) {
      throw gatewayError("TRANSPORT_ERROR", `HTTP request for ${label} failed: ${String(error)}`);
    }
    if (!response.ok) {
      // Before the body: a slow or broken body must not delay leaving the paired state.
      if (response.status === 401) this.onUnauthorized?.();
      throw errorFromAnswer(label, response.status, await readJson(response));
    }
    return (await readJson(response)) as T;
  }
}
