// Desktop transport: each gateway operation is one IPC command of the window
// shell, built from the command list; streams add their channel here.
import type * as G from "../../gateways/gateways";
import type * as R from "../../gateways/records";
import { gatewayError } from "../../gateways/errors";
import { createUiPreferences } from "../../readers/uiPreferences";
import { commandArgs, commandCalls, type Args, type CommandName, type Invoke } from "../commands";
import type { BridgeChannel, ShellBridge } from "./shellBridge";
import { attachOutput, bytesFromChannel, createIpcTerminalHandle } from "./terminalHandle";

const STATUS_POLL_MS = 2000;

export function createDesktopGateways(bridge: ShellBridge): G.GatewaySet {
  const call = <T = unknown>(command: CommandName, args: Args = {}) => bridge.invoke<T>(command, args);
  const invoke: Invoke = (command, args) => bridge.invoke(command, args);
  const calls = <K extends Parameters<typeof commandCalls>[0]>(group: K) => commandCalls(group, invoke);
  const listen = <T>(event: string, handler: (payload: T) => void) => bridge.listen<T>(event, handler);
  const onePath = (result: string | string[] | null) => (typeof result === "string" ? result : null);

  const outputChannel = (onData: G.OutputSink) => {
    const channel = bridge.channel<number[]>();
    attachOutput(channel, onData);
    return channel;
  };

  const reattach = async (sessionId: string, onData: G.OutputSink): Promise<G.Reattached> => {
    const channel = outputChannel(onData);
    const result = await call<R.ReattachTerminalDto>("reattach_terminal", {
      ...commandArgs("reattach_terminal", sessionId),
      onOutput: channel,
    });
    return {
      handle: createIpcTerminalHandle(bridge, result.sessionId, channel),
      scrollback: bytesFromChannel(result.scrollback ?? []),
      sizes: result.sizes ?? [],
    };
  };

  const logged =
    <A extends unknown[]>(step: string, send: (...args: A) => Promise<void>, command: CommandName) =>
    async (...args: A) => {
      const record = commandArgs(command, ...args).request;
      console.info("[input-gateway]", `${step}:start`, record);
      await send(...args);
      console.info("[input-gateway]", `${step}:ok`, record);
    };

  const system: G.SystemGateway = {
    ...calls("system"),
    onDomainEvent: (handler) => listen("domain://event", handler),
    pickFolder: async () => onePath(await bridge.openDialog({ directory: true, multiple: false })),
    pickArchiveFile: async () =>
      onePath(
        await bridge.openDialog({
          directory: false,
          multiple: false,
          filters: [{ name: "Plugin archive", extensions: ["kavoplug", "zip", "vsix"] }],
        }),
      ),
    onAppExitWorkGuard: (handler) => listen("app-exit-work-guard", handler),
  };

  const terminal: G.TerminalGateway = {
    ...calls("terminal"),
    openTerminal: async (request, onData) => {
      const channel = outputChannel(onData);
      const result = await call<R.TerminalSessionDto>("open_terminal", {
        ...commandArgs("open_terminal", request),
        onOutput: channel,
      });
      return createIpcTerminalHandle(bridge, result.sessionId, channel);
    },
    reattach,
  };

  const agent: G.AgentGateway = {
    ...calls("agent"),
    launchAgent: async (projectId, agentId, options, onData) => {
      const channel = outputChannel(onData);
      const result = await call<R.TerminalSessionDto>("launch_agent", {
        ...commandArgs("launch_agent", projectId, agentId, options),
        onOutput: channel,
      });
      return createIpcTerminalHandle(bridge, result.sessionId, channel, result.assignedConversationId || undefined);
    },
    reattach,
  };

  const plainInput = calls("input");
  const input: G.InputGateway = {
    ...plainInput,
    delegationDelivered: logged("delegationDelivered", plainInput.delegationDelivered, "delegation_delivered"),
    setFrontAttached: logged("setFrontAttached", plainInput.setFrontAttached, "set_front_attached"),
  };

  const remote: G.RemoteGateway = {
    connect: () =>
      Promise.reject(
        gatewayError("NOT_IMPLEMENTED", "RemoteGateway.connect is not implemented yet (the desktop has no remote link)"),
      ),
  };

  const desktopServer: G.DesktopServerGateway = {
    ...calls("desktopServer"),
    onStatusChanged: async (handler) => {
      let live = true;
      const timer = setInterval(() => {
        call<R.EmbeddedServerStatusDto>("embedded_server_status").then(
          (status) => {
            if (live) handler(status);
          },
          () => {},
        );
      }, STATUS_POLL_MS);
      return () => {
        live = false;
        clearInterval(timer);
      };
    },
  };

  const ticket: G.TicketGateway = {
    ...calls("ticket"),
    setTicketSprint: (projectId, ref, sprintId, expectedVersion) => {
      const command = sprintId === null ? "ticket_unassign_sprint" : "ticket_assign_sprint";
      return call(command, commandArgs(command, projectId, ref, sprintId, expectedVersion));
    },
    sendTicketChat: async (sessionId, prompt, onChunk) => {
      const onReply: BridgeChannel<R.ReplyChunk> = bridge.channel<R.ReplyChunk>();
      onReply.onmessage = onChunk;
      await call("agent_send", { ...commandArgs("agent_send", sessionId, prompt), onReply });
    },
  };

  const window: G.WindowGateway = {
    ...calls("window"),
    onViewWindowClosed: (handler) =>
      listen<R.ViewWindowLifecycleDto>("view-window://lifecycle", (payload) => {
        if (payload?.kind === "closed") handler({ panel: payload.panel });
      }),
  };

  const focusedProject: G.FocusedProjectGateway = {
    ...calls("focusedProject"),
    onFocusedProjectChanged: (handler) =>
      listen<{ project?: R.FocusedProject | null } | null>("focused-project://changed", (payload) =>
        handler(payload?.project ?? null),
      ),
  };

  return {
    system,
    agent,
    input,
    terminal,
    project: calls("project"),
    layout: calls("layout"),
    git: calls("git"),
    remote,
    profile: calls("profile"),
    modelServer: calls("modelServer"),
    desktopServer,
    template: calls("template"),
    skill: calls("skill"),
    memory: calls("memory"),
    embedder: calls("embedder"),
    device: calls("device"),
    permission: calls("permission"),
    workState: calls("workState"),
    conversation: calls("conversation"),
    ticket,
    window,
    focusedProject,
    uiPreferences: createUiPreferences(),
    plugin: calls("plugin"),
  };
}
