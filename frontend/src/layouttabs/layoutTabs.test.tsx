import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import type { LayoutSummaryDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { LayoutTabs } from "./LayoutTabs";

const flush = async () => {
  for (let i = 0; i < 3; i++) await act(async () => {});
};

async function tabs(extra: string[] = []) {
  const fake = createFakeGateways();
  for (const name of extra) await fake.gateways.layout.createLayout("p", name, name === "Graph" ? "gitGraph" : "terminal");
  const active = vi.fn<(l: LayoutSummaryDto) => void>();
  render(
    <DIProvider gateways={fake.gateways}>
      <LayoutTabs projectId="p" onActiveLayoutChange={active} />
    </DIProvider>,
  );
  await flush();
  fake.backend.calls.length = 0;
  return { ...fake, active, names: () => screen.getAllByRole("tab").map((t) => t.textContent) };
}

afterEach(() => vi.restoreAllMocks());

describe("LayoutTabs", () => {
  it("with one layout disables delete, and pressing it sends nothing", async () => {
    const { backend, active } = await tabs();
    expect(active).toHaveBeenLastCalledWith(expect.objectContaining({ name: "Main" }));
    const del = screen.getByRole("button", { name: "delete layout Main" }) as HTMLButtonElement;
    expect(del.disabled).toBe(true);
    fireEvent.click(del);
    expect(backend.calls).toEqual([]);
  });

  it("deleting the active layout activates the one the answer names", async () => {
    const { backend, gateways, active } = await tabs(["Second"]);
    const list = await gateways.layout.listLayouts("p");
    await gateways.layout.setActiveLayout("p", list.layouts[1]!.id);
    fireEvent.click(screen.getAllByRole("tab")[1]!);
    await flush();
    expect(active).toHaveBeenLastCalledWith(expect.objectContaining({ name: "Second" }));
    fireEvent.click(screen.getByRole("button", { name: "delete layout Second" }));
    await flush();
    expect(backend.callsOf("layout.deleteLayout")).toHaveLength(1);
    expect(active).toHaveBeenLastCalledWith(expect.objectContaining({ name: "Main" }));
  });

  it.each([
    ["  Renamed  ", "Enter", ["Renamed"]],
    ["   ", "Enter", ["Main"]],
    ["Other", "Escape", ["Main"]],
  ])("renaming to %j with %s", async (text, key, names) => {
    const t = await tabs();
    fireEvent.doubleClick(screen.getByRole("tab"));
    const field = screen.getByLabelText("rename layout Main");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: text } });
    fireEvent.keyDown(field, { key });
    await flush();
    expect(t.names()).toEqual(names);
    expect(screen.queryByLabelText("rename layout Main")).toBeNull();
  });

  it("creates a layout named by the prompt, trimmed, and activates it; a cancelled prompt sends nothing", async () => {
    const { backend } = await tabs();
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce("  Logs  ").mockReturnValueOnce(null);
    fireEvent.click(screen.getByRole("button", { name: "create layout" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "create git graph layout" }));
    await flush();
    expect(prompt).toHaveBeenCalledWith("New layout name:", "Git Graph");
    expect(backend.callsOf("layout.createLayout")).toEqual([["p", "Logs", "gitGraph"]]);
    expect(backend.callsOf("layout.setActiveLayout")).toHaveLength(1);
    await flush();
    expect(screen.getAllByRole("tab").find((t) => t.getAttribute("aria-selected") === "true")?.textContent).toBe("⎇Logs");
    fireEvent.click(screen.getByRole("button", { name: "create layout" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "create terminal layout" }));
    await flush();
    expect(prompt).toHaveBeenLastCalledWith("New layout name:", "Layout");
    expect(backend.callsOf("layout.createLayout")).toHaveLength(1);
  });

  it("reloads on its project's layoutChanged only, and silently on NOT_FOUND", async () => {
    const { backend, gateways, names } = await tabs(["Second"]);
    await gateways.layout.createLayout("p", "Third", "terminal");
    backend.calls.length = 0;
    act(() => backend.emitDomainEvent({ type: "layoutChanged", projectId: "other" }));
    await flush();
    expect(backend.callsOf("layout.listLayouts")).toEqual([]);
    act(() => backend.emitDomainEvent({ type: "layoutChanged", projectId: "p" }));
    await flush();
    expect(names()).toEqual(["Main", "Second", "Third"]);
    backend.fail("layout.renameLayout", { code: "NOT_FOUND", message: "layout gone" });
    fireEvent.doubleClick(screen.getAllByRole("tab")[1]!);
    fireEvent.change(screen.getByLabelText("rename layout Second"), { target: { value: "X" } });
    fireEvent.keyDown(screen.getByLabelText("rename layout Second"), { key: "Enter" });
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(backend.callsOf("layout.listLayouts")).toHaveLength(2);
    backend.fail("layout.deleteLayout", { code: "INVALID", message: "cannot delete the last layout" });
    fireEvent.click(screen.getByRole("button", { name: "delete layout Third" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("cannot delete the last layout");
    expect(names()).toEqual(["Main", "Second", "Third"]);
  });
});
