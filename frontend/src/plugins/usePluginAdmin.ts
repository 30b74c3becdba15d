import { useCallback, useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { PluginAdminDto, PluginReviewDto } from "../gateways/records";
import { useAction } from "../lib/useAction";

export type SourceKind = "archive" | "directory";

/** The review as the dialog reads it: the backend sends neither `installable` nor `issues`. */
export type PackageReview = PluginReviewDto & { installable?: boolean; issues?: { severity: string; message: string }[] };

export interface PluginAdminVm {
  plugins: PluginAdminDto[];
  error: string | null;
  busy: boolean;
  reload(): Promise<void>;
  review(sourceKind: SourceKind, path: string): Promise<PackageReview | null>;
  install(sourceKind: SourceKind, path: string): Promise<boolean>;
  setEnabled(pluginId: string, enabled: boolean): Promise<void>;
  uninstall(pluginId: string): Promise<void>;
  openFolder(pluginId: string): Promise<void>;
  pick(sourceKind: SourceKind): Promise<string | null>;
}

export function usePluginAdmin(): PluginAdminVm {
  const { plugin, system } = useGateways();
  const [plugins, setPlugins] = useState<PluginAdminDto[]>([]);
  const { busy, error, setError, attempt } = useAction();

  const reload = useCallback(async () => {
    const r = await attempt(() => plugin.listPlugins());
    if (r.ok) setPlugins(r.value);
  }, [attempt, plugin]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const review = useCallback(
    async (sourceKind: SourceKind, path: string) => {
      const r = await attempt(() => plugin.reviewPackage({ sourceKind, path }));
      return r.ok ? (r.value as PackageReview) : null;
    },
    [attempt, plugin],
  );

  const install = useCallback(
    async (sourceKind: SourceKind, path: string) => {
      const r = await attempt(() => (sourceKind === "archive" ? plugin.installFromArchive(path) : plugin.installFromDirectory(path)));
      if (!r.ok) return false;
      const installed = r.value.plugin;
      setPlugins((list) => [...list.filter((p) => p.id !== installed.id), installed]);
      return true;
    },
    [attempt, plugin],
  );

  const setEnabled = useCallback(
    async (pluginId: string, enabled: boolean) => {
      const r = await attempt(() => plugin.setEnabled(pluginId, enabled));
      if (r.ok) setPlugins((list) => list.map((p) => (p.id === pluginId ? r.value : p)));
    },
    [attempt, plugin],
  );

  const uninstall = useCallback(
    async (pluginId: string) => {
      const r = await attempt(() => plugin.uninstall(pluginId));
      if (r.ok) setPlugins((list) => list.filter((p) => p.id !== pluginId));
    },
    [attempt, plugin],
  );

  const openFolder = useCallback(
    async (pluginId: string) => {
      try {
        await plugin.openPluginsFolder(pluginId);
      } catch (failure) {
        setError(errorMessage(failure));
      }
    },
    [plugin],
  );

  const pick = useCallback(
    async (sourceKind: SourceKind) => {
      try {
        return await (sourceKind === "archive" ? system.pickArchiveFile() : system.pickFolder());
      } catch {
        return null;
      }
    },
    [system],
  );

  return { plugins, error, busy, reload, review, install, setEnabled, uninstall, openFolder, pick };
}

/** A missing `installable` counts as installable (false still refuses); no `issues`, no issue line. */
export const isInstallable = (review: PackageReview) => review.installable !== false;

export function reviewSummary(review: PackageReview): string[] {
  const c = review.contributionSummary;
  const lines = [
    `Éditeur : ${review.publisher ? review.publisher : "inconnu"}`,
    `Version : ${review.version}`,
    review.description ?? "",
    "Confiance : full-trust — ce plugin peut exécuter du code arbitraire dans Kavo.",
    `Contributions : ${c.topLevelMenus} menu(s), ${c.menuItems} item(s), ${c.layouts} layout(s), ${c.mcpServers} serveur(s) MCP.`,
    ...(review.issues ?? []).map((i) => `${i.severity === "error" ? "Erreur" : "Avertissement"} : ${i.message}`),
  ];
  return lines.filter((l) => l !== "");
}
