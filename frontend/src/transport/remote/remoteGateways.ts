// The web build's gateway set: commands over HTTP with the desktop's names and
// argument records, streams over the page's one socket, and the desktop-only
// operations refused.
import type * as G from "../../gateways/gateways";
import type * as R from "../../gateways/records";
import { gatewayError, type GatewayError } from "../../gateways/errors";
import type { ShellBridge } from "../desktop/shellBridge";
import { createDesktopGateways } from "../desktop/desktopGateways";
import { commandArgs, commandCalls, type Invoke } from "../commands";
import { remoteAddresses } from "./addresses";
import { RemoteHttpClient, type FetchLike } from "./httpClient";
import { pagePairingSession, type PairingSession } from "./pairingSession";
import { registerPageRemote } from "../pageRemote";
import { RemoteSocketClient, type AttachedTerminal, type RemoteSocketClientOptions } from "./socketClient";

export function unsupported(what: string): GatewayError {
  return gatewayError("UNSUPPORTED_ON_WEB", `${what} is not available in the web client (desktop-only).`);
}

const refuseAtCall = (what: string) => (): never => {
  throw unsupported(what);
};
const refuseLater = (what: string) => () => Promise.reject(unsupported(what));
const noSubscription = async (): Promise<G.Unsubscribe> => () => {};

let pageSocket: RemoteSocketClient | null = null;

/** The page's socket client, read by the web shell and the connection displays. */
export function pageSocketClient(): RemoteSocketClient | null {
  return pageSocket;
}

export function disconnectPageSocketClient(): void {
  pageSocket?.disconnect();
}

// The desktop set's command table, with every command posted to the server.
// Its channel, event and dialog paths are all replaced below and never reached.
function invokeOnly(http: RemoteHttpClient): ShellBridge {
  const never = () => {
    throw new Error("the web client has no window shell");
  };
  return { invoke: (command, args) => http.invoke(command, args), channel: never, listen: never, openDialog: never };
}

export interface RemoteGatewayOptions {
  baseUrl?: string;
  wsUrl?: string;
  session?: PairingSession;
  fetch?: FetchLike;
  socket?: Omit<RemoteSocketClientOptions, "wsUrl" | "onReconnectFailed">;
}

export function createRemoteGateways(options: RemoteGatewayOptions = {}): G.GatewaySet {
  const { baseUrl, wsUrl } = remoteAddresses(options);
  const session = options.session ?? pagePairingSession();
  let socket: RemoteSocketClient | null = null;
  const http = new RemoteHttpClient({
    baseUrl,
    ...(options.fetch ? { fetch: options.fetch } : {}),
    onUnauthorized: () => {
      session.notifyUnauthorized();
      socket?.disconnect();
    },
  });
  socket = new RemoteSocketClient({
    ...options.socket,
    wsUrl,
    // An expired session then answers 401, which ends the pairing.
    onReconnectFailed: () => void http.invoke("health", commandArgs("health")).catch(() => {}),
  });
  const ws = socket;
  pageSocket = ws;
  registerPageRemote({ session, socket: ws });

  const base = createDesktopGateways(invokeOnly(http));
  const invoke: Invoke = (command, args) => http.invoke(command, args);

  const handle = (attached: AttachedTerminal): G.TerminalHandle => {
    const { sessionId } = attached;
    const h: G.TerminalHandle = {
      sessionId,
      // Frames leave in call order, so keys reach the session as typed.
      write: (bytes) => ws.writeInput(sessionId, bytes),
      resize: (rows, cols) => ws.sendFireAndForget("terminal.resize", { sessionId, rows, cols }),
      detach: () => ws.detachTerminal(sessionId),
      close: () => ws.closeTerminalSession(sessionId),
    };
    return attached.assignedConversationId ? { ...h, assignedConversationId: attached.assignedConversationId } : h;
  };
  // What the process printed before the stream began comes first. Not
  // waited for: a view takes nothing in until its open has settled.
  const started = async (attached: Promise<AttachedTerminal>, onData: G.OutputSink) => {
    const result = await attached;
    if (result.scrollback.length > 0) void onData(result.scrollback);
    return handle(result);
  };
  const reattach = async (sessionId: string, onData: G.OutputSink): Promise<G.Reattached> => {
    const result = await ws.attachTerminal({ sessionId, lastSeq: null, onData });
    return { handle: handle(result), scrollback: result.scrollback, sizes: result.sizes };
  };

  // Views subscribe independently; the socket has one slot, so it holds a fan-out.
  const domainHandlers = new Set<(event: R.DomainEventDto) => void>();
  const fanOut = (event: R.DomainEventDto) => {
    for (const h of [...domainHandlers]) h(event);
  };

  const system: G.SystemGateway = {
    health: base.system.health,
    onDomainEvent: async (handler) => {
      await ws.ensureConnected().catch(() => {
        throw gatewayError("WS_CLOSED", "socket not connected");
      });
      const own = (event: R.DomainEventDto) => handler(event);
      domainHandlers.add(own);
      ws.setDomainEventHandler(fanOut);
      return () => {
        domainHandlers.delete(own);
        if (domainHandlers.size === 0) ws.clearDomainEventHandler();
      };
    },
    pickFolder: refuseAtCall("Native folder picker"),
    pickArchiveFile: refuseAtCall("Native file picker"),
    onAppExitWorkGuard: noSubscription,
    confirmAppExit: refuseAtCall("Confirming an app exit"),
  };

  const agent: G.AgentGateway = {
    ...base.agent,
    launchAgent: (projectId, agentId, { rows, cols, conversationId, nodeId }, onData) =>
      started(
        ws.launchAgent({
          projectId,
          agentId,
          rows,
          cols,
          onData,
          ...(nodeId === undefined ? {} : { nodeId }),
          ...(conversationId === undefined ? {} : { conversationId }),
        }),
        onData,
      ),
    reattach,
  };

  // The desktop's own logging of these calls stays in the window.
  const input = commandCalls("input", invoke);

  const terminal: G.TerminalGateway = {
    openTerminal: ({ cwd, rows, cols, nodeId }, onData) =>
      started(ws.openTerminal({ cwd, rows, cols, onData, ...(nodeId === undefined ? {} : { nodeId }) }), onData),
    reattach,
    closeTerminal: (sessionId) => ws.closeTerminalSession(sessionId),
  };

  const path = (id: string) => encodeURIComponent(id);
  const device: G.DeviceGateway = {
    listDevices: async () => (await http.request<R.DeviceListDto>("GET", "/api/devices")).devices,
    createPairingCode: () => http.request("POST", "/api/pairing-code"),
    renameDevice: (deviceId, name) => http.request("POST", `/api/devices/${path(deviceId)}/rename`, { name }),
    revokeDevice: (deviceId) => http.request("POST", `/api/devices/${path(deviceId)}/revoke`),
    revokeAllDevices: () => http.request("POST", "/api/devices/revoke-all"),
  };

  const ticket: G.TicketGateway = {
    ...base.ticket,
    sendTicketChat: async (sessionId, prompt, onChunk) => {
      const reply = await ws.send("chat.send", { sessionId, prompt });
      const payload = reply.payload as { chunk?: R.ReplyChunk } | undefined;
      if (payload && typeof payload === "object" && payload.chunk) onChunk(payload.chunk);
    },
  };

  const plugins = "Plugin management";
  return {
    ...base,
    system,
    agent,
    input,
    terminal,
    device,
    ticket,
    remote: { connect: refuseAtCall("Remote (SSH/WSL) connection") },
    desktopServer: {
      getExposureSettings: refuseLater("Embedded server settings"),
      saveExposureSettings: refuseLater("Embedded server settings"),
      previewExposure: refuseLater("Embedded server settings"),
      status: refuseLater("Embedded server status"),
      start: refuseLater("Starting the embedded server"),
      stop: refuseLater("Stopping the embedded server"),
      onStatusChanged: noSubscription,
    },
    window: {
      openViewWindow: refuseAtCall("Detaching a panel into an OS window"),
      closeViewWindow: refuseAtCall("Closing a detached OS window"),
      listOpenViewWindows: async () => [],
      onViewWindowClosed: noSubscription,
    },
    focusedProject: {
      setFocusedProject: async () => {},
      getFocusedProject: async () => null,
      onFocusedProjectChanged: noSubscription,
    },
    plugin: {
      listPlugins: refuseLater(plugins),
      reviewPackage: refuseLater(plugins),
      installFromArchive: refuseLater(plugins),
      installFromDirectory: refuseLater(plugins),
      setEnabled: refuseLater(plugins),
      uninstall: refuseLater(plugins),
      listRuntimeContributions: async () => ({ plugins: [] }),
      openPluginsFolder: refuseLater(plugins),
    },
  };
}
