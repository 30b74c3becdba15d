// The settings' sections, which the menu names before the sheet is loaded.
export type SettingsSection = "aiProfiles" | "deployment" | "devices" | "plugins";

export const SETTINGS_SECTIONS: { id: SettingsSection; label: string }[] = [
  { id: "aiProfiles", label: "Profils IA" },
  { id: "deployment", label: "Déploiement" },
  { id: "devices", label: "Appareils" },
  { id: "plugins", label: "Plugins" },
];
