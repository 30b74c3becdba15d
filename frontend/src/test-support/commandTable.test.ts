// The table read backwards, run on the desktop set, must send the very
// command and arguments it was given: a round trip through the desktop table.
import { describe, expect, it } from "vitest";
import { createDesktopGateways } from "../transport/desktop/desktopGateways";
import { COMMANDS } from "./commandTable";
import { createFakeGateways } from "./fakeGateways";
import { GATEWAY_CALLS } from "./gatewayCalls";
import { MemoryBridge } from "./memoryBridge";

// Streams go over the socket in the web build, never through /api/invoke.
const STREAMED = new Set(["open_terminal", "reattach_terminal", "write_terminal", "resize_terminal", "launch_agent", "agent_send"]);
const json = (value: unknown) => JSON.parse(JSON.stringify(value)) as unknown;

describe("desktop command table read backwards", () => {
  const rows = GATEWAY_CALLS.filter(([, , command]) => !STREAMED.has(command));

  it.each(rows)("%s", async (_name, _call, command, args) => {
    const bridge = new MemoryBridge().answer("list_resumable_agents", { resumable: [] }).answer("list_devices", { devices: [] });
    bridge.answer("sprint_list", { items: [] }).answer("sprint_reorder", { items: [] }).answer("read_agent_context", { content: "" });
    await COMMANDS[command]!(createDesktopGateways(bridge), json(args) as Record<string, unknown>);
    expect(bridge.invocations.map((i) => [i.command, json(i.args)])).toEqual([[command, json(args)]]);
  });

  it("covers every command the desktop set sends but the streamed ones", () => {
    const sent = new Set(GATEWAY_CALLS.map(([, , command]) => command));
    expect([...sent].filter((c) => !STREAMED.has(c) && !COMMANDS[c])).toEqual([]);
  });

  it.each([
    ["list_resumable_agents", { projectId: "p1" }, { resumable: [] }],
    ["sprint_list", { request: { projectId: "p1" } }, { items: [] }],
    ["list_devices", {}, { devices: [] }],
    ["read_agent_context", { projectId: "p1", agentId: "a1" }, { content: expect.any(String) }],
  ])("answers %s in the record the desktop set unwraps", async (command, args, answer) => {
    expect(await COMMANDS[command]!(createFakeGateways().gateways, args)).toEqual(answer);
  });
});
