import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import { createFakeGateways } from "../test-support/fakeGateways";
import { DesktopRoot } from "./DesktopRoot";
import { ViewWindowRoot } from "./ViewWindowRoot";

const flush = async (n = 4) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("DesktopRoot", () => {
  it("checks the backend, then shows its version and the events received", async () => {
    const fake = createFakeGateways();
    fake.backend.firstRun = false;
    const health = fake.backend.hold("system.health");
    render(
      <DIProvider gateways={fake.gateways}>
        <DesktopRoot />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByTestId("backend-status").textContent).toBe(" checking…");
    for (let i = 0; i < 3; i++) act(() => fake.backend.emitDomainEvent({ type: "memorySaved", slug: "x" }));
    expect(health.args).toEqual(["ui-boot"]);
    health.resolve({ version: "0.3.0", alive: true, timeMillis: 1, correlationId: "c", note: "ui-boot" });
    await flush();
    expect(screen.getByTestId("backend-status").textContent).toBe("backend ● v0.3.0 · 3 events");
    act(() => fake.backend.emitDomainEvent({ type: "memorySaved", slug: "y" }));
    expect(screen.getByTestId("backend-status").textContent).toBe("backend ● v0.3.0 · 4 events");
    expect(screen.getByTestId("main-shell")).toBeTruthy();
  });

  it("shows a failed check and still the shell; a failed first-run answer counts as no first run", async () => {
    const fake = createFakeGateways();
    fake.backend.fail("system.health", { code: "TRANSPORT_ERROR", message: "no backend" }).fail("profile.firstRunState");
    render(
      <DIProvider gateways={fake.gateways}>
        <DesktopRoot />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByTestId("backend-status").textContent).toBe("backend unavailable");
    expect(screen.getByText("Error: no backend")).toBeTruthy();
    expect(screen.getByTestId("main-shell")).toBeTruthy();
  });

  it("replaces the shell by the wizard on a first run, and brings it back only after a successful save", async () => {
    const fake = createFakeGateways();
    fake.backend.referenceProfiles = [{ id: "claude", name: "Claude Code", command: "claude", structuredAdapter: "claude" }];
    const firstRun = fake.backend.hold("profile.firstRunState");
    render(
      <DIProvider gateways={fake.gateways}>
        <DesktopRoot />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByTestId("main-shell")).toBeTruthy();
    firstRun.resolve({ isFirstRun: true, referenceProfiles: fake.backend.referenceProfiles });
    await flush(6);
    expect(screen.queryByTestId("main-shell")).toBeNull();
    expect(screen.getByText("Welcome to Kavo")).toBeTruthy();
    fake.backend.fail("profile.configureProfiles", { code: "STORE", message: "disk full" });
    fireEvent.click(screen.getByRole("button", { name: "Save and continue" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("disk full");
    expect(screen.queryByTestId("main-shell")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Save and continue" }));
    await flush(6);
    expect(screen.getByTestId("main-shell")).toBeTruthy();
    expect(fake.backend.firstRun).toBe(false);
  });
});

describe("DesktopRoot with plugins", () => {
  it("places plugin items and menus in the menu bar, a failed plugin leaving the others", async () => {
    const fake = createFakeGateways();
    fake.backend.firstRun = false;
    const ran: string[] = [];
    const plugin = (id: string, contributes: object) => ({
      id,
      displayName: id.toUpperCase(),
      publisher: null,
      version: "1",
      bundleUrl: `kavo-plugin://${id}/index.js`,
      iconUrl: null,
      contentHash: "",
      contributes: { menus: [], menuItems: [], layouts: [], mcpServers: [], ...contributes },
    });
    fake.backend.answer("plugin.listRuntimeContributions", {
      plugins: [
        plugin("broken", { menuItems: [{ id: "x", targetMenuId: "panels", label: "Never", command: "x" }] }),
        plugin("tools", {
          menus: [{ id: "tools", label: "Outils", topLevel: true, order: 0 }],
          menuItems: [
            { id: "open", targetMenuId: "panels", label: "Board", command: "board.open", when: "projectOpen" },
            { id: "sync", targetMenuId: "settings", label: "Sync", command: "sync.run" },
          ],
        }),
      ],
    });
    const modules: Record<string, unknown> = {
      "kavo-plugin://tools/index.js": {
        activate: (ctx: { commands: { register(id: string, h: () => void): unknown } }) => {
          ctx.commands.register("sync.run", () => ran.push("sync"));
        },
      },
    };
    render(
      <DIProvider gateways={fake.gateways}>
        <DesktopRoot loadModule={async (url) => modules[url]} />
      </DIProvider>,
    );
    await flush(6);
    const menus = screen.getAllByRole("button", { expanded: false }).map((b) => b.textContent);
    expect(menus.slice(0, 3)).toEqual(["Panneaux", "Outils", "Paramètres"]);
    fireEvent.click(screen.getByRole("button", { name: "Panneaux" }));
    const board = within(screen.getByRole("menu", { name: "Panneaux" })).getByRole("menuitem", { name: "Board · TOOLS" }) as HTMLButtonElement;
    expect(board.disabled).toBe(true);
    expect(screen.queryByRole("menuitem", { name: /Never/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Paramètres" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Sync · TOOLS" }));
    await flush();
    expect(ran).toEqual(["sync"]);
  });
});

describe("ViewWindowRoot", () => {
  it("follows the main window's focused project", async () => {
    const fake = createFakeGateways();
    render(
      <DIProvider gateways={fake.gateways}>
        <ViewWindowRoot panel="context" />
      </DIProvider>,
    );
    await flush();
    const message = "Ouvrez un projet dans la fenêtre principale pour afficher ce panneau.";
    expect(screen.getByText(message)).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Project context");
    fake.backend.projectContext.set("p1", "# Goals");
    act(() => fake.backend.emitFocusedProject({ id: "p1", name: "A very long project name indeed", root: "/p1" }));
    await flush();
    expect(screen.getByText("· A very long project name indeed")).toBeTruthy();
    expect((screen.getByLabelText("project context") as HTMLTextAreaElement).value).toBe("# Goals");
    act(() => fake.backend.emitFocusedProject(null));
    await flush();
    expect(screen.getByText(message)).toBeTruthy();
  });

  it("shows the message when the focused project cannot be read", async () => {
    const fake = createFakeGateways();
    fake.backend.fail("focusedProject.getFocusedProject");
    render(
      <DIProvider gateways={fake.gateways}>
        <ViewWindowRoot panel="git" />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByText("Ouvrez un projet dans la fenêtre principale pour afficher ce panneau.")).toBeTruthy();
  });
});
