// What loaded plugins contribute: commands, layout components and menus, kept
// per plugin in catalogue order.
import type { ComponentType } from "react";
import type { AgentGateway, GatewaySet, GitGateway, ProjectGateway, SystemGateway, TerminalGateway } from "../gateways/gateways";
import { errorMessage } from "../gateways/errors";
import type { PluginRuntimeContributionsDto } from "../gateways/records";

export type RuntimePlugin = PluginRuntimeContributionsDto["plugins"][number];
export type Contributes = RuntimePlugin["contributes"];
export type ModuleLoader = (url: string) => Promise<unknown>;

export interface PluginGateways {
  project: ProjectGateway;
  git: GitGateway;
  terminal: TerminalGateway;
  agents: AgentGateway;
  system: SystemGateway;
}

export interface PluginLayoutProps {
  projectId: string;
  nodeId: string;
  layoutType: string;
  state: unknown;
  setState: (state: unknown) => void;
  availability: "available";
  gateways: PluginGateways | null;
}

type Handler = (...args: unknown[]) => unknown;
interface Disposable {
  dispose(): void;
}

export class CommandRegistry {
  private readonly handlers = new Map<string, Handler>();
  constructor(
    private readonly pluginId: string,
    private readonly declared: ReadonlySet<string>,
  ) {}
  register(commandId: string, handler: Handler): Disposable {
    if (!this.declared.has(commandId))
      throw new Error(
        `plugin "${this.pluginId}" tried to register command "${commandId}" which is not declared by any menu item in its manifest`,
      );
    this.handlers.set(commandId, handler);
    return {
      dispose: () => {
        if (this.handlers.get(commandId) === handler) this.handlers.delete(commandId);
      },
    };
  }
  async run(commandId: string, ...args: unknown[]): Promise<void> {
    await this.handlers.get(commandId)?.(...args);
  }
  has(commandId: string): boolean {
    return this.handlers.has(commandId);
  }
}

export class LayoutRegistry {
  private readonly components = new Map<string, ComponentType<PluginLayoutProps>>();
  constructor(
    private readonly pluginId: string,
    readonly declared: ReadonlySet<string>,
  ) {}
  register({ type, component }: { type: string; component: ComponentType<PluginLayoutProps> }): Disposable {
    if (!this.declared.has(type))
      throw new Error(`plugin "${this.pluginId}" tried to register layout type "${type}" which is not declared in its manifest`);
    this.components.set(type, component);
    return {
      dispose: () => {
        if (this.components.get(type) === component) this.components.delete(type);
      },
    };
  }
  get(type: string): ComponentType<PluginLayoutProps> | undefined {
    return this.components.get(type);
  }
}

export interface LoadedPlugin {
  pluginId: string;
  displayName: string;
  contributes: Contributes;
  commands: CommandRegistry;
  layouts: LayoutRegistry;
  menu: { readonly ownerPluginId: string };
  dispose: () => Promise<void>;
}

export interface PluginFailure {
  pluginId: string;
  reason: string;
}

const order = (x: { order?: number | null }) => x.order ?? 0;

export class PluginRegistry {
  private readonly plugins = new Map<string, LoadedPlugin>();

  add(plugin: LoadedPlugin): void {
    this.plugins.delete(plugin.pluginId);
    this.plugins.set(plugin.pluginId, plugin);
  }
  async remove(pluginId: string): Promise<void> {
    const plugin = this.plugins.get(pluginId);
    try {
      await plugin?.dispose();
    } finally {
      this.plugins.delete(pluginId);
    }
  }
  get(pluginId: string): LoadedPlugin | undefined {
    return this.plugins.get(pluginId);
  }
  list(): LoadedPlugin[] {
    return [...this.plugins.values()];
  }
  topLevelMenus() {
    return this.list().flatMap((p) =>
      p.contributes.menus.map((menu) => ({ ...menu, order: order(menu), pluginId: p.pluginId, pluginDisplayName: p.displayName })),
    );
  }
  menuItems() {
    return this.list().flatMap((p) =>
      p.contributes.menuItems.map((item) => ({
        ...item,
        order: order(item as { order?: number }),
        pluginId: p.pluginId,
        pluginDisplayName: p.displayName,
      })),
    );
  }
  layoutComponent(pluginId: string, layoutType: string) {
    return this.plugins.get(pluginId)?.layouts.get(layoutType);
  }
  layoutContributions() {
    return this.list().flatMap((p) =>
      p.contributes.layouts.map((layout) => ({ ...layout, order: order(layout), pluginId: p.pluginId, pluginDisplayName: p.displayName })),
    );
  }
  async runCommand(pluginId: string, commandId: string, ...args: unknown[]): Promise<void> {
    await this.plugins.get(pluginId)?.commands.run(commandId, ...args);
  }
}

export const importModule: ModuleLoader = (url) => import(/* @vite-ignore */ url);

const NOT_IN_ID = /[/?#\\@:\s]/;

/** Only this plugin's own address under the plugin scheme may be imported. */
export function bundleUrlProblem(plugin: Pick<RuntimePlugin, "id" | "bundleUrl">): string | null {
  const prefix = `kavo-plugin://${plugin.id}/`;
  if (!plugin.id || NOT_IN_ID.test(plugin.id) || !plugin.bundleUrl.startsWith(prefix) || plugin.bundleUrl.length === prefix.length)
    return `bundle URL "${plugin.bundleUrl}" is not an address under kavo-plugin://${plugin.id}/`;
  return null;
}

export function pluginGateways(gateways: GatewaySet | null): PluginGateways | null {
  if (!gateways) return null;
  const { project, git, terminal, agent, system } = gateways;
  return { project, git, terminal, agents: agent, system };
}

export async function loadPlugin(
  plugin: RuntimePlugin,
  gateways: PluginGateways | null,
  loadModule: ModuleLoader,
): Promise<LoadedPlugin> {
  const problem = bundleUrlProblem(plugin);
  if (problem) throw new Error(problem);
  const module = (await loadModule(plugin.bundleUrl)) as { activate?: unknown } | null;
  if (typeof module !== "object" || module === null || typeof module.activate !== "function")
    throw new Error('bundle does not export an "activate(ctx)" function');
  const contributes = plugin.contributes;
  const commands = new CommandRegistry(plugin.id, new Set(contributes.menuItems.map((i) => i.command)));
  const layouts = new LayoutRegistry(plugin.id, new Set(contributes.layouts.map((l) => l.type)));
  const menu = Object.freeze({ ownerPluginId: plugin.id });
  const returned = (await module.activate({
    pluginId: plugin.id,
    pluginDisplayName: plugin.displayName,
    version: plugin.version,
    commands,
    layouts,
    menu,
    ...(gateways ?? {}),
  })) as { dispose?: unknown } | undefined | null;
  return {
    pluginId: plugin.id,
    displayName: plugin.displayName,
    contributes,
    commands,
    layouts,
    menu,
    dispose: async () => {
      try {
        if (returned && typeof returned.dispose === "function") await returned.dispose();
      } catch {
        // a plugin's own teardown never stops the host
      }
    },
  };
}

export async function loadCatalogue(
  catalogue: PluginRuntimeContributionsDto,
  gateways: PluginGateways | null,
  loadModule: ModuleLoader,
): Promise<{ registry: PluginRegistry; failures: PluginFailure[] }> {
  const settled = await Promise.allSettled(catalogue.plugins.map((p) => loadPlugin(p, gateways, loadModule)));
  const registry = new PluginRegistry();
  const failures: PluginFailure[] = [];
  settled.forEach((outcome, i) => {
    if (outcome.status === "fulfilled") registry.add(outcome.value);
    else failures.push({ pluginId: catalogue.plugins[i]!.id, reason: errorMessage(outcome.reason) });
  });
  return { registry, failures };
}
