import { describe, expect, it, vi } from "vitest";
import { GATEWAY_CALLS as rows } from "../../test-support/gatewayCalls";
import { COMMANDS } from "../commands";
import { MemoryBridge } from "../../test-support/memoryBridge";
import { createDesktopGateways } from "./desktopGateways";

// Answers for the commands whose result the gateway reads rather than passes on.
function bridgeWithAnswers() {
  return new MemoryBridge()
    .answer("open_terminal", { sessionId: "s1" })
    .answer("launch_agent", { sessionId: "s2" })
    .answer("reattach_terminal", { sessionId: "s1", scrollback: [104, 105] })
    .answer("list_resumable_agents", { resumable: [] })
    .answer("list_devices", { devices: [] })
    .answer("sprint_list", { items: [] })
    .answer("sprint_reorder", { items: [] })
    .answer("read_agent_context", { content: "" });
}

describe("desktop transport: gateway call to command", () => {
  it("covers the 148 commands", () => {
    expect(new Set(rows.map((r) => r[2])).size).toBe(148);
  });

  it("has a wire row for every command of the list", () => {
    const covered = new Set(rows.map((r) => r[2]));
    expect(Object.keys(COMMANDS).filter((c) => !covered.has(c as never))).toEqual([]);
  });

  it.each(rows)("%s", async (_label, callIt, command, args) => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const bridge = bridgeWithAnswers();
    await callIt(createDesktopGateways(bridge));
    expect(bridge.invocations.at(-1)).toStrictEqual({ command, args });
  });
});
