import { DeploymentPanel } from "../deployment/DeploymentPanel";
import { DevicesScreen } from "../devices/DevicesScreen";
import { AiProfilesPanel } from "../firstrun/AiProfilesPanel";
import { PluginsView } from "../plugins/PluginsView";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";

export type SettingsSection = "aiProfiles" | "deployment" | "devices" | "plugins";

export const SETTINGS_SECTIONS: { id: SettingsSection; label: string }[] = [
  { id: "aiProfiles", label: "Profils IA" },
  { id: "deployment", label: "Déploiement" },
  { id: "devices", label: "Appareils" },
  { id: "plugins", label: "Plugins" },
];

export function SettingsSheet({ section, onSection, onClose }: { section: string; onSection: (key: SettingsSection) => void; onClose: () => void }) {
  return (
    <div className="flex h-full min-h-0 overflow-hidden">
      <nav aria-label="settings sections" className="flex w-[13rem] shrink-0 flex-col gap-1 overflow-auto border-r border-border p-2">
        {SETTINGS_SECTIONS.map((s) => {
          const current = s.id === section;
          return (
            <button
              key={s.id}
              type="button"
              aria-current={current ? "page" : undefined}
              onClick={() => onSection(s.id)}
              className={cx("rounded-md px-2 py-1.5 text-left text-sm", current ? "bg-raised font-semibold" : "text-muted hover:bg-raised hover:text-content")}
            >
              {s.label}
            </button>
          );
        })}
        <span className="flex-1" />
        <Button size="sm" variant="ghost" className="w-full" onClick={onClose}>
          Fermer les paramètres
        </Button>
      </nav>
      <div className="min-w-0 flex-1 overflow-y-auto p-4">
        <div className="mx-auto max-w-[42rem]">
          {section === "aiProfiles" ? <AiProfilesPanel /> : section === "deployment" ? <DeploymentPanel /> : section === "plugins" ? <PluginsView /> : <DevicesScreen />}
        </div>
      </div>
    </div>
  );
}
