import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import { gatewayError } from "../gateways/errors";
import type { PluginAdminDto, PluginReviewDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { PluginsView } from "./PluginsView";
import { isInstallable, reviewSummary, type PackageReview } from "./usePluginAdmin";

const flush = async (n = 4) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

const review = (change: Partial<PackageReview> = {}): PackageReview => ({
  id: "acme.board",
  displayName: "Board",
  publisher: "Acme",
  version: "1.2.0",
  description: "Un tableau.",
  sourceKind: "archive",
  sourceLabel: null,
  contentHash: "h",
  trustLevel: "full",
  contributionSummary: { topLevelMenus: 1, menuItems: 3, layouts: 2, mcpServers: 0 },
  contributes: {},
  ...change,
});

const TRUST = "Confiance : full-trust — ce plugin peut exécuter du code arbitraire dans Kavo.";

describe("review summary", () => {
  it.each<[string, Partial<PackageReview>, string[], boolean]>([
    [
      "as the backend sends it",
      {},
      ["Éditeur : Acme", "Version : 1.2.0", "Un tableau.", TRUST, "Contributions : 1 menu(s), 3 item(s), 2 layout(s), 0 serveur(s) MCP."],
      true,
    ],
    [
      "without publisher nor description",
      { publisher: null, description: "" },
      ["Éditeur : inconnu", "Version : 1.2.0", TRUST, "Contributions : 1 menu(s), 3 item(s), 2 layout(s), 0 serveur(s) MCP."],
      true,
    ],
    [
      "with issues, refused",
      { installable: false, issues: [{ severity: "error", message: "manifeste invalide" }, { severity: "info", message: "vieux" }] },
      ["Éditeur : Acme", "Version : 1.2.0", "Un tableau.", TRUST, "Contributions : 1 menu(s), 3 item(s), 2 layout(s), 0 serveur(s) MCP.", "Erreur : manifeste invalide", "Avertissement : vieux"],
      false,
    ],
    ["flagged installable", { installable: true, issues: [] }, ["Éditeur : Acme", "Version : 1.2.0", "Un tableau.", TRUST, "Contributions : 1 menu(s), 3 item(s), 2 layout(s), 0 serveur(s) MCP."], true],
  ])("%s", (_name, change, lines, installable) => {
    expect(reviewSummary(review(change))).toEqual(lines);
    expect(isInstallable(review(change))).toBe(installable);
  });
});

const plugin = (id: string, change: Partial<PluginAdminDto> = {}): PluginAdminDto => ({
  id,
  displayName: id,
  publisher: null,
  version: "1.0.0",
  description: "",
  sourceKind: "archive",
  lifecycleState: "enabled",
  enabled: true,
  pendingUninstall: false,
  restartRequired: false,
  ...change,
});

function mount(plugins: PluginAdminDto[] = []) {
  const fake = createFakeGateways();
  fake.backend.settings.plugins = plugins;
  render(
    <DIProvider gateways={fake.gateways}>
      <PluginsView />
    </DIProvider>,
  );
  return fake;
}

const names = () => screen.queryAllByTestId("plugin-row").map((r) => r.querySelector("strong")!.textContent);

describe("PluginsView", () => {
  it("installs a reviewed archive whose review has no installable flag, replacing the entry of the same id at the end", async () => {
    const { backend } = mount([plugin("acme.board", { displayName: "Old board" }), plugin("other")]);
    await flush();
    expect(names()).toEqual(["Old board", "other"]);
    const reviewed: PluginReviewDto = review();
    backend.settings.packages.set("/tmp/board.kavoplug", { review: reviewed, plugin: plugin("acme.board", { displayName: "Board", lifecycleState: "pending-enable", restartRequired: true, publisher: "Acme" }) });
    backend.answer("system.pickArchiveFile", "/tmp/board.kavoplug");
    fireEvent.click(screen.getByRole("button", { name: "Installer depuis une archive…" }));
    await flush();
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("heading").textContent).toBe('Installer "Board" ?');
    expect(dialog.querySelector(".whitespace-pre-line")!.textContent).toBe(reviewSummary(reviewed).join("\n"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Installer" }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(names()).toEqual(["other", "Board"]);
    const row = screen.getAllByTestId("plugin-row")[1]!;
    expect(within(row).getByLabelText("plugin state").textContent).toBe("Activation en attente");
    expect(within(row).getByText("Redémarrage requis")).toBeTruthy();
    expect(within(row).getByText("· Acme")).toBeTruthy();
  });

  it("installs nothing from a refused review, and shows a failed review and a cancelled picker as they are", async () => {
    const { backend } = mount();
    await flush();
    expect(screen.getByText("Aucun plugin installé.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Installer depuis un dossier…" }));
    await flush();
    expect([screen.queryByRole("dialog"), screen.queryByRole("alert")]).toEqual([null, null]);
    backend.settings.packages.set("/src/bad", { review: review({ installable: false }), plugin: plugin("acme.board") });
    backend.answer("system.pickFolder", "/src/bad");
    fireEvent.click(screen.getByRole("button", { name: "Installer depuis un dossier…" }));
    await flush();
    const refuse = within(screen.getByRole("dialog")).getByRole("button", { name: "Corriger avant d'installer" });
    expect(refuse.className).toContain("bg-danger");
    fireEvent.click(refuse);
    await flush();
    expect(backend.callsOf("plugin.installFromDirectory")).toEqual([]);
    backend.answer("system.pickFolder", "/src/missing");
    fireEvent.click(screen.getByRole("button", { name: "Installer depuis un dossier…" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("no plugin package at /src/missing");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("enables at once, asks before disabling and uninstalling, and keeps the list on a failure", async () => {
    const { backend } = mount([plugin("on"), plugin("off", { enabled: false, lifecycleState: "disabled" }), plugin("bad", { lifecycleState: "invalid", error: "<b>manifest</b>" })]);
    await flush();
    const row = (i: number) => screen.getAllByTestId("plugin-row")[i]!;
    expect(within(row(2)).getByLabelText("plugin state").className).toContain("text-danger");
    expect(within(row(2)).getByRole("alert").textContent).toBe("<b>manifest</b>");
    fireEvent.click(within(row(1)).getByRole("button", { name: "Activer" }));
    await flush();
    expect(within(row(1)).getByLabelText("plugin state").textContent).toBe("Activation en attente");
    fireEvent.click(within(row(0)).getByRole("button", { name: "Désactiver" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("heading").textContent).toBe('Désactiver "on" ?');
    backend.fail("plugin.setEnabled", gatewayError("INTERNAL", "disk full"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Désactiver" }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getAllByRole("alert")[0]!.textContent).toBe("disk full");
    expect(names()).toEqual(["on", "off", "bad"]);
    fireEvent.click(within(row(2)).getByRole("button", { name: "Désinstaller" }));
    expect(within(screen.getByRole("dialog")).getByText("Le plugin, ses fichiers et ses contributions seront supprimés après redémarrage.")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Désinstaller" }));
    await flush();
    expect(names()).toEqual(["on", "off"]);
  });
});
