import { describe, expect, it } from "vitest";
import { act, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { DIProvider } from "../gateways/DIProvider";
import { createFakeGateways } from "../test-support/fakeGateways";
import { ProjectTabBar } from "./ProjectTabBar";
import { useProjectTabs } from "./useProjectTabs";

const flush = () => act(async () => {});

async function tabs(names: string[]) {
  const fake = createFakeGateways();
  for (const name of names) await fake.gateways.project.createProject(name, `/${name}`);
  const wrapper = ({ children }: { children: ReactNode }) => <DIProvider gateways={fake.gateways}>{children}</DIProvider>;
  const hook = renderHook(() => useProjectTabs(), { wrapper });
  await flush();
  const ids = hook.result.current.projects.map((p) => p.id);
  const open = async (...indexes: number[]) => {
    for (const i of indexes) await act(() => hook.result.current.openProject(ids[i]!));
  };
  const state = () => ({
    tabs: hook.result.current.openTabs.map((t) => t.name),
    active: hook.result.current.projects.find((p) => p.id === hook.result.current.activeTabId)?.name ?? null,
  });
  return { ...fake, hook, ids, open, state };
}

describe("useProjectTabs", () => {
  it.each([
    ["closing the active middle tab activates the last", [0, 1, 2, 1], 1, { tabs: ["a", "c"], active: "c" }],
    ["closing an inactive tab keeps the active one", [0, 1, 2], 0, { tabs: ["b", "c"], active: "c" }],
    ["closing the only tab leaves none active", [0], 0, { tabs: [], active: null }],
    ["reopening an open tab only activates it", [0, 1, 0], null, { tabs: ["a", "b"], active: "a" }],
  ] as const)("%s", async (_name, opened, closed, expected) => {
    const { hook, ids, open, state } = await tabs(["a", "b", "c"]);
    await open(...opened);
    if (closed !== null) await act(() => hook.result.current.closeTab(ids[closed]!));
    expect(state()).toEqual(expected);
  });

  it("removes a tab whose close failed, and shows why", async () => {
    const { backend, hook, ids, open, state } = await tabs(["a"]);
    await open(0);
    backend.fail("project.closeProject", { code: "STORE", message: "cannot close" });
    await act(() => hook.result.current.closeTab(ids[0]!));
    expect(state()).toEqual({ tabs: [], active: null });
    expect(hook.result.current.error).toBe("cannot close");
  });

  it("keeps everything when creating or opening fails", async () => {
    const { backend, hook, ids, state } = await tabs(["a"]);
    backend.fail("project.createProject", { code: "INVALID", message: "root is not absolute" });
    await act(() => hook.result.current.createProject("x", "rel"));
    backend.fail("project.openProject", { code: "NOT_FOUND", message: "gone" });
    await act(() => hook.result.current.openProject(ids[0]!));
    expect(hook.result.current.error).toBe("gone");
    expect(hook.result.current.projects.map((p) => p.name)).toEqual(["a"]);
    expect(state()).toEqual({ tabs: [], active: null });
    await act(() => hook.result.current.createProject("n", "/n"));
    expect(state()).toEqual({ tabs: ["n"], active: "n" });
    expect(hook.result.current.projects.map((p) => p.name)).toEqual(["a", "n"]);
  });
});

describe("ProjectTabBar", () => {
  it("shows the empty text and the pressed projects button", () => {
    render(<ProjectTabBar items={[]} activeId={null} onSelect={() => {}} onClose={() => {}} projectsPanelOpen onOpenProjectsPanel={() => {}} />);
    expect(screen.getByText("No open tabs.")).toBeTruthy();
    const plus = screen.getByRole("button", { name: "open projects panel" });
    expect([plus.getAttribute("aria-pressed"), plus.getAttribute("title")]).toEqual(["true", "Ajouter un projet"]);
  });
});
