import { describe, expect, it } from "vitest";
import { createFakeGateways } from "./fakeGateways";
import { SCROLLBACK_BYTES } from "./fakeTerminal";

describe("fake gateway set", () => {
  it("answers from the script, once each, then from its state", async () => {
    const { gateways: g, backend } = createFakeGateways();
    backend.answer("project.listProjects", [{ id: "scripted" }]).fail("project.listProjects", { code: "X", message: "down" });
    await g.project.createProject("real", "/r");
    expect(await g.project.listProjects()).toEqual([{ id: "scripted" }]);
    await expect(g.project.listProjects()).rejects.toEqual({ code: "X", message: "down" });
    expect((await g.project.listProjects()).map((p) => p.name)).toEqual(["real"]);
    expect(backend.callsOf("project.createProject")).toEqual([["real", "/r"]]);
  });

  it("holds an answer until the test settles it", async () => {
    const { gateways: g, backend } = createFakeGateways();
    const held = backend.hold<string>("project.readProjectContext");
    let settled: string | undefined;
    void g.project.readProjectContext("p").then((v) => (settled = v));
    await Promise.resolve();
    expect(held.called).toBe(true);
    expect(held.args).toEqual(["p"]);
    expect(settled).toBeUndefined();
    held.resolve("ctx");
    await Promise.resolve();
    expect(settled).toBe("ctx");
  });

  it("keeps terminal sessions: pushed output, written bytes, re-attach with bounded scrollback", async () => {
    const { gateways: g, backend } = createFakeGateways();
    const seen: number[] = [];
    const handle = await g.terminal.openTerminal({ cwd: "/", rows: 24, cols: 80 }, (b) => seen.push(b.length));
    const t = backend.terminal(handle.sessionId);
    t.push(new Uint8Array(SCROLLBACK_BYTES));
    t.push("tail");
    await handle.write(new Uint8Array([104, 105]));
    expect(t.writtenText).toBe("hi");
    handle.detach();
    t.push("lost");
    expect(seen).toEqual([SCROLLBACK_BYTES, 4]);
    const again = await g.terminal.reattach(handle.sessionId, () => {});
    expect(again.scrollback.length).toBe(SCROLLBACK_BYTES);
    expect(new TextDecoder().decode(again.scrollback.slice(-8))).toBe("taillost");
    await g.terminal.closeTerminal(handle.sessionId);
    await expect(g.terminal.reattach(handle.sessionId, () => {})).rejects.toMatchObject({ code: "NOT_FOUND" });
  });

  it("delivers the four event kinds to their subscribers until they unsubscribe", async () => {
    const { gateways: g, backend } = createFakeGateways();
    const seen: unknown[] = [];
    const stops = await Promise.all([
      g.system.onDomainEvent((e) => seen.push(e.type)),
      g.system.onAppExitWorkGuard((e) => seen.push(e.totalWorkCount)),
      g.window.onViewWindowClosed((e) => seen.push(e.panel)),
      g.focusedProject.onFocusedProjectChanged((p) => seen.push(p?.id ?? null)),
    ]);
    backend.emitDomainEvent({ type: "agentExited", agentId: "a" });
    backend.emitExitGuard({ hasWorkInProgress: true, busyAgentCount: 1, activeBackgroundTaskCount: 0, totalWorkCount: 1, details: [] });
    await g.window.openViewWindow("git");
    await g.window.closeViewWindow("git");
    await g.focusedProject.setFocusedProject({ id: "p", name: "n", root: "/" });
    for (const stop of stops) stop();
    backend.emitDomainEvent({ type: "agentExited", agentId: "b" });
    expect(seen).toEqual(["agentExited", 1, "git", "p"]);
    expect(await g.focusedProject.getFocusedProject()).toEqual({ id: "p", name: "n", root: "/" });
  });

  it("answers a stale ticket version with the store's conflict", async () => {
    const { gateways: g } = createFakeGateways();
    const created = await g.ticket.create("p", { title: "T" });
    await g.ticket.update("p", created.ref, { title: "T2", expectedVersion: created.version });
    await expect(g.ticket.update("p", created.ref, { title: "T3", expectedVersion: created.version })).rejects.toMatchObject({
      message: expect.stringContaining("version conflict"),
    });
  });
});
