// The project panels and the settings sheet, each in a chunk of its own: the
// main window's first screen shows neither.
import { lateModule } from "../lib/lateModule";

export const panelRouter = lateModule(() => import("./PanelRouter"));
export const settingsSheet = lateModule(() => import("../settings/SettingsSheet"));
