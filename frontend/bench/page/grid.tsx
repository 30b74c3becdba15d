// 64 plain-shell cells of a LayoutGrid over the fake backend (an 8 x 8 grid,
// and a split tree), beside 64 bare emulators with the fit add-on in a CSS grid.
import { createRoot } from "react-dom/client";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { DIProvider } from "../../src/gateways/DIProvider";
import type { LayoutNode, LayoutTreeDto } from "../../src/gateways/records";
import { LayoutGrid } from "../../src/layout/LayoutGrid";
import { createFakeGateways } from "../../src/test-support/fakeGateways";

const CELLS = 64;
const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const leaf = (i: number): LayoutNode => ({ type: "leaf", node: { id: `cell-${i}`, session: null, agent: null } });

function gridTree(): LayoutTreeDto {
  return {
    root: {
      type: "grid",
      node: {
        id: "grid",
        colWeights: Array(8).fill(1),
        rowWeights: Array(8).fill(1),
        cells: Array.from({ length: CELLS }, (_, i) => ({ node: leaf(i), row: Math.floor(i / 8), col: i % 8, rowSpan: 1, colSpan: 1 })),
      },
    },
  };
}

/** Eight columns of eight rows: a row split of column splits. */
function splitTree(): LayoutTreeDto {
  return {
    root: {
      type: "split",
      node: {
        id: "root",
        direction: "row",
        children: Array.from({ length: 8 }, (_, c) => ({
          weight: 1,
          node: {
            type: "split",
            node: { id: `col-${c}`, direction: "column", children: Array.from({ length: 8 }, (_, r) => ({ weight: 1, node: leaf(c * 8 + r) })) },
          } as LayoutNode,
        })),
      },
    },
  };
}

const FIRST_LINE = "first line";
const allShowFirstLine = (root: ParentNode) => {
  const rows = root.querySelectorAll(".xterm-rows");
  if (rows.length < CELLS) return false;
  for (const r of rows) if (!r.textContent?.includes(FIRST_LINE)) return false;
  return true;
};

export async function gridRun(kind: "grid" | "split"): Promise<{ bindMs: number; replaceMs: number | null }> {
  const slot = document.getElementById("view")!;
  const fake = createFakeGateways();
  fake.backend.initialLayout = kind === "grid" ? gridTree : splitTree;
  const start = performance.now();
  const root = createRoot(slot);
  root.render(
    <DIProvider gateways={fake.gateways}>
      <div style={{ position: "relative", width: "100%", height: "100%" }}>
        <LayoutGrid projectId="bench" cwd="/bench" />
      </div>
    </DIProvider>,
  );
  const greeted = new Set<string>();
  while (!allShowFirstLine(slot)) {
    for (const t of fake.backend.terminals)
      if (!greeted.has(t.sessionId)) {
        greeted.add(t.sessionId);
        t.push(`${FIRST_LINE}\r\n`);
      }
    await frame();
  }
  const bindMs = performance.now() - start;
  // every cell stores its session: wait until those answers settled
  while (fake.backend.callsOf("layout.mutateLayout").length < CELLS) await frame();
  for (let i = 0; i < 10; i++) await frame();

  let replaceMs: number | null = null;
  if (kind === "split") {
    const grid = slot.querySelector("[data-testid=layout-grid]")!;
    const version = grid.getAttribute("data-layout-version");
    const handle = slot.querySelector("[role=separator]")!;
    const t0 = performance.now();
    // a press and release without movement sends the unchanged weights
    handle.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, clientX: 100, pointerId: 1 }));
    handle.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, clientX: 100, pointerId: 1 }));
    // polled off the frame clock, so both sides wait the same two frames after the change
    while (grid.getAttribute("data-layout-version") === version) await new Promise((r) => setTimeout(r, 0));
    await frame(); // the refits run in this frame
    await frame();
    replaceMs = performance.now() - t0;
  }
  root.unmount();
  return { bindMs, replaceMs };
}

export async function bareGridRun(): Promise<{ bindMs: number; replaceMs: number }> {
  const slot = document.getElementById("bare")!;
  slot.style.display = "grid";
  slot.style.gridTemplateColumns = "repeat(8, 1fr)";
  slot.style.gridTemplateRows = "repeat(8, 1fr)";
  const start = performance.now();
  const terms: { term: Terminal; fit: FitAddon }[] = [];
  for (let i = 0; i < CELLS; i++) {
    const box = document.createElement("div");
    box.style.minWidth = "0";
    box.style.minHeight = "0";
    box.style.overflow = "hidden";
    slot.append(box);
    const term = new Terminal({
      fontSize: 13,
      fontFamily: 'ui-monospace, SFMono-Regular, "SF Mono", Menlo, Consolas, monospace',
      scrollback: 1000,
      theme: { background: "#0e1116", foreground: "#e6edf3" },
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(box);
    fit.fit();
    term.write(`${FIRST_LINE}\r\n`);
    terms.push({ term, fit });
  }
  while (!allShowFirstLine(slot)) await frame();
  const bindMs = performance.now() - start;
  for (let i = 0; i < 10; i++) await frame();
  const t0 = performance.now();
  await frame();
  for (const { fit } of terms) fit.fit();
  await frame();
  const replaceMs = performance.now() - t0;
  for (const { term } of terms) term.dispose();
  slot.replaceChildren();
  slot.removeAttribute("style");
  return { bindMs, replaceMs };
}
