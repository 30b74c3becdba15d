import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import { createFakeGateways } from "../test-support/fakeGateways";
import { MainShell } from "./MainShell";
import { closeFloating, markOpenWindows, setPlacement, windowClosed, type Placements } from "./panels";

const flush = async (n = 4) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

describe("panel placements", () => {
  it.each<[string, (m: Placements) => Placements, Placements, Placements]>([
    ["floating a second panel closes the first", (m) => setPlacement(m, "work", "floating"), { agents: "floating", git: { dock: "left" } }, { git: { dock: "left" }, work: "floating" }],
    ["docking keeps any number per side", (m) => setPlacement(m, "work", { dock: "left" }), { git: { dock: "left" } }, { git: { dock: "left" }, work: { dock: "left" } }],
    ["close floating keeps docks and windows", closeFloating, { work: "floating", git: "detached", agents: { dock: "right" } }, { git: "detached", agents: { dock: "right" } }],
    ["a closed window closes its detached panel", (m) => windowClosed(m, "git"), { git: "detached" }, {}],
    ["a closed window leaves a panel docked since", (m) => windowClosed(m, "git"), { git: { dock: "left" } }, { git: { dock: "left" } }],
    [
      "start-up marks only visible windows of closed detachable panels",
      (m) =>
        markOpenWindows(m, [
          { panel: "git", visible: true },
          { panel: "work", visible: false },
          { panel: "agents", visible: true },
          { panel: "projects", visible: true },
          { panel: "bogus", visible: true },
        ]),
      { agents: { dock: "left" } },
      { agents: { dock: "left" }, git: "detached" },
    ],
  ])("%s", (_name, op, before, after) => {
    expect(op(before)).toEqual(after);
  });
});

function shell() {
  const fake = createFakeGateways();
  const view = render(
    <DIProvider gateways={fake.gateways}>
      <MainShell />
    </DIProvider>,
  );
  return { ...fake, view };
}

const openMenu = (label: string) => fireEvent.click(screen.getByRole("button", { name: label }));

describe("MainShell", () => {
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => {});
  });
  afterEach(() => vi.useRealTimers());

  it("keeps the typed project when creating fails, and empties the form after a success", async () => {
    const { backend } = shell();
    await flush();
    const name = screen.getByLabelText("project name") as HTMLInputElement;
    const root = screen.getByLabelText("project root") as HTMLInputElement;
    const create = screen.getByRole("button", { name: "Create project" }) as HTMLButtonElement;
    fireEvent.change(name, { target: { value: "  " } });
    fireEvent.change(root, { target: { value: "/x" } });
    expect(create.disabled).toBe(true);
    fireEvent.change(name, { target: { value: " Demo " } });
    fireEvent.change(root, { target: { value: "relative" } });
    backend.fail("project.createProject", { code: "INVALID", message: "root must be absolute" });
    fireEvent.click(create);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("root must be absolute");
    expect([name.value, root.value]).toEqual([" Demo ", "relative"]);
    fireEvent.change(root, { target: { value: " /work/demo " } });
    fireEvent.click(create);
    await flush(8);
    expect(backend.callsOf("project.createProject").at(-1)).toEqual(["Demo", "/work/demo"]);
    expect(screen.getByRole("tab", { name: "Demo" }).getAttribute("aria-selected")).toBe("true");
    expect(backend.callsOf("focusedProject.setFocusedProject").at(-1)![0]).toMatchObject({ name: "Demo", root: "/work/demo" });
    expect(screen.getByTestId("layout-grid")).toBeTruthy();
  });

  it("keeps a new project's first terminal when the tabs name its layout after the shell opened, and mounts another layout afresh", async () => {
    const { backend, gateways } = shell();
    await flush();
    const listing = backend.hold<unknown>("layout.listLayouts");
    fireEvent.change(screen.getByLabelText("project name"), { target: { value: "Demo" } });
    fireEvent.change(screen.getByLabelText("project root"), { target: { value: "/work/demo" } });
    fireEvent.click(screen.getByRole("button", { name: "Create project" }));
    await flush(8);
    expect(listing.called).toBe(true);
    expect(backend.callsOf("terminal.openTerminal")).toHaveLength(1);

    const projectId = (backend.callsOf("focusedProject.setFocusedProject").at(-1)![0] as { id: string }).id;
    await act(async () => listing.resolve(await gateways.layout!.listLayouts(projectId)));
    await flush(8);
    expect(backend.callsOf("terminal.openTerminal")).toHaveLength(1);
    expect(backend.callsOf("terminal.reattach")).toHaveLength(0);

    vi.spyOn(window, "prompt").mockReturnValue("Second");
    fireEvent.click(screen.getByRole("button", { name: "create layout" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "create terminal layout" }));
    await flush(8);
    expect(backend.callsOf("terminal.openTerminal").length + backend.callsOf("terminal.reattach").length).toBeGreaterThan(1);
  });

  it("offers placements, disables detaching without a project, and floats one panel at a time", async () => {
    const { backend } = shell();
    await flush();
    openMenu("Panneaux");
    const panels = within(screen.getByRole("menu", { name: "Panneaux" }));
    expect(panels.getAllByRole("menuitem").map((i) => i.textContent!.replace(/[▸●\s]+$/, ""))).toEqual([
      "Project context",
      "Work state",
      "Tickets",
      "Agents",
      "Templates",
      "Skills",
      "Permissions",
      "Memory",
      "Git",
      "Projects",
    ]);
    fireEvent.click(panels.getByRole("menuitem", { name: /^Git/ }));
    const sub = within(screen.getByRole("menu", { name: "Git" }));
    expect(sub.getAllByRole("menuitem").map((i) => [i.textContent!.replace(/●$/, ""), (i as HTMLButtonElement).disabled])).toEqual([
      ["Fermé", false],
      ["Flottant", false],
      ["Ancré à gauche", false],
      ["Ancré à droite", false],
      ["Fenêtre détachée", true],
    ]);
    fireEvent.click(sub.getByRole("menuitem", { name: "Flottant" }));
    await flush();
    expect(screen.getByRole("dialog", { name: "Git" })).toBeTruthy();
    expect(screen.getByText("Open a project to use this panel.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Fenêtre détachée — Git" }) as HTMLButtonElement).disabled).toBe(true);
    // the projects "+" floats Projects in its place
    fireEvent.click(screen.getByRole("button", { name: "open projects panel" }));
    await flush();
    expect(screen.queryByRole("dialog", { name: "Git" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Projects" })).toBeTruthy();
    expect(screen.getByText("Select or create a project to get started.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Fenêtre détachée — Projects/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Ancré à gauche — Projects" }));
    await flush();
    expect(screen.getByRole("complementary", { name: "left dock" })).toBeTruthy();
    expect(backend.callsOf("window.openViewWindow")).toEqual([]);
  });

  it("detaches a panel once its window opened, and closes it when that window closes", async () => {
    const { backend, gateways } = shell();
    await gateways.project.createProject("P", "/p");
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "open P" }));
    await flush(6);
    openMenu("Panneaux");
    fireEvent.click(screen.getByRole("menuitem", { name: /^Work state/ }));
    fireEvent.click(within(screen.getByRole("menu", { name: "Work state" })).getByRole("menuitem", { name: "Fenêtre détachée" }));
    await flush();
    expect(backend.callsOf("window.openViewWindow")).toEqual([["work"]]);
    openMenu("Panneaux");
    expect(screen.getByRole("menuitem", { name: /^Work state/ }).textContent).toContain("●");
    act(() => backend.emitViewWindowClosed("work"));
    await flush();
    openMenu("Panneaux");
    openMenu("Panneaux");
    expect(screen.getByRole("menuitem", { name: /^Work state/ }).textContent).not.toContain("●");
  });

  it("edits the project context and shows the AI profiles under Paramètres", async () => {
    const { backend, gateways } = shell();
    const created = await gateways.project.createProject("P", "/p");
    backend.projectContext.set(created.id, "# Old");
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "open P" }));
    await flush(6);
    openMenu("Panneaux");
    fireEvent.click(screen.getByRole("menuitem", { name: /^Project context/ }));
    fireEvent.click(within(screen.getByRole("menu", { name: "Project context" })).getByRole("menuitem", { name: "Ancré à droite" }));
    await flush();
    const area = screen.getByLabelText("project context") as HTMLTextAreaElement;
    expect(area.value).toBe("# Old");
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(area, { target: { value: "# New" } });
    fireEvent.click(save);
    await flush();
    expect(backend.projectContext.get(created.id)).toBe("# New");
    expect(save.disabled).toBe(true);
    openMenu("Paramètres");
    fireEvent.click(screen.getByRole("menuitem", { name: "Profils IA" }));
    await flush();
    expect(screen.getByRole("region", { name: "ai profiles settings" })).toBeTruthy();
    expect(screen.queryByTestId("layout-grid")).toBeNull();
    // the docked panel stays docked
    expect(screen.getByRole("region", { name: "Project context panel" })).toBeTruthy();
  });

  it("shows a refused read of the project context in the panel and keeps answering", async () => {
    const { backend, gateways } = shell();
    const created = await gateways.project.createProject("P", "/p");
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "open P" }));
    await flush(6);
    const refusal = "filesystem error: /p/.kavoi/CONTEXT.md is a FIFO, not a regular file";
    backend.fail("project.readProjectContext", { code: "FILESYSTEM", message: refusal });
    openMenu("Panneaux");
    fireEvent.click(screen.getByRole("menuitem", { name: /^Project context/ }));
    fireEvent.click(within(screen.getByRole("menu", { name: "Project context" })).getByRole("menuitem", { name: "Ancré à droite" }));
    await flush();
    const panel = screen.getByRole("region", { name: "Project context panel" });
    expect(within(panel).getByRole("alert").textContent).toBe(refusal);
    const area = screen.getByLabelText("project context") as HTMLTextAreaElement;
    expect(area.value).toBe("");
    expect(area.disabled).toBe(false);
    fireEvent.change(area, { target: { value: "# Mine" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await flush();
    expect(backend.projectContext.get(created.id)).toBe("# Mine");
    expect(within(panel).queryByRole("alert")).toBeNull();
  });

  it("keeps the last three finished-task toasts for seven seconds; one opens the work panel", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { backend } = shell();
    await flush();
    const finish = (taskId: string, state = "completed") =>
      act(() => backend.emitDomainEvent({ type: "backgroundTaskChanged", projectId: "elsewhere", taskId, agentId: "agent-123456789", state }));
    finish("task-aaaaaaaaa");
    finish("task-bbbbbbbbb", "running");
    finish("task-ccccccccc", "failed");
    finish("task-ddddddddd", "cancelled");
    finish("task-eeeeeeeee", "delivered");
    const toasts = () => screen.queryAllByRole("button", { name: /^Background task/ }).map((b) => b.textContent);
    expect(toasts()).toEqual([
      "Background task failedagent-12 · task-ccc",
      "Background task cancelledagent-12 · task-ddd",
      "Background task deliveredagent-12 · task-eee",
    ]);
    fireEvent.click(screen.getByRole("button", { name: /^Background task failed/ }));
    await flush();
    expect(screen.getByRole("dialog", { name: "Work state" })).toBeTruthy();
    expect(toasts()).toHaveLength(2);
    act(() => vi.advanceTimersByTime(7000));
    expect(toasts()).toEqual([]);
  });

  it("keeps each sandbox notice until it is dismissed, the same one shown once", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { backend } = shell();
    await flush();
    const tell = (agentId: string, text: string) =>
      act(() => backend.emitDomainEvent({ type: "agentSandboxNotice", agentId, sessionId: "session-1", text }));
    const told = "the user's git at the project's root runs git in a repository the agent made there: /p/sub: /p/sub/.git/config sets core.fsmonitor";
    tell("agent-123456789", told);
    tell("agent-123456789", told);
    tell("agent-987654321", told);
    const notices = () => screen.queryAllByRole("alert").map((a) => a.textContent);
    expect(notices()).toEqual([`Sandbox · agent agent-12Dismiss${told}`, `Sandbox · agent agent-98Dismiss${told}`]);
    act(() => vi.advanceTimersByTime(60_000));
    expect(notices()).toHaveLength(2);
    fireEvent.click(screen.getAllByRole("button", { name: "Dismiss sandbox notice" })[0]!);
    expect(notices()).toEqual([`Sandbox · agent agent-98Dismiss${told}`]);
  });
});
