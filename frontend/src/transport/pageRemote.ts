// The page's remote session and socket client, as the web views see them.
// The web build's gateway set registers them; the desktop build never does,
// so the desktop page carries none of the remote transport.
import type { GatewayError } from "../gateways/errors";

export type ConnectionState = "connecting" | "connected" | "reconnecting" | "closed";

export interface PageSocket {
  getConnectionState(): ConnectionState;
  onConnectionStateChange(listener: (state: ConnectionState) => void): () => void;
  disconnect(): void;
}

export interface PageSession {
  isPaired(): boolean;
  pair(code: string, name: string): Promise<void>;
  logout(): Promise<void>;
  forget(): void;
  onUnauthorized(handler: () => void): () => void;
}

let socket: PageSocket | null = null;
let session: PageSession | null = null;

export function registerPageRemote(remote: { session: PageSession | null; socket: PageSocket | null }): void {
  session = remote.session;
  socket = remote.socket;
}

export const pageSocket = (): PageSocket | null => socket;

const noServer: GatewayError = { code: "TRANSPORT_ERROR", message: "Impossible de joindre le serveur : no remote transport" };

// A page without the web transport (a test, a misbuilt page) is never paired.
const unpaired: PageSession = {
  isPaired: () => false,
  pair: () => Promise.reject(noServer),
  logout: async () => {},
  forget: () => {},
  onUnauthorized: () => () => {},
};

export const pageSession = (): PageSession => session ?? unpaired;
