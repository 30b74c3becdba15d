// Where the remote client finds its server: the page's own origin, unless told.
export interface RemoteAddresses {
  baseUrl: string;
  wsUrl: string;
}

export function trimSlashes(url: string): string {
  return url.replace(/\/+$/, "");
}

export function socketUrlOf(baseUrl: string): string {
  if (baseUrl.startsWith("https://")) return "wss://" + baseUrl.slice("https://".length);
  if (baseUrl.startsWith("http://")) return "ws://" + baseUrl.slice("http://".length);
  return baseUrl;
}

export function pageBaseUrl(): string {
  const origin = typeof location === "undefined" ? "" : location.origin;
  return trimSlashes(origin && origin !== "null" ? origin : "http://localhost");
}

export function remoteAddresses(given: { baseUrl?: string; wsUrl?: string } = {}): RemoteAddresses {
  const baseUrl = trimSlashes(given.baseUrl ?? pageBaseUrl());
  return { baseUrl, wsUrl: trimSlashes(given.wsUrl ?? socketUrlOf(baseUrl)) };
}
