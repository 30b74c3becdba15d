import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import type { Menu, MenuItem } from "../widgets/MenuBar";
import { importModule, loadCatalogue, pluginGateways, PluginRegistry, type ModuleLoader, type PluginFailure } from "./registry";
import { evaluateWhen, type WhenContext } from "./when";

export interface PluginRuntimeState {
  registry: PluginRegistry;
  failures: PluginFailure[];
  loading: boolean;
}

const outside: PluginRuntimeState = { registry: new PluginRegistry(), failures: [], loading: false };
const RuntimeContext = createContext<PluginRuntimeState>(outside);

export function PluginRuntimeProvider({
  children,
  loadModule = importModule,
  ready,
}: {
  children: ReactNode;
  loadModule?: ModuleLoader;
  ready?: PluginRuntimeState;
}) {
  const gateways = useOptionalGateways();
  const [state, setState] = useState<PluginRuntimeState>(
    () => ready ?? { registry: new PluginRegistry(), failures: [], loading: true },
  );

  useEffect(() => {
    if (ready) return;
    let cancelled = false;
    const plugin = gateways?.plugin;
    if (!plugin) {
      setState((s) => ({ ...s, loading: false }));
      return;
    }
    plugin.listRuntimeContributions().then(
      async (catalogue) => {
        const loaded = await loadCatalogue(catalogue, pluginGateways(gateways), loadModule);
        if (!cancelled) setState({ ...loaded, loading: false });
      },
      () => {
        if (!cancelled) setState((s) => ({ ...s, loading: false }));
      },
    );
    return () => {
      cancelled = true;
    };
    // Plugins load once per page: later gateway or loader changes are ignored.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return <RuntimeContext.Provider value={state}>{children}</RuntimeContext.Provider>;
}

export function usePluginRuntime(): PluginRuntimeState {
  return useContext(RuntimeContext);
}

const byOrderThenNames = <T extends { order: number; pluginDisplayName: string; label: string }>(a: T, b: T) =>
  a.order - b.order || a.pluginDisplayName.localeCompare(b.pluginDisplayName) || a.label.localeCompare(b.label);

export interface PluginMenuItem extends MenuItem {
  reason?: string;
}

export function usePluginMenus(context: WhenContext) {
  const { registry } = usePluginRuntime();
  const { projectOpen, gitRepository, agentSelected, terminalFocused, layoutCellFocused } = context;

  const runCommand = useCallback(
    (pluginId: string, commandId: string, ...args: unknown[]) => registry.runCommand(pluginId, commandId, ...args),
    [registry],
  );

  const itemsFor = useCallback(
    (target: string): PluginMenuItem[] => {
      const ctx = { projectOpen, gitRepository, agentSelected, terminalFocused, layoutCellFocused };
      return registry
        .menuItems()
        .filter((item) => item.targetMenuId === target)
        .sort(byOrderThenNames)
        .map((item) => {
          const result = evaluateWhen(item.when, ctx);
          const enabled = result.ok && result.value;
          return {
            id: `${item.pluginId}:${item.id}`,
            label: `${item.label} · ${item.pluginDisplayName}`,
            disabled: !enabled,
            title: result.ok ? undefined : result.reason,
            reason: result.ok ? undefined : result.reason,
            onSelect: () => {
              void registry.runCommand(item.pluginId, item.command).catch(() => {});
            },
          };
        });
    },
    [registry, projectOpen, gitRepository, agentSelected, terminalFocused, layoutCellFocused],
  );

  const topLevelMenus = useMemo(
    (): Menu[] =>
      registry
        .topLevelMenus()
        .sort(byOrderThenNames)
        .map((menu) => ({ id: `plugin:${menu.id}`, label: menu.label, items: itemsFor(`plugin:${menu.id}`) })),
    [registry, itemsFor],
  );

  return { topLevelMenus, itemsFor, runCommand };
}
