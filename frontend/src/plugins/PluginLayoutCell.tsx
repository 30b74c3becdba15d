import type { PluginAdminDto } from "../gateways/records";
import { useOptionalGateways } from "../gateways/DIProvider";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { usePluginRuntime } from "./PluginRuntimeProvider";
import { pluginGateways } from "./registry";

export type PluginCellAvailability = "available" | "plugin-disabled" | "plugin-missing" | "incompatible";

const REASONS: Record<Exclude<PluginCellAvailability, "available">, string> = {
  "plugin-disabled": "Le plugin fournisseur est désactivé.",
  "plugin-missing": "Le plugin fournisseur n'est pas installé.",
  incompatible: "Le plugin fournisseur ne déclare plus ce type de layout.",
};

export interface PluginCell {
  id: string;
  pluginId: string;
  layoutType: string;
  state: unknown;
}

type Installed = Pick<PluginAdminDto, "id" | "enabled"> & { displayName?: string };

export function PluginLayoutCell({
  projectId,
  cell,
  installed,
  onStateChange,
  onOpenPlugins,
  onChooseAnotherLayout,
}: {
  projectId: string;
  cell: PluginCell;
  installed?: Installed[];
  onStateChange: (state: unknown) => void;
  onOpenPlugins: () => void;
  onChooseAnotherLayout: () => void;
}) {
  const { registry } = usePluginRuntime();
  const gateways = useOptionalGateways();
  const loaded = registry.get(cell.pluginId);
  const listed = installed?.find((p) => p.id === cell.pluginId);
  const Component = loaded?.layouts.get(cell.layoutType);
  const availability: PluginCellAvailability = !loaded
    ? listed && !listed.enabled
      ? "plugin-disabled"
      : "plugin-missing"
    : !loaded.layouts.declared.has(cell.layoutType) || !Component
      ? "incompatible"
      : "available";

  if (availability === "available" && Component)
    return (
      <Component
        projectId={projectId}
        nodeId={cell.id}
        layoutType={cell.layoutType}
        state={cell.state}
        setState={onStateChange}
        availability="available"
        gateways={pluginGateways(gateways)}
      />
    );
  const provider = loaded?.displayName ?? listed?.displayName ?? cell.pluginId;
  return (
    <div className="flex h-full items-center justify-center p-4">
      <Panel title="Layout indisponible">
        <p className="text-sm">{REASONS[availability as Exclude<PluginCellAvailability, "available">]}</p>
        <p className="mt-1 text-xs text-muted">{`Fourni par « ${provider} »`}</p>
        <div className="mt-3 flex gap-2">
          <Button size="sm" onClick={onOpenPlugins}>
            Ouvrir Plugins
          </Button>
          <Button size="sm" onClick={onChooseAnotherLayout}>
            Choisir un autre layout
          </Button>
        </div>
      </Panel>
    </div>
  );
}

export interface PluginLayoutChoice {
  pluginId: string;
  pluginDisplayName: string;
  layout: { type: string; label: string; order: number };
}

export function usePluginLayoutChoices(): PluginLayoutChoice[] {
  const { registry } = usePluginRuntime();
  return registry
    .layoutContributions()
    .sort((a, b) => a.order - b.order || a.pluginDisplayName.localeCompare(b.pluginDisplayName) || a.label.localeCompare(b.label))
    .map(({ pluginId, pluginDisplayName, ...layout }) => ({ pluginId, pluginDisplayName, layout }));
}

export function PluginLayoutChoices({ onSelect }: { onSelect: (choice: PluginLayoutChoice) => void }) {
  const choices = usePluginLayoutChoices();
  if (choices.length === 0) return null;
  return (
    <div role="group" aria-label="Layouts plugins" className="border-t border-border pt-1">
      <div className="px-3 py-1 text-xs text-faint">Layouts plugins</div>
      {choices.map((choice) => (
        <button
          key={`${choice.pluginId}:${choice.layout.type}`}
          type="button"
          role="menuitem"
          aria-label={`create ${choice.layout.label} layout`}
          className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-raised"
          onClick={() => onSelect(choice)}
        >
          <span className="flex-1">{choice.layout.label}</span>
          <span className="text-xs text-faint">{choice.pluginDisplayName}</span>
        </button>
      ))}
    </div>
  );
}
