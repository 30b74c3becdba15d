import { lazy, StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { DIProvider } from "./gateways/DIProvider";
import type { GatewaySet } from "./gateways/gateways";
import type { DetachablePanel } from "./gateways/records";
import { DesktopRoot } from "./roots/DesktopRoot";
import { ViewWindowRoot } from "./roots/ViewWindowRoot";

// The remote page's shell is no part of the desktop window's first screen:
// a chunk of its own, which the desktop page never fetches.
const WebShell = lazy(() => import("./web/WebShell").then((m) => ({ default: m.WebShell })));

export type TransportName = "orvel" | "http";

export const DETACHABLE_PANELS: readonly DetachablePanel[] = [
  "context",
  "work",
  "tickets",
  "agents",
  "templates",
  "skills",
  "permissions",
  "memory",
  "git",
];

export type RootChoice = { kind: "web" } | { kind: "panel"; panel: DetachablePanel } | { kind: "desktop" };

export function acceptedPanel(search: string): DetachablePanel | null {
  const panel = new URLSearchParams(search).get("panel");
  return panel && (DETACHABLE_PANELS as readonly string[]).includes(panel) ? (panel as DetachablePanel) : null;
}

export function chooseRoot(transport: TransportName, search: string): RootChoice {
  if (transport === "http") return { kind: "web" };
  const panel = acceptedPanel(search);
  return panel ? { kind: "panel", panel } : { kind: "desktop" };
}

function Root({ choice }: { choice: RootChoice }) {
  if (choice.kind === "desktop") return <DesktopRoot />;
  if (choice.kind === "panel") return <ViewWindowRoot panel={choice.panel} />;
  return (
    <Suspense fallback={null}>
      <WebShell />
    </Suspense>
  );
}

/** Starts the page with the root its transport and window call for. */
export function start(options: { transport: TransportName; document: Document; search: string; gateways?: GatewaySet }) {
  const element = options.document.getElementById("root");
  if (!element) throw new Error("missing #root element");
  const choice = chooseRoot(options.transport, options.search);
  window.__KAVO_TRANSPORT__ = options.transport;
  const root = createRoot(element);
  root.render(
    <StrictMode>
      <DIProvider gateways={options.gateways}>
        <Root choice={choice} />
      </DIProvider>
    </StrictMode>,
  );
  return { root, choice };
}
