import type { DetachablePanel } from "../gateways/records";

export type PanelName = "projects" | DetachablePanel;
export type Placement = "floating" | "detached" | { dock: "left" | "right" };
export type Placements = Partial<Record<PanelName, Placement>>;

/** In stacking order for docks and floating windows. */
export const PANELS: readonly { name: PanelName; title: string; size: "md" | "lg" }[] = [
  { name: "projects", title: "Projects", size: "md" },
  { name: "context", title: "Project context", size: "lg" },
  { name: "work", title: "Work state", size: "lg" },
  { name: "tickets", title: "Tickets", size: "lg" },
  { name: "agents", title: "Agents", size: "lg" },
  { name: "templates", title: "Templates", size: "lg" },
  { name: "skills", title: "Skills", size: "lg" },
  { name: "permissions", title: "Permissions", size: "md" },
  { name: "memory", title: "Memory", size: "lg" },
  { name: "git", title: "Git", size: "lg" },
];

export const panelTitle = (name: PanelName) => PANELS.find((p) => p.name === name)!.title;
export const DETACHABLE = PANELS.filter((p) => p.name !== "projects").map((p) => p.name as DetachablePanel);

export function placementKey(p: Placement | undefined): "closed" | "floating" | "detached" | "dock-left" | "dock-right" {
  if (!p) return "closed";
  if (p === "floating" || p === "detached") return p;
  return p.dock === "left" ? "dock-left" : "dock-right";
}

export function setPlacement(map: Placements, panel: PanelName, placement: Placement): Placements {
  const next: Placements = {};
  for (const [name, p] of Object.entries(map) as [PanelName, Placement][])
    if (!(placement === "floating" && p === "floating")) next[name] = p;
  next[panel] = placement;
  return next;
}

export function closePanel(map: Placements, panel: PanelName): Placements {
  const { [panel]: _gone, ...rest } = map;
  return rest;
}

export function closeFloating(map: Placements): Placements {
  return Object.fromEntries(Object.entries(map).filter(([, p]) => p !== "floating")) as Placements;
}

/** Start-up: visible detached windows mark their closed panels detached. */
export function markOpenWindows(map: Placements, windows: { panel: string; visible: boolean }[]): Placements {
  const next = { ...map };
  for (const w of windows)
    if (w.visible && (DETACHABLE as readonly string[]).includes(w.panel) && !next[w.panel as PanelName])
      next[w.panel as PanelName] = "detached";
  return next;
}

export function windowClosed(map: Placements, panel: string): Placements {
  return map[panel as PanelName] === "detached" ? closePanel(map, panel as PanelName) : map;
}
