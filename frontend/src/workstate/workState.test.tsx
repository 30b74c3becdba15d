import { describe, expect, it } from "vitest";
import { act, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { DIProvider } from "../gateways/DIProvider";
import type { DomainEventDto, ProjectWorkState } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { normalizeWorkState } from "../readers/normalize";
import { AgentActivityProvider, useTargetAnnouncements } from "./AgentActivityProvider";
import { AnnouncementsPreview } from "./AnnouncementsPreview";
import { TargetAnnouncementsOverlay } from "./TargetAnnouncementsOverlay";
import { useProjectWorkState } from "./useProjectWorkState";

const flush = () => act(async () => {});
const stateWith = (name: string): ProjectWorkState => normalizeWorkState({ agents: [{ agentId: "a", name }] });

function workStateHook(projectId = "p1") {
  const fake = createFakeGateways();
  const wrapper = ({ children }: { children: ReactNode }) => <DIProvider gateways={fake.gateways}>{children}</DIProvider>;
  const hook = renderHook(({ id }) => useProjectWorkState(id), { wrapper, initialProps: { id: projectId } });
  return { ...fake, hook };
}

describe("useProjectWorkState", () => {
  it("loads on mount", async () => {
    const { backend, hook } = workStateHook();
    backend.workStates.set("p1", stateWith("loaded"));
    await flush();
    expect(backend.callsOf("workState.getProjectWorkState")).toEqual([["p1"]]);
    expect(hook.result.current.state?.agents[0]?.name).toBe("loaded");
  });

  it.each([
    ["agentLaunched", true],
    ["agentExited", true],
    ["agentBusyChanged", true],
    ["delegationReady", true],
    ["orchestratorRequestProcessed", true],
    ["backgroundTaskChanged", true],
    ["agentInboxChanged", true],
    ["agentWakeChanged", true],
    ["layoutChanged", false],
    ["agentAnnouncement", false],
    ["memorySaved", false],
  ])("%s reloads: %s", async (type, reloads) => {
    const { backend } = workStateHook();
    await flush();
    act(() => backend.emitDomainEvent({ type, projectId: "elsewhere" } as unknown as DomainEventDto));
    await flush();
    expect(backend.callsOf("workState.getProjectWorkState")).toHaveLength(reloads ? 2 : 1);
  });

  it("keeps the old state and shows the message when a reload fails", async () => {
    const { backend, hook } = workStateHook();
    backend.workStates.set("p1", stateWith("first"));
    await flush();
    backend.fail("workState.getProjectWorkState", { code: "STORE", message: "disk full" });
    await act(() => hook.result.current.refresh());
    expect(hook.result.current.state?.agents[0]?.name).toBe("first");
    expect(hook.result.current.error).toBe("disk full");
    expect(hook.result.current.busy).toBe(false);
  });

  it("drops an older reload that finishes after a newer one", async () => {
    const { backend, hook } = workStateHook();
    await flush();
    const older = backend.hold<ProjectWorkState>("workState.getProjectWorkState");
    const newer = backend.hold<ProjectWorkState>("workState.getProjectWorkState");
    act(() => void hook.result.current.refresh());
    act(() => void hook.result.current.refresh());
    await act(async () => newer.resolve(stateWith("newer")));
    expect(hook.result.current.busy).toBe(true);
    await act(async () => older.resolve(stateWith("older")));
    expect(hook.result.current.state?.agents[0]?.name).toBe("newer");
    expect(hook.result.current.busy).toBe(false);
  });

  it("ignores answers for the previous project", async () => {
    const { backend, hook } = workStateHook();
    await flush();
    const old = backend.hold<ProjectWorkState>("workState.getProjectWorkState");
    act(() => void hook.result.current.refresh());
    backend.workStates.set("p2", stateWith("p2"));
    hook.rerender({ id: "p2" });
    await flush();
    await act(async () => old.resolve(stateWith("p1")));
    expect(hook.result.current.state?.agents[0]?.name).toBe("p2");
  });
});

function activity() {
  const fake = createFakeGateways();
  const emit = (event: DomainEventDto) => act(() => fake.backend.emitDomainEvent(event));
  const announce = (target: string, text: string, atMs = 1, requester = "req") =>
    emit({ type: "agentAnnouncement", projectId: "p1", requester, target, ticketId: "k", text, atMs });
  const mount = (ui: ReactNode) =>
    render(
      <DIProvider gateways={fake.gateways}>
        <AgentActivityProvider>{ui}</AgentActivityProvider>
      </DIProvider>,
    );
  return { ...fake, emit, announce, mount };
}

describe("agent activity", () => {
  it("shows the overlay over a busy target and removes it, with its notes, when the target is idle", async () => {
    const s = activity();
    s.mount(
      <>
        <TargetAnnouncementsOverlay projectId="p1" agentId="t" />
        <AnnouncementsPreview requester="t" />
      </>,
    );
    await flush();
    s.announce("t", "looking at the tests", 0);
    s.announce("other", "t asks other", 2, "t");
    expect(screen.queryByTestId("target-announcements-overlay")).toBeNull();
    s.emit({ type: "agentBusyChanged", agentId: "t", busy: true });
    const overlay = screen.getByTestId("target-announcements-overlay");
    expect(overlay.textContent).toBe("Un agent est en train de lui parler…looking at the tests");
    s.emit({ type: "agentBusyChanged", agentId: "t", busy: false });
    expect(screen.queryByTestId("target-announcements-overlay")).toBeNull();
    s.emit({ type: "agentBusyChanged", agentId: "t", busy: true });
    expect(screen.getByTestId("target-announcements-overlay").textContent).toBe("Un agent est en train de lui parler…");
    expect(screen.getByTestId("announcements-preview").textContent).toContain("t asks other");
  });

  it("shows the local time only for a real timestamp", async () => {
    const s = activity();
    s.mount(<TargetAnnouncementsOverlay projectId="p1" agentId="t" />);
    await flush();
    s.emit({ type: "agentBusyChanged", agentId: "t", busy: true });
    s.announce("t", "with time", 1_700_000_000_000);
    expect(screen.getAllByRole("listitem")[0]!.textContent).toBe(new Date(1_700_000_000_000).toLocaleTimeString() + "with time");
  });

  it("lets a seed fill only an agent no event has spoken of", async () => {
    const s = activity();
    s.backend.workStates.set("p1", normalizeWorkState({ agents: [{ agentId: "t", busy: { state: "busy" } }] }));
    const held = s.backend.hold<ProjectWorkState>("workState.getProjectWorkState");
    s.mount(<TargetAnnouncementsOverlay projectId="p1" agentId="t" />);
    await flush();
    s.emit({ type: "agentBusyChanged", agentId: "t", busy: false });
    await act(async () => held.resolve(normalizeWorkState({ agents: [{ agentId: "t", busy: { state: "busy" } }] })));
    expect(screen.queryByTestId("target-announcements-overlay")).toBeNull();
  });

  it("seeds a busy agent from the work state", async () => {
    const s = activity();
    s.backend.workStates.set("p1", normalizeWorkState({ agents: [{ agentId: "t", busy: { state: "busy" } }] }));
    s.mount(<TargetAnnouncementsOverlay projectId="p1" agentId="t" />);
    await flush();
    expect(screen.getByTestId("target-announcements-overlay")).toBeTruthy();
  });

  it("previews the last three notes of a requester, each with its full text as tooltip", async () => {
    const s = activity();
    s.mount(<AnnouncementsPreview requester="me" />);
    await flush();
    for (const [i, text] of ["one", "two", "three", "four"].entries()) s.announce(`t${i}`, text, i + 1, "me");
    const items = screen.getAllByRole("listitem");
    expect(items.map((li) => [li.textContent, li.getAttribute("title")])).toEqual([
      ["two", "two"],
      ["three", "three"],
      ["four", "four"],
    ]);
  });

  it("renders agent text as text, never as markup", async () => {
    const s = activity();
    s.mount(<AnnouncementsPreview requester="me" />);
    await flush();
    s.announce("t", "<b>bold</b><script>x()</script>", 1, "me");
    const item = screen.getByRole("listitem");
    expect(item.textContent).toBe("<b>bold</b><script>x()</script>");
    expect(item.querySelector("b, script")).toBeNull();
  });

  it("is empty and inactive outside a provider", () => {
    const { result } = renderHook(() => useTargetAnnouncements("t"));
    expect(result.current).toEqual({ announcements: [], active: false });
  });
});
