import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { DIProvider } from "../gateways/DIProvider";
import { createFakeGateways } from "../test-support/fakeGateways";
import { PluginRuntimeProvider, usePluginMenus, usePluginRuntime } from "./PluginRuntimeProvider";
import { PluginLayoutCell, PluginLayoutChoices } from "./PluginLayoutCell";
import { loadCatalogue, type PluginLayoutProps, type RuntimePlugin } from "./registry";
import type { WhenContext } from "./when";

const flush = () => act(async () => {});

function plugin(id: string, extra: Partial<RuntimePlugin["contributes"]> = {}, displayName = id.toUpperCase()): RuntimePlugin {
  return {
    id,
    displayName,
    publisher: null,
    version: "1.0.0",
    bundleUrl: `kavo-plugin://${id}/main.js`,
    iconUrl: null,
    contentHash: "h",
    contributes: { menus: [], menuItems: [], layouts: [], mcpServers: [], ...extra },
  };
}

const item = (id: string, targetMenuId: string, extra: Record<string, unknown> = {}) =>
  ({ id, targetMenuId, label: id, command: `cmd.${id}`, ...extra }) as RuntimePlugin["contributes"]["menuItems"][number];

describe("loading plugins", () => {
  it("loads every module from the table, keeps catalogue order and lists failures with reasons", async () => {
    const dispose = vi.fn();
    const modules: Record<string, unknown> = {
      "kavo-plugin://good/main.js": { activate: () => ({ dispose }) },
      "kavo-plugin://silent/main.js": { activate: () => undefined },
      "kavo-plugin://noactivate/main.js": { something: 1 },
      "kavo-plugin://throws/main.js": {
        activate: () => {
          throw new Error("boom");
        },
      },
      "kavo-plugin://sneaky/main.js": {
        activate: (ctx: { commands: { register: (id: string, h: () => void) => void } }) =>
          ctx.commands.register("undeclared", () => {}),
      },
    };
    const loadModule = vi.fn(async (url: string) => {
      if (!(url in modules)) throw new Error(`no module at ${url}`);
      return modules[url];
    });
    const catalogue = {
      plugins: [
        plugin("throws"),
        plugin("good"),
        plugin("noactivate"),
        { ...plugin("elsewhere"), bundleUrl: "https://cdn.example/evil.js" },
        { ...plugin("borrower"), bundleUrl: "kavo-plugin://good/main.js" },
        plugin("sneaky", { menuItems: [item("declared", "panels")] }),
        plugin("silent"),
        plugin("missing"),
      ],
    };
    const { registry, failures } = await loadCatalogue(catalogue, null, loadModule);
    expect(registry.list().map((p) => p.pluginId)).toEqual(["good", "silent"]);
    expect(failures).toEqual([
      { pluginId: "throws", reason: "boom" },
      { pluginId: "noactivate", reason: 'bundle does not export an "activate(ctx)" function' },
      {
        pluginId: "elsewhere",
        reason: 'bundle URL "https://cdn.example/evil.js" is not an address under kavo-plugin://elsewhere/',
      },
      {
        pluginId: "borrower",
        reason: 'bundle URL "kavo-plugin://good/main.js" is not an address under kavo-plugin://borrower/',
      },
      {
        pluginId: "sneaky",
        reason: 'plugin "sneaky" tried to register command "undeclared" which is not declared by any menu item in its manifest',
      },
      { pluginId: "missing", reason: "no module at kavo-plugin://missing/main.js" },
    ]);
    // Refused addresses are never fetched.
    expect(loadModule.mock.calls.map(([url]) => url)).not.toContain("https://cdn.example/evil.js");
    await registry.remove("silent");
    await registry.remove("good");
    expect(dispose).toHaveBeenCalledTimes(1);
    expect(registry.list()).toEqual([]);
  });

  it("refuses undeclared layout types and keeps a handler only while it is the registered one", async () => {
    const calls: string[] = [];
    let first!: { dispose(): void };
    const catalogue = {
      plugins: [plugin("p", { menuItems: [item("a", "panels")], layouts: [{ type: "board", label: "Board", component: "", order: 0 }] })],
    };
    const loaded = await loadCatalogue(
      catalogue,
      null,
      async () => ({
        activate: (ctx: {
          commands: { register(id: string, h: () => void): { dispose(): void } };
          layouts: { register(x: { type: string; component: unknown }): unknown };
        }) => {
          first = ctx.commands.register("cmd.a", () => calls.push("first"));
          ctx.commands.register("cmd.a", () => calls.push("second"));
          ctx.layouts.register({ type: "board", component: () => null });
        },
      }),
    );
    first.dispose();
    await loaded.registry.runCommand("p", "cmd.a");
    await loaded.registry.runCommand("p", "unknown");
    expect(calls).toEqual(["second"]);

    const refused = await loadCatalogue(catalogue, null, async () => ({
      activate: (ctx: { layouts: { register(x: { type: string; component: unknown }): unknown } }) =>
        ctx.layouts.register({ type: "table", component: () => null }),
    }));
    expect(refused.failures).toEqual([
      { pluginId: "p", reason: 'plugin "p" tried to register layout type "table" which is not declared in its manifest' },
    ]);
  });
});

function withRuntime(plugins: RuntimePlugin[], modules: Record<string, unknown>) {
  const fake = createFakeGateways();
  fake.backend.answer("plugin.listRuntimeContributions", { plugins });
  const loadModule = async (url: string) => modules[url];
  const wrapper = ({ children }: { children: ReactNode }) => (
    <DIProvider gateways={fake.gateways}>
      <PluginRuntimeProvider loadModule={loadModule}>{children}</PluginRuntimeProvider>
    </DIProvider>
  );
  return { ...fake, wrapper };
}

const context: WhenContext = {
  projectOpen: true,
  gitRepository: false,
  agentSelected: false,
  terminalFocused: false,
  layoutCellFocused: false,
};

describe("plugin provider and menus", () => {
  it("is empty and idle outside a provider, and when the catalogue fails", async () => {
    expect(renderHook(() => usePluginRuntime()).result.current.loading).toBe(false);
    const fake = createFakeGateways();
    fake.backend.fail("plugin.listRuntimeContributions");
    const wrapper = ({ children }: { children: ReactNode }) => (
      <DIProvider gateways={fake.gateways}>
        <PluginRuntimeProvider>{children}</PluginRuntimeProvider>
      </DIProvider>
    );
    const hook = renderHook(() => usePluginRuntime(), { wrapper });
    expect(hook.result.current.loading).toBe(true);
    await flush();
    expect(hook.result.current.loading).toBe(false);
    expect(hook.result.current.failures).toEqual([]);
    expect(hook.result.current.registry.list()).toEqual([]);
  });

  it("sorts menus and items, disables a faulty or false item with its reason and runs commands", async () => {
    const ran: string[] = [];
    const activate = (ctx: { commands: { register(id: string, h: () => void): unknown } }) => {
      for (const id of ["cmd.first", "cmd.second", "cmd.bad", "cmd.off", "cmd.inner"]) {
        try {
          ctx.commands.register(id, () => ran.push(id));
        } catch {
          // each plugin declares only some of them
        }
      }
    };
    const zed = plugin(
      "zed",
      {
        menus: [{ id: "tools", label: "Tools", topLevel: true, order: 0 }],
        menuItems: [
          item("second", "panels", { label: "Same" }),
          item("bad", "panels", { label: "Bad", when: "projectOpen || nope", order: -1 }),
          item("inner", "plugin:tools", { label: "Inner" }),
        ],
      },
      "Zed",
    );
    const alpha = plugin(
      "alpha",
      {
        menus: [{ id: "early", label: "Early", topLevel: true, order: -5 } as never],
        menuItems: [item("first", "panels", { label: "Same" }), item("off", "settings", { label: "Off", when: "gitRepository" })],
      },
      "Alpha",
    );
    const { wrapper } = withRuntime([zed, alpha], {
      "kavo-plugin://zed/main.js": { activate },
      "kavo-plugin://alpha/main.js": { activate },
    });
    const hook = renderHook(() => usePluginMenus(context), { wrapper });
    await flush();
    const menus = hook.result.current;
    expect(menus.topLevelMenus.map((m) => [m.id, m.label, m.items.map((i) => i.label)])).toEqual([
      ["plugin:early", "Early", []],
      ["plugin:tools", "Tools", ["Inner · Zed"]],
    ]);
    const panels = menus.itemsFor("panels");
    expect(panels.map((i) => [i.label, i.disabled, i.reason])).toEqual([
      ["Bad · Zed", true, 'invalid "when" expression "projectOpen || nope": unknown variable "nope"'],
      ["Same · Alpha", false, undefined],
      ["Same · Zed", false, undefined],
    ]);
    expect(menus.itemsFor("settings").map((i) => [i.label, i.disabled, i.reason])).toEqual([["Off · Alpha", true, undefined]]);
    panels[1]!.onSelect!();
    menus.topLevelMenus[1]!.items[0]!.onSelect!();
    await flush();
    expect(ran).toEqual(["cmd.first", "cmd.inner"]);
  });
});

describe("PluginLayoutCell", () => {
  const Board = ({ nodeId, state, setState }: PluginLayoutProps) => (
    <button onClick={() => setState({ n: (state as { n: number }).n + 1 })}>{`board ${nodeId} ${(state as { n: number }).n}`}</button>
  );
  const board = plugin("p", { layouts: [{ type: "board", label: "Board", component: "", order: 2 }, { type: "gone", label: "Gone", component: "", order: 1 }] }, "Planner");
  const modules = {
    "kavo-plugin://p/main.js": {
      activate: (ctx: { layouts: { register(x: { type: string; component: unknown }): unknown } }) =>
        ctx.layouts.register({ type: "board", component: Board }),
    },
  };

  it.each([
    ["p", "board", undefined, null],
    ["p", "gone", undefined, "Le plugin fournisseur ne déclare plus ce type de layout."],
    ["p", "table", undefined, "Le plugin fournisseur ne déclare plus ce type de layout."],
    ["q", "board", [{ id: "q", enabled: false, displayName: "Queue" }], "Le plugin fournisseur est désactivé."],
    ["q", "board", [{ id: "q", enabled: true }], "Le plugin fournisseur n'est pas installé."],
    ["q", "board", undefined, "Le plugin fournisseur n'est pas installé."],
  ])("%s/%s with installed %j", async (pluginId, layoutType, installed, reason) => {
    const { wrapper } = withRuntime([board], modules);
    const onState = vi.fn();
    render(
      <PluginLayoutCell
        projectId="proj"
        cell={{ id: "c1", pluginId, layoutType, state: { n: 1 } }}
        installed={installed}
        onStateChange={onState}
        onOpenPlugins={() => {}}
        onChooseAnotherLayout={() => {}}
      />,
      { wrapper },
    );
    await flush();
    if (reason === null) {
      fireEvent.click(screen.getByText("board c1 1"));
      expect(onState).toHaveBeenCalledWith({ n: 2 });
      return;
    }
    expect(screen.getByText("Layout indisponible")).toBeTruthy();
    expect(screen.getByText(reason)).toBeTruthy();
    const provider = pluginId === "p" ? "Planner" : ((installed?.[0] as { displayName?: string } | undefined)?.displayName ?? "q");
    expect(screen.getByText(`Fourni par « ${provider} »`)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Ouvrir Plugins" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Choisir un autre layout" })).toBeTruthy();
  });

  it("offers the contributed layouts in order for new layouts", async () => {
    const { wrapper } = withRuntime([board], modules);
    const chosen = vi.fn();
    render(<PluginLayoutChoices onSelect={chosen} />, { wrapper });
    await flush();
    expect(screen.getAllByRole("menuitem").map((b) => b.getAttribute("aria-label"))).toEqual([
      "create Gone layout",
      "create Board layout",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: "create Board layout" }));
    expect(chosen).toHaveBeenCalledWith({ pluginId: "p", pluginDisplayName: "Planner", layout: expect.objectContaining({ type: "board", label: "Board" }) });
  });
});
