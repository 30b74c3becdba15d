// Stacking layers of every floating element; nothing floats outside this table.
export const layers = {
  menuDropdown: 40,
  floatingWindow: 50,
  floatingWindowNested: 60,
  toast: 70,
} as const;

/** Local layers inside one pane. */
export const cellLayers = {
  terminalNetworkBanner: 2,
  terminalError: 3,
  targetAnnouncements: 4,
  resumePrompt: 5,
} as const;
