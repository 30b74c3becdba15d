import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { MemoryBridge } from "../../test-support/memoryBridge";
import { createDesktopGateways } from "./desktopGateways";
import { renderControl } from "./terminalHandle";

const bytes = (s: string) => new TextEncoder().encode(s);
let info: MockInstance<typeof console.info>;

beforeEach(() => {
  info = vi.spyOn(console, "info").mockImplementation(() => {});
});

function setup() {
  const bridge = new MemoryBridge().answer("open_terminal", { sessionId: "s1" });
  return { bridge, g: createDesktopGateways(bridge) };
}

describe("terminal handle", () => {
  it("turns channel number arrays into bytes, in order, and stops after detach", async () => {
    const { bridge, g } = setup();
    const seen: Uint8Array[] = [];
    const handle = await g.terminal.openTerminal({ cwd: "/", rows: 1, cols: 1 }, (b) => seen.push(b));
    const channel = bridge.channelOf<number[]>("open_terminal");
    channel.onmessage([0xe2, 0x82]);
    channel.onmessage([0xac]);
    handle.detach();
    channel.onmessage([65]);
    expect(seen).toEqual([new Uint8Array([0xe2, 0x82]), new Uint8Array([0xac])]);
    expect(seen[0]).toBeInstanceOf(Uint8Array);
  });

  it("chains writes: a failed write rejects alone and later writes still go in call order", async () => {
    const { bridge, g } = setup();
    const order: number[][] = [];
    let releaseFirst!: () => void;
    bridge.answer("write_terminal", (args: { request: { data: number[] } }) => {
      order.push(args.request.data);
      if (args.request.data[0] === 1)
        return new Promise((_, reject) => {
          releaseFirst = () => reject({ code: "IO", message: "broken pipe" });
        });
      return null;
    });
    const handle = await g.terminal.openTerminal({ cwd: "/", rows: 1, cols: 1 }, () => {});
    const first = handle.write(new Uint8Array([1]));
    const second = handle.write(new Uint8Array([2]));
    const third = handle.write(new Uint8Array([3]));
    await Promise.resolve();
    await Promise.resolve();
    expect(order).toEqual([[1]]);
    releaseFirst();
    await expect(first).rejects.toEqual({ code: "IO", message: "broken pipe" });
    await expect(second).resolves.toBeUndefined();
    await expect(third).resolves.toBeUndefined();
    expect(order).toEqual([[1], [2], [3]]);
  });

  it("logs writes with printable bytes masked and never logs a single printable key", async () => {
    const { g } = setup();
    const handle = await g.terminal.openTerminal({ cwd: "/", rows: 1, cols: 1 }, () => {});
    await handle.write(bytes("a"));
    expect(info).not.toHaveBeenCalled();
    await handle.write(bytes("hunter2\r"));
    expect(info.mock.calls).toEqual([
      ["[terminal-write]", "start", { sessionId: "s1", bytes: 8, control: "<7 chars>\\r" }],
      ["[terminal-write]", "ok", { sessionId: "s1", bytes: 8, control: "<7 chars>\\r" }],
    ]);
  });

  it.each([
    ["nothing", [], "<empty>"],
    ["carriage return", [13], "\\r"],
    ["line feed", [10], "\\n"],
    ["DEL", [127], "\\x7f"],
    ["escape sequence", [27, 91, 65], "\\x1b<2 chars>"],
    ["Ctrl-C", [3], "\\x03"],
    ["a typed code", [...bytes("482913")], "<6 chars>"],
    ["text around a return", [...bytes("a\rb")], "<1 char>\\r<1 char>"],
    ["multibyte character", [...bytes("é")], "<1 char>"],
    ["16 bytes", Array(16).fill(13), "\\r".repeat(16)],
    ["a paste of 17 bytes", Array(17).fill(97), "<bulk>"],
  ])("renders %s", (_label, input, expected) => {
    expect(renderControl(new Uint8Array(input))).toBe(expected);
  });

  it("gives launchAgent's handle an assigned conversation only when one is non-empty", async () => {
    const bridge = new MemoryBridge();
    const g = createDesktopGateways(bridge);
    for (const [answer, expected] of [
      [{ sessionId: "s" }, undefined],
      [{ sessionId: "s", assignedConversationId: "" }, undefined],
      [{ sessionId: "s", assignedConversationId: null }, undefined],
      [{ sessionId: "s", assignedConversationId: "c7" }, "c7"],
    ] as const) {
      bridge.answer("launch_agent", answer);
      const handle = await g.agent.launchAgent("p", "a", { rows: 1, cols: 1 }, () => {});
      expect("assignedConversationId" in handle).toBe(expected !== undefined);
      expect(handle.assignedConversationId).toBe(expected);
    }
  });

  it("returns reattach scrollback as bytes, with the sizes it was written at or none from a core without them", async () => {
    const sizes = [
      { offset: 0, rows: 24, cols: 80 },
      { offset: 1, rows: 30, cols: 40 },
    ];
    for (const [answer, expected] of [
      [{ sessionId: "s1", scrollback: [104, 105], sizes }, sizes],
      [{ sessionId: "s1", scrollback: [104, 105] }, []],
    ] as const) {
      const bridge = new MemoryBridge().answer("reattach_terminal", answer);
      const reattached = await createDesktopGateways(bridge).agent.reattach("s1", () => {});
      expect(reattached.handle.sessionId).toBe("s1");
      expect(reattached.scrollback).toEqual(new Uint8Array([104, 105]));
      expect(reattached.sizes).toEqual(expected);
    }
  });
});

describe("results and failures", () => {
  it("resolves the list operations to bare arrays", async () => {
    const bridge = new MemoryBridge()
      .answer("list_resumable_agents", { resumable: [{ agentId: "a" }] })
      .answer("list_devices", { devices: [{ deviceId: "d" }] })
      .answer("sprint_list", { items: [{ id: "s" }] })
      .answer("sprint_reorder", { items: [{ id: "t" }] });
    const g = createDesktopGateways(bridge);
    expect(await g.agent.listResumableAgents("p")).toEqual([{ agentId: "a" }]);
    expect(await g.device.listDevices()).toEqual([{ deviceId: "d" }]);
    expect(await g.ticket.listSprints("p")).toEqual([{ id: "s" }]);
    expect(await g.ticket.reorderSprints("p", ["t"])).toEqual([{ id: "t" }]);
  });

  it("hands an agent's context on as its text", async () => {
    const bridge = new MemoryBridge().answer("read_agent_context", { content: "  keep\n" });
    expect(await createDesktopGateways(bridge).agent.readContext("p", "a")).toBe("  keep\n");
  });

  it("passes a command's error value on unchanged", async () => {
    const error = { code: "AGENT_ALREADY_RUNNING", message: "agent runs in another cell" };
    const bridge = new MemoryBridge().answer("launch_agent", () => Promise.reject(error));
    await expect(createDesktopGateways(bridge).agent.launchAgent("p", "a", { rows: 1, cols: 1 }, () => {})).rejects.toBe(error);
  });

  it("rejects remote.connect without any command", async () => {
    const bridge = new MemoryBridge();
    const failure = createDesktopGateways(bridge).remote.connect();
    await expect(failure).rejects.toMatchObject({ code: "NOT_IMPLEMENTED" });
    await expect(failure).rejects.toHaveProperty("message", expect.stringMatching(/^RemoteGateway\.connect is not implemented yet \(.+\)$/));
    expect(bridge.invocations).toEqual([]);
  });

  it("reads the work state and conversation pages through the tolerant readers", async () => {
    const bridge = new MemoryBridge()
      .answer("get_project_work_state", { agents: ["junk"] })
      .answer("read_conversation_page", { turns: [{}], hasMore: "true" });
    const g = createDesktopGateways(bridge);
    expect((await g.workState.getProjectWorkState("p")).agents[0]?.agentId).toBe("legacy-agent-0");
    expect(await g.conversation.readPage("p", "c")).toEqual({
      turns: [{ id: "turn-0", atMs: 0, role: "prompt", source: { kind: "human" }, text: "", textLen: 0 }],
      hasMore: false,
    });
  });

  it("fills in the permission documents' members the core leaves out at their defaults", async () => {
    const set = { fallback: "ask", rules: [] };
    const bridge = new MemoryBridge()
      .answer("get_project_permissions", { version: 1 })
      .answer("update_agent_permissions", { version: 2, projectDefaults: set, agents: [{ agentId: "a", permissions: set }] })
      .answer("get_project_system_permissions", { version: 1 })
      .answer("get_mcp_tool_permissions", { version: 1, catalogue: { readOnlyTools: [], writeActionTools: [] } });
    const g = createDesktopGateways(bridge);
    expect(await g.permission.getProjectPermissions("p")).toEqual({ version: 1, projectDefaults: null, agents: [] });
    expect(await g.permission.updateAgentPermissions("p", "a", null)).toEqual({
      version: 2,
      projectDefaults: set,
      agents: [{ agentId: "a", permissions: set }],
    });
    expect(await g.permission.getProjectSystemPermissions("p")).toEqual({ version: 1, projectDefault: null, agents: [] });
    expect(await g.permission.getMcpToolPermissions("p")).toEqual({
      version: 1,
      catalogue: { readOnlyTools: [], writeActionTools: [] },
      projectDefault: null,
      agents: [],
    });
  });

  it("turns a missing focused project into null", async () => {
    const g = createDesktopGateways(new MemoryBridge());
    expect(await g.focusedProject.getFocusedProject()).toBeNull();
  });

  it("logs the input gateway's acknowledgement and front-attachment calls", async () => {
    const g = createDesktopGateways(new MemoryBridge());
    await g.input.delegationDelivered("p", "a", "t");
    await g.input.setFrontAttached("a", false);
    expect(info.mock.calls).toEqual([
      ["[input-gateway]", "delegationDelivered:start", { projectId: "p", agentId: "a", ticket: "t" }],
      ["[input-gateway]", "delegationDelivered:ok", { projectId: "p", agentId: "a", ticket: "t" }],
      ["[input-gateway]", "setFrontAttached:start", { agentId: "a", attached: false }],
      ["[input-gateway]", "setFrontAttached:ok", { agentId: "a", attached: false }],
    ]);
  });
});

describe("dialogs", () => {
  it.each([
    ["a path", "/home/u/proj", "/home/u/proj"],
    ["cancel", null, null],
    ["a list", ["/a", "/b"], null],
  ])("pickFolder with %s", async (_label, result, expected) => {
    const bridge = new MemoryBridge();
    bridge.dialogResult = result;
    expect(await createDesktopGateways(bridge).system.pickFolder()).toBe(expected);
    expect(bridge.dialogs).toEqual([{ directory: true, multiple: false }]);
  });

  it("pickArchiveFile filters plugin archives", async () => {
    const bridge = new MemoryBridge();
    bridge.dialogResult = "/x.kavoplug";
    expect(await createDesktopGateways(bridge).system.pickArchiveFile()).toBe("/x.kavoplug");
    expect(bridge.dialogs).toEqual([
      { directory: false, multiple: false, filters: [{ name: "Plugin archive", extensions: ["kavoplug", "zip", "vsix"] }] },
    ]);
  });
});

describe("events", () => {
  it("hands domain and exit-guard payloads to their handlers until unlistened", async () => {
    const bridge = new MemoryBridge();
    const g = createDesktopGateways(bridge);
    const events: unknown[] = [];
    const stop = await g.system.onDomainEvent((e) => events.push(e));
    await g.system.onAppExitWorkGuard((e) => events.push(e));
    bridge.emit("domain://event", { type: "agentExited", agentId: "a" });
    bridge.emit("app-exit-work-guard", { totalWorkCount: 1 });
    stop();
    bridge.emit("domain://event", { type: "agentExited", agentId: "b" });
    expect(events).toEqual([{ type: "agentExited", agentId: "a" }, { totalWorkCount: 1 }]);
  });

  it("passes only closed view windows on, as their panel", async () => {
    const bridge = new MemoryBridge();
    const closed: unknown[] = [];
    await createDesktopGateways(bridge).window.onViewWindowClosed((e) => closed.push(e));
    bridge.emit("view-window://lifecycle", { kind: "focused", panel: "git", label: "view-git" });
    bridge.emit("view-window://lifecycle", { kind: "opened", panel: "git", label: "view-git" });
    bridge.emit("view-window://lifecycle", { kind: "closed", panel: "git", label: "view-git" });
    expect(closed).toEqual([{ panel: "git" }]);
  });

  it("passes the focused project on, null when the payload has none", async () => {
    const bridge = new MemoryBridge();
    const seen: unknown[] = [];
    await createDesktopGateways(bridge).focusedProject.onFocusedProjectChanged((p) => seen.push(p));
    bridge.emit("focused-project://changed", { project: { id: "p", name: "n", root: "/r" } });
    bridge.emit("focused-project://changed", {});
    bridge.emit("focused-project://changed", { project: null });
    expect(seen).toEqual([{ id: "p", name: "n", root: "/r" }, null, null]);
  });
});

describe("embedded server status polling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("polls every 2000 ms, skips failures and drops answers after unsubscribing", async () => {
    let answer: () => Promise<unknown> = async () => ({ state: "running" });
    const bridge = new MemoryBridge().answer("embedded_server_status", () => answer());
    const seen: unknown[] = [];
    const stop = await createDesktopGateways(bridge).desktopServer.onStatusChanged((s) => seen.push(s));
    await vi.advanceTimersByTimeAsync(1999);
    expect(bridge.invocations).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([{ state: "running" }]);

    answer = () => Promise.reject({ code: "X", message: "down" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(seen).toHaveLength(1);

    let release!: (v: unknown) => void;
    answer = () => new Promise((resolve) => (release = resolve));
    await vi.advanceTimersByTimeAsync(2000);
    stop();
    release({ state: "stopped" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(seen).toHaveLength(1);
    expect(bridge.invocations).toHaveLength(3);
  });
});
