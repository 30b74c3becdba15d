import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import type { PermissionSet, ProjectPermissionsDto, ResolvedSystemPermissionsDto } from "../gateways/records";
import { createFakeGateways, type Held } from "../test-support/fakeGateways";
import { MCP_READ_TOOLS } from "../test-support/fakePermissions";
import { editorView } from "./mcpTools";
import { networkTiles } from "./NetworkPermissionCard";
import { PermissionsPanel } from "./PermissionsPanel";

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

const advanced: PermissionSet = {
  fallback: "ask",
  rules: [
    { capability: "read", effect: "ask", paths: ["**"] },
    { capability: "write", effect: "allow", paths: ["docs/**"] },
    { capability: "executeBash", effect: "allow", commands: [{ matcher: { kind: "prefix", value: "git " }, effect: "allow" }] },
  ],
};

function setup(before?: (fake: ReturnType<typeof createFakeGateways>) => void) {
  const fake = createFakeGateways();
  before?.(fake);
  fake.backend.agents.set("p", [
    { id: "a1", name: "Ada", contextPath: "", profileId: "x", skills: [] },
    { id: "a2", name: "Bob", contextPath: "", profileId: "x", skills: [] },
  ]);
  const view = (projectId: string) => (
    <DIProvider gateways={fake.gateways}>
      <PermissionsPanel projectId={projectId} />
    </DIProvider>
  );
  const rendered = render(view("p"));
  return { ...fake, rerender: (projectId: string) => rendered.rerender(view(projectId)) };
}

const tile = (label: string) => screen.getAllByTestId(`tile-${label}`)[0]!.lastChild!.textContent;
const pressed = (group: string) => within(screen.getByRole("group", { name: `${group} permission` })).getByRole("button", { pressed: true }).textContent;

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("PermissionsPanel, Système", () => {
  it("starts a project without defaults from the native behaviour, and saves an agent's first override", async () => {
    const { backend } = setup();
    await flush();
    expect(screen.getByRole("button", { name: /Project defaults/ }).textContent).toBe("Project defaultsNative CLI behavior");
    expect(screen.getByText("Not configured")).toBeTruthy();
    expect((screen.getByLabelText("Project defaults fallback") as HTMLSelectElement).value).toBe("ask");
    expect(["Read", "Write", "Delete", "Bash"].map(pressed)).toEqual(["None", "None", "None", "None"]);
    expect((screen.getAllByRole("button", { name: "Clear" })[0] as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: /^BobInherited/ }));
    expect(screen.getByRole("heading", { name: "Override — Bob" })).toBeTruthy();
    const save = screen.getAllByRole("button", { name: "Save" })[0] as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(within(screen.getByRole("group", { name: "Write permission" })).getByRole("button", { name: "Deny" }));
    fireEvent.click(save);
    await flush();
    expect(backend.permissions.filesOf("p").agents).toEqual([
      { agentId: "a2", permissions: { fallback: "ask", rules: [{ capability: "write", effect: "deny", paths: ["**"] }] } },
    ]);
    expect(screen.getByRole("button", { name: /^Bob/ }).textContent).toBe("BobOverrideAsk");
    expect(save.disabled).toBe(true);
  });

  it("over an advanced project changes only the rules of the capability the user changed", async () => {
    const { backend } = setup();
    backend.permissions.filesOf("p").projectDefaults = structuredClone(advanced);
    await flush();
    expect(screen.getByRole("button", { name: /Project defaults/ }).textContent).toBe("Project defaultsConfiguredCustomAsk");
    expect(screen.getByText("3 rules")).toBeTruthy();
    expect(screen.getByText("Advanced")).toBeTruthy();
    expect(["Read", "Write", "Delete", "Bash"].map(pressed)).toEqual(["None", "Allow", "None", "Allow"]);
    fireEvent.click(within(screen.getByRole("group", { name: "Write permission" })).getByRole("button", { name: "Deny" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Save" })[0]!);
    await flush();
    expect(backend.callsOf("permission.updateProjectPermissions")).toEqual([
      ["p", { fallback: "ask", rules: [advanced.rules[0], { capability: "write", effect: "deny", paths: ["**"] }, advanced.rules[2]] }],
    ]);
  });

  it("shows a refused save in the banner and keeps the edit", async () => {
    const { backend } = setup();
    await flush();
    backend.fail("permission.updateProjectPermissions", { code: "INVALID", message: "permissions are locked" });
    fireEvent.change(screen.getByLabelText("Project defaults fallback"), { target: { value: "deny" } });
    fireEvent.click(screen.getAllByRole("button", { name: "Save" })[0]!);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("permissions are locked");
    expect((screen.getByLabelText("Project defaults fallback") as HTMLSelectElement).value).toBe("deny");
  });

  it("applies only the newest load of the current project", async () => {
    let late!: Held<ProjectPermissionsDto>;
    const { backend, rerender } = setup((f) => {
      late = f.backend.hold<ProjectPermissionsDto>("permission.getProjectPermissions");
    });
    backend.permissions.filesOf("q").projectDefaults = { fallback: "deny", rules: [] };
    await flush();
    expect(late.called).toBe(true);
    rerender("q");
    await flush();
    expect(screen.getByRole("button", { name: /Project defaults/ }).textContent).toBe("Project defaultsConfiguredDeny");
    late.resolve({ version: 1, projectDefaults: { fallback: "allow", rules: [] }, agents: [] });
    await flush();
    expect(screen.getByRole("button", { name: /Project defaults/ }).textContent).toBe("Project defaultsConfiguredDeny");
    expect(screen.getByText("No agents yet.")).toBeTruthy();
  });

  it("cycles the tabs with the arrow keys", async () => {
    setup();
    await flush();
    const list = screen.getByRole("tablist", { name: "Permissions" });
    const selected = () => within(list).getByRole("tab", { selected: true }).textContent;
    fireEvent.keyDown(list, { key: "ArrowRight" });
    expect(selected()).toBe("Tools MCP Kavo");
    fireEvent.keyDown(list, { key: "ArrowRight" });
    expect(selected()).toBe("Système");
    fireEvent.keyDown(list, { key: "ArrowLeft" });
    expect(selected()).toBe("Tools MCP Kavo");
    expect(screen.getByRole("tab", { name: "Système" }).tabIndex).toBe(-1);
  });
});

describe("network permission", () => {
  const resolution = (over: Partial<ResolvedSystemPermissionsDto>): ResolvedSystemPermissionsDto => ({
    wanted: "allow",
    effective: "allow",
    runtimeLock: { state: "none" },
    control: { mode: "editable" },
    runtimeControl: { mode: "editable" },
    ...over,
  });
  const cases: [string, ResolvedSystemPermissionsDto | null, [string, string, string, string], string[], boolean][] = [
    ["no resolution", null, ["Réseau demande", "Indisponible", "Runtime modifiable", "Modifiable"], [], false],
    [
      "no runtime observed",
      resolution({ wanted: null, effective: "deny", runtimeControl: { mode: "readOnly", reason: "x" } }),
      ["Réseau demande", "Réseau interdit", "Aucun runtime actif", "Modifiable"],
      ["Aucun runtime actif. La configuration sera appliquée au prochain lancement."],
      false,
    ],
    [
      "read-only without reason",
      resolution({ control: { mode: "readOnly" } }),
      ["Réseau autorisé", "Réseau autorisé", "Runtime modifiable", "Lecture seule"],
      ["Cette configuration réseau est en lecture seule."],
      true,
    ],
    [
      "locked, the runtime's reason",
      resolution({ runtimeLock: { state: "locked", reason: null }, runtimeControl: { mode: "readOnly", reason: "sandboxed" } }),
      ["Réseau autorisé", "Réseau autorisé", "Runtime verrouillé", "Modifiable"],
      ["sandboxed"],
      false,
    ],
    [
      "locked without reasons",
      resolution({ runtimeLock: { state: "locked" } }),
      ["Réseau autorisé", "Réseau autorisé", "Runtime verrouillé", "Modifiable"],
      ["Le runtime actif expose un état réseau en lecture seule."],
      false,
    ],
    ["a running runtime that is read-only", resolution({ runtimeLock: { state: "locked" }, control: { mode: "readOnly", reason: "policy" } }), ["Réseau autorisé", "Réseau autorisé", "Runtime verrouillé", "Lecture seule"], ["policy"], true],
  ];
  it.each(cases)("%s", (_name, resolved, tiles, notes, readOnly) => {
    const t = networkTiles(null, { network: "ask" }, resolved);
    expect([t.wanted, t.effective, t.runtime, t.control]).toEqual(tiles);
    expect(t.notes.map((n) => n.text)).toEqual(notes);
    expect(t.readOnly).toBe(readOnly);
  });

  it("an agent inheriting 'allow' saves 'Réseau interdit' as its override, and the tiles follow the backend", async () => {
    const { backend } = setup();
    backend.permissions.systemOf("p").projectDefault = { network: "allow" };
    await flush();
    expect(tile("wanted")).toBe("Réseau autorisé");
    fireEvent.click(screen.getByRole("button", { name: /^AdaInherited/ }));
    const select = screen.getByLabelText("Réseau — Ada network") as HTMLSelectElement;
    expect(select.value).toBe("");
    expect(screen.getByText("Hérite du projet : Réseau autorisé.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Clear network" }) as HTMLButtonElement).disabled).toBe(true);
    expect([tile("wanted"), tile("effective"), tile("runtime"), tile("control")]).toEqual([
      "Réseau autorisé",
      "Réseau autorisé",
      "Aucun runtime actif",
      "Modifiable",
    ]);
    fireEvent.change(select, { target: { value: "deny" } });
    fireEvent.click(screen.getByRole("button", { name: "Save network" }));
    await flush(10);
    expect(backend.permissions.systemOf("p").agents).toEqual([{ agentId: "a1", permissions: { network: "deny" } }]);
    expect([tile("wanted"), tile("effective")]).toEqual(["Réseau interdit", "Réseau interdit"]);
    expect(screen.queryByText(/Hérite du projet/)).toBeNull();
    // "Non configuré" saved on a target that has a network removes it, as Clear does.
    fireEvent.change(screen.getByLabelText("Réseau — Ada network"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Save network" }));
    await flush(10);
    expect(backend.callsOf("permission.updateAgentSystemPermissions").at(-1)).toEqual(["p", "a1", null]);
  });

  it("disables the select and both buttons when the backend resolves read-only", async () => {
    const { backend } = setup();
    backend.permissions.systemOf("p").projectDefault = { network: "deny" };
    backend.answer("permission.resolveAgentSystemPermissions", {
      wanted: "deny",
      effective: "deny",
      runtimeLock: { state: "none" },
      control: { mode: "readOnly", reason: null },
      runtimeControl: { mode: "editable" },
    });
    await flush();
    expect((screen.getByLabelText("Réseau — defaults projet network") as HTMLSelectElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Clear network" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Save network" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Cette configuration réseau est en lecture seule.")).toBeTruthy();
  });
});

describe("Tools MCP Kavo", () => {
  const catalogue = { readOnlyTools: MCP_READ_TOOLS, writeActionTools: ["kavo_ask_agent", "kavo_memory_write"] };
  type Case = [string, "project" | "agent", boolean, string[], string[], Record<string, string>, string, boolean];
  const base = ["kavo_list_agents", "kavo_ask_agent"];
  const cases: Case[] = [
    ["project, nothing stored", "project", true, MCP_READ_TOOLS, MCP_READ_TOOLS, { kavo_list_agents: "allowed", kavo_ask_agent: "denied" }, "11 lecture autorisés · 0 écriture autorisé", false],
    ["project, a write tool ticked", "project", true, MCP_READ_TOOLS, [...MCP_READ_TOOLS, "kavo_ask_agent"], { kavo_ask_agent: "allowed" }, "11 lecture autorisés · 1 écriture autorisé", true],
    ["agent inheriting", "agent", false, base, base, { kavo_list_agents: "inherited", kavo_memory_write: "inherited" }, "1 lecture autorisés · 1 écriture autorisé", false],
    [
      "agent override adding and removing",
      "agent",
      true,
      base,
      ["kavo_ask_agent", "kavo_memory_write", "kavo_legacy"],
      { kavo_list_agents: "removed", kavo_memory_write: "added", kavo_ask_agent: "allowed", kavo_sprint_list: "denied", kavo_legacy: "unknown" },
      "0 lecture autorisés · 2 écriture autorisés",
      true,
    ],
  ];
  it.each(cases)("%s", (_name, kind, active, baseline, edited, statuses, summary, dirty) => {
    const v = editorView(catalogue, kind, active, baseline, edited, baseline);
    for (const [tool, status] of Object.entries(statuses)) expect([tool, v.status(tool)]).toEqual([tool, status]);
    expect(v.summary).toBe(summary);
    expect(v.dirty).toBe(dirty);
  });

  const openTab = async (before?: Parameters<typeof setup>[0]) => {
    const fake = setup(before);
    await flush();
    fireEvent.click(screen.getByRole("tab", { name: "Tools MCP Kavo" }));
    await flush();
    return fake;
  };
  const status = (tool: string) => screen.getByTestId(`status-${tool}`).textContent;
  const box = (tool: string) => document.getElementById(`mcp-tool-${tool}`) as HTMLInputElement;

  it("asks before a project default grants a write tool, and saves a read tool at once", async () => {
    const { backend } = await openTab();
    expect(screen.getByRole("button", { name: /Défaut projet/ }).textContent).toBe("Défaut projet Lecture seule");
    expect(screen.getByTestId("mcp-summary").textContent).toBe("11 lecture autorisés · 0 écriture autorisé");
    expect(screen.getByRole("button", { name: "Délégation agents, 0 sur 3 autorisés" }).getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(box("kavo_ask_agent"));
    expect(screen.getByText("Modifications non enregistrées")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    const warning = screen.getByRole("alert");
    expect(warning.firstChild!.textContent).toBe("Ce tool sera autorisé pour tous les agents sans override. Confirmer cette modification ?");
    expect(backend.callsOf("permission.updateProjectMcpToolPermissions")).toEqual([]);
    fireEvent.click(within(warning).getByRole("button", { name: "Confirmer" }));
    await flush();
    expect(backend.permissions.mcpOf("p").projectDefault).toEqual({ allowedTools: [...MCP_READ_TOOLS, "kavo_ask_agent"] });
    expect(screen.getByRole("status", { name: "" }).textContent).toBe("Permissions enregistrées");
    expect(screen.getByTestId("mcp-summary").textContent).toBe("11 lecture autorisés · 1 écriture autorisé");
    // Removing a write tool saves without asking.
    fireEvent.click(box("kavo_ask_agent"));
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await flush();
    expect(backend.permissions.mcpOf("p").projectDefault).toEqual({ allowedTools: MCP_READ_TOOLS });
  });

  it("an inheriting agent reads 'Hérité' until an override is created and toggled", async () => {
    const { backend } = await openTab((f) => {
      f.backend.permissions.mcpOf("p").projectDefault = { allowedTools: ["kavo_list_agents", "kavo_ask_agent"] };
    });
    fireEvent.click(screen.getByRole("button", { name: /^Ada/ }));
    await flush();
    expect(status("kavo_ask_agent")).toBe("Hérité");
    expect(box("kavo_ask_agent").disabled).toBe(true);
    expect(screen.getByRole("button", { name: /^Lecture projet/ }).getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Créer un override" }));
    expect(screen.getByText("Override personnalisé")).toBeTruthy();
    expect([status("kavo_ask_agent"), status("kavo_stop_agent")]).toEqual(["Autorisé", "Refusé"]);
    expect((screen.getByRole("button", { name: "Enregistrer" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(box("kavo_ask_agent"));
    fireEvent.click(box("kavo_stop_agent"));
    expect([status("kavo_ask_agent"), status("kavo_stop_agent")]).toEqual(["Retiré", "Ajouté"]);
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await flush();
    expect(backend.permissions.mcpOf("p").agents).toEqual([{ agentId: "a1", policy: { allowedTools: ["kavo_list_agents", "kavo_stop_agent"] } }]);
    expect(screen.getByRole("button", { name: /^Ada/ }).textContent).toBe("AdaOverride");
    fireEvent.click(screen.getByRole("button", { name: "Réinitialiser l'override" }));
    await flush();
    expect(backend.permissions.mcpOf("p").agents).toEqual([]);
    expect(screen.getByText("Hérite du défaut projet")).toBeTruthy();
  });

  it("keeps an unknown stored tool ticked and sent; a refused save keeps the edit and shows why", async () => {
    const { backend } = setup();
    backend.permissions.mcpOf("p").projectDefault = { allowedTools: ["kavo_list_agents", "kavo_legacy"] };
    await flush();
    fireEvent.click(screen.getByRole("tab", { name: "Tools MCP Kavo" }));
    await flush();
    expect(screen.getByRole("button", { name: "Tools inconnus, 1 sur 1 autorisé" })).toBeTruthy();
    expect(status("kavo_legacy")).toBe("Inconnu");
    expect([box("kavo_legacy").checked, box("kavo_legacy").disabled]).toEqual([true, true]);
    fireEvent.click(box("kavo_sprint_list"));
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await flush();
    expect(backend.callsOf("permission.updateProjectMcpToolPermissions")).toEqual([
      ["p", { allowedTools: ["kavo_list_agents", "kavo_legacy", "kavo_sprint_list"] }],
    ]);
    expect(screen.getByRole("alert").textContent).toBe("invalid MCP tool policy: unknown tool kavo_legacy");
    expect(box("kavo_sprint_list").checked).toBe(true);
  });

  it("asks before leaving a dirty editor and stays on no", async () => {
    await openTab();
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    fireEvent.click(box("kavo_list_agents"));
    fireEvent.click(screen.getByRole("button", { name: /^Bob/ }));
    expect(confirm).toHaveBeenCalledWith("Des modifications non enregistrées seront perdues. Continuer ?");
    expect(screen.getByText("Tools MCP Kavo — Défaut projet")).toBeTruthy();
    expect(box("kavo_list_agents").checked).toBe(false);
    confirm.mockReturnValue(true);
    fireEvent.click(screen.getByRole("button", { name: /^Bob/ }));
    expect(screen.getByText("Tools MCP Kavo — Bob")).toBeTruthy();
  });
});

describe("another project's tab", () => {
  const deny = (group: string) => fireEvent.click(within(screen.getByRole("group", { name: `${group} permission` })).getByRole("button", { name: "Deny" }));

  it.each([
    ["the project's rule", () => deny("Write")],
    ["the project's network", () => fireEvent.change(screen.getByLabelText("Réseau — defaults projet network"), { target: { value: "allow" } })],
    ["an agent's rule", () => {
      fireEvent.click(screen.getByRole("button", { name: /^Ada/ }));
      deny("Bash");
    }],
    ["an agent's network", () => {
      fireEvent.click(screen.getByRole("button", { name: /^Ada/ }));
      fireEvent.change(screen.getByLabelText("Réseau — Ada network"), { target: { value: "allow" } });
    }],
  ])("leaves %s unsaved in the first project and saves nothing into the second", async (_what, edit) => {
    const { backend, rerender } = setup();
    backend.agents.set("q", [{ id: "a1", name: "Ada", contextPath: "", profileId: "x", skills: [] }]);
    await flush();
    edit();
    rerender("q");
    await flush();
    expect(screen.getByRole("button", { name: /Project defaults/ }).getAttribute("aria-pressed")).toBe("true");
    expect(["Read", "Write", "Delete", "Bash"].map(pressed)).toEqual(["None", "None", "None", "None"]);
    expect((screen.getByLabelText("Réseau — defaults projet network") as HTMLSelectElement).value).toBe("");
    for (const save of [...screen.getAllByRole("button", { name: "Save" }), screen.getByRole("button", { name: "Save network" })])
      expect((save as HTMLButtonElement).disabled).toBe(true);
    rerender("p");
    await flush();
    for (const project of ["p", "q"]) {
      expect(backend.permissions.filesOf(project)).toEqual({ version: 1, projectDefaults: null, agents: [] });
      expect(backend.permissions.systemOf(project)).toEqual({ version: 1, projectDefault: null, agents: [] });
    }
  });

  it("starts the MCP tab on the project's default, an agent picked and edited in the first project forgotten", async () => {
    const { backend, rerender } = setup();
    await flush();
    fireEvent.click(screen.getByRole("tab", { name: "Tools MCP Kavo" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /^Bob/ }));
    fireEvent.click(screen.getByRole("button", { name: "Créer un override" }));
    fireEvent.click(document.getElementById("mcp-tool-kavo_ask_agent")!);
    rerender("q");
    await flush();
    expect(screen.getByText("Tools MCP Kavo — Défaut projet")).toBeTruthy();
    const confirm = vi.spyOn(window, "confirm");
    fireEvent.click(document.getElementById("mcp-tool-kavo_sprint_list")!);
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await flush();
    expect(backend.callsOf("permission.updateAgentMcpToolPermissions")).toEqual([]);
    expect(backend.callsOf("permission.updateProjectMcpToolPermissions")).toEqual([["q", { allowedTools: MCP_READ_TOOLS.filter((t) => t !== "kavo_sprint_list") }]]);
    expect(backend.permissions.mcpOf("p")).toEqual({ version: 1, projectDefault: null, agents: [] });
    expect(confirm).not.toHaveBeenCalled();
  });
});
