import { lazy, StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { DIProvider } from "./gateways/DIProvider";
import type { GatewaySet } from "./gateways/gateways";
import type { DetachablePanel } from "./gateways/records";
import { DesktopRoot } from "./roots/DesktopRoot";

// The main window's first screen shows neither a detached panel's window
// nor the remote page's shell: each is a chunk of its own, which the main
// window never fetches.
const ViewWindowRoot = lazy(() => import("./roots/ViewWindowRoot").then((m) => ({ default: m.ViewWindowRoot })));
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
  return <Suspense fallback={null}>{choice.kind === "panel" ? <ViewWindowRoot panel={choice.panel} /> : <WebShell />}</Suspense>;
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
