import { describe, expect, it } from "vitest";
import { createFakeGateways } from "./fakeGateways";
import { MCP_READ_TOOLS, MCP_WRITE_TOOLS } from "./fakePermissions";

describe("the fake's panels backend", () => {
  it("resolves the network as the backend does with no runtime observed", async () => {
    const { gateways: g } = createFakeGateways();
    const resolve = () => g.permission.resolveAgentSystemPermissions("p", "a");
    expect(await resolve()).toMatchObject({ wanted: null, effective: "deny", runtimeLock: { state: "none" }, control: { mode: "editable" } });
    await g.permission.updateProjectSystemPermissions("p", { network: "allow" });
    expect(await resolve()).toMatchObject({ wanted: "allow", effective: "allow" });
    await g.permission.updateAgentSystemPermissions("p", "a", { network: "ask" });
    expect(await resolve()).toMatchObject({ wanted: "ask", effective: "ask" });
    expect((await g.permission.getProjectSystemPermissions("q")).projectDefault).toBeNull();
  });

  it("serves the 30-tool catalogue and refuses bad MCP lists", async () => {
    const { gateways: g } = createFakeGateways();
    const doc = await g.permission.getMcpToolPermissions("p");
    expect([doc.catalogue.readOnlyTools.length, doc.catalogue.writeActionTools.length]).toEqual([11, 19]);
    const refused: [string[], string][] = [
      [[""], "invalid MCP tool policy: empty tool name"],
      [["kavo_nope"], "invalid MCP tool policy: unknown tool kavo_nope"],
      [["kavo_ask_agent", "kavo_ask_agent"], "invalid MCP tool policy: duplicate tool kavo_ask_agent"],
    ];
    for (const [allowedTools, message] of refused)
      await expect(g.permission.updateProjectMcpToolPermissions("p", { allowedTools })).rejects.toEqual({ code: "INVALID", message });
    expect((await g.permission.updateProjectMcpToolPermissions("p", { allowedTools: [] })).projectDefault).toEqual({ allowedTools: [] });
    expect(MCP_READ_TOOLS.concat(MCP_WRITE_TOOLS)).toHaveLength(30);
  });

  it("refuses a template whose default profile is no UUID", async () => {
    const { gateways: g } = createFakeGateways();
    await expect(g.template.createTemplate({ name: "t", content: "", defaultProfileId: "" })).rejects.toMatchObject({ code: "INVALID" });
    const made = await g.template.createTemplate({ name: "t", content: "", defaultProfileId: "0b5e6c1a-7d2f-4c3e-9a8b-1f2e3d4c5b6a" });
    expect(made.version).toBe(1);
  });

  it("keeps notes per project, resolves their links and announces saves", async () => {
    const { gateways: g, backend } = createFakeGateways();
    const events: unknown[] = [];
    await g.system.onDomainEvent((e) => events.push(e));
    await g.memory.createMemory({ projectId: "p", name: "style-guide", description: "d", type: "project", content: "x" });
    await g.memory.createMemory({ projectId: "p", name: "stack", description: "d", type: "project", content: "[[style-guide]] [[missing]]" });
    expect(await g.memory.resolveLinks("p", "stack")).toEqual(["style-guide"]);
    expect(await g.memory.readIndex("q")).toEqual([]);
    await expect(g.memory.updateMemory("p", "Not A Slug", "d", "user", "c")).rejects.toEqual({ code: "INVALID", message: "invalid memory slug: Not A Slug" });
    expect(events).toEqual([
      { type: "memorySaved", slug: "style-guide" },
      { type: "memorySaved", slug: "stack" },
    ]);
    expect(backend.knowledge.notesOf("p").size).toBe(2);
  });

  it("keeps a repository per project whose checkout refuses an unknown name", async () => {
    const { gateways: g, backend } = createFakeGateways();
    const first = backend.git.commit("p", "first");
    await expect(g.git.checkout("p", "nowhere")).rejects.toEqual({ code: "GIT", message: "revspec 'nowhere' not found" });
    await expect(g.git.checkout("p", "a..b", true)).rejects.toEqual({ code: "GIT", message: "'a..b' is not a valid branch name" });
    await g.git.checkout("p", first.hash.slice(0, 7));
    expect(await g.git.branches("p")).toEqual({ branches: ["main", first.hash.slice(0, 7)], current: first.hash.slice(0, 7) });
    expect(await g.git.log("q", 20)).toEqual([]);
    expect((await g.git.graph("p", 200)).map((c) => c.refs)).toEqual([["main", first.hash.slice(0, 7)]]);
  });
});
