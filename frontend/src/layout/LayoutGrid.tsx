import { useRef, useState, type PointerEvent } from "react";
import type { LayoutNode } from "../gateways/records";
import { LayoutCell, type EndedSession } from "../layoutcell/LayoutCell";
import { PluginLayoutCell } from "../plugins/PluginLayoutCell";
import { useProjectWorkState } from "../workstate/useProjectWorkState";
import { normaliseWeights, readLeaf, resizeAdjacent, type ParentDescriptor } from "./layoutTree";
import { useLayoutModel, type LayoutModel } from "./useLayoutModel";

export interface LayoutGridProps {
  projectId: string;
  cwd: string;
  layoutId?: string | null;
  onOpenConversation?: (conversationId: string) => void;
  onOpenPluginsSettings?: () => void;
}

interface NodeContext {
  projectId: string;
  cwd: string;
  model: LayoutModel;
  work: ReturnType<typeof useProjectWorkState>;
  endedCells?: Map<string, EndedSession>;
  onOpenConversation?: (conversationId: string) => void;
  onOpenPluginsSettings?: () => void;
}

export function LayoutGrid({ projectId, cwd, layoutId, onOpenConversation, onOpenPluginsSettings }: LayoutGridProps) {
  const model = useLayoutModel(projectId, layoutId);
  const work = useProjectWorkState(projectId);
  const endedCells = useRef(new Map<string, EndedSession>()).current;
  if (!model.layout)
    return model.error ? (
      <div role="alert" className="p-3 text-sm text-[crimson]">
        {model.error}
      </div>
    ) : (
      <div className="p-3 text-sm text-muted">Loading layout…</div>
    );
  const ctx: NodeContext = { projectId, cwd, model, work, endedCells, onOpenConversation, onOpenPluginsSettings };
  return (
    <div data-testid="layout-grid" data-layout-version={model.layoutVersion} className="relative flex h-full w-full flex-col">
      {model.error && (
        <div role="alert" className="shrink-0 px-2 py-1 text-xs text-[crimson]">
          {model.error}
        </div>
      )}
      <div className="relative min-h-0 flex-1">
        <LayoutNodeView node={model.layout.root} parent={null} ctx={ctx} />
      </div>
    </div>
  );
}

export function LayoutNodeView({ node, parent, ctx }: { node: LayoutNode; parent: ParentDescriptor | null; ctx: NodeContext }) {
  switch (node.type) {
    case "customPluginLayout":
      return (
        <PluginLayoutCell
          projectId={ctx.projectId}
          cell={node.node}
          onStateChange={(state) => void ctx.model.setPluginLayoutState(node.node.id, state)}
          onOpenPlugins={() => ctx.onOpenPluginsSettings?.()}
          onChooseAnotherLayout={() => void ctx.model.replacePluginLayoutWithTerminal(node.node.id)}
        />
      );
    case "leaf": {
      const leaf = readLeaf(node.node);
      return (
        <LayoutCell
          {...leaf}
          cwd={ctx.cwd}
          model={ctx.model}
          parent={parent}
          projectId={ctx.projectId}
          work={ctx.work}
          endedCells={ctx.endedCells}
          onOpenConversation={ctx.onOpenConversation}
        />
      );
    }
    case "split":
      return <SplitView node={node.node} ctx={ctx} />;
    case "grid":
      return <GridView node={node.node} ctx={ctx} />;
  }
}

type SplitNode = Extract<LayoutNode, { type: "split" }>["node"];
type GridNode = Extract<LayoutNode, { type: "grid" }>["node"];

export function SplitView({ node, ctx }: { node: SplitNode; ctx: NodeContext }) {
  const boxRef = useRef<HTMLDivElement>(null);
  const [preview, setPreview] = useState<number[] | null>(null);
  const weights = node.children.map((c) => c.weight);
  const shares = normaliseWeights(preview ?? weights);
  const row = node.direction === "row";
  // Shares are of the room the 6 px handles leave, so the row never overflows.
  const handleRoom = (6 * (node.children.length - 1)) / node.children.length;
  const basis = (share: number) => (handleRoom > 0 ? `calc(${share}% - ${handleRoom}px)` : `${share}%`);
  const items: React.ReactNode[] = [];
  node.children.forEach((child, index) => {
    if (index > 0)
      items.push(
        <SplitHandle
          key={`handle-${index - 1}`}
          direction={node.direction}
          measure={() => (row ? boxRef.current?.clientWidth : boxRef.current?.clientHeight) ?? 0}
          onPreview={(fraction) => setPreview(resizeAdjacent(weights, index - 1, fraction))}
          onRelease={(fraction) => {
            setPreview(null);
            void ctx.model.resize(node.id, resizeAdjacent(weights, index - 1, fraction));
          }}
        />,
      );
    items.push(
      <div
        key={child.node.node.id ?? index}
        data-testid="split-child"
        style={{ flex: `0 0 ${basis(shares[index]!)}`, minWidth: 0, minHeight: 0, overflow: "hidden" }}
      >
        <LayoutNodeView node={child.node} parent={{ container: node.id, index, siblings: node.children.length }} ctx={ctx} />
      </div>,
    );
  });
  return (
    <div ref={boxRef} style={{ display: "flex", flexDirection: row ? "row" : "column", width: "100%", height: "100%", overflow: "hidden" }}>
      {items}
    </div>
  );
}

export function SplitHandle({
  direction,
  measure,
  onPreview,
  onRelease,
}: {
  direction: "row" | "column";
  measure: () => number;
  onPreview: (fraction: number) => void;
  onRelease: (fraction: number) => void;
}) {
  const start = useRef<number | null>(null);
  const row = direction === "row";
  const coordinate = (e: PointerEvent) => (row ? e.clientX : e.clientY);
  const fraction = (e: PointerEvent): number | null => {
    if (start.current === null) return null;
    const size = measure();
    return size > 0 ? (coordinate(e) - start.current) / size : null;
  };
  return (
    <div
      role="separator"
      aria-orientation={row ? "vertical" : "horizontal"}
      style={{ flex: "0 0 6px", background: "#3a3a3a", cursor: row ? "col-resize" : "row-resize", touchAction: "none" }}
      onPointerDown={(e) => {
        e.preventDefault();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        start.current = coordinate(e);
      }}
      onPointerMove={(e) => {
        const f = fraction(e);
        if (f !== null) onPreview(f);
      }}
      onPointerUp={(e) => {
        const f = fraction(e);
        start.current = null;
        if (f !== null) onRelease(f);
      }}
    />
  );
}

// Tracks never grow with their content: a cell's terminal output must not
// make the browser size the whole grid again.
export const gridTemplate = (weights: number[]) =>
  normaliseWeights(weights)
    .map((w) => `minmax(0, ${w}fr)`)
    .join(" ");

export function GridView({ node, ctx }: { node: GridNode; ctx: NodeContext }) {
  return (
    <div
      style={{
        display: "grid",
        width: "100%",
        height: "100%",
        gridTemplateColumns: gridTemplate(node.colWeights),
        gridTemplateRows: gridTemplate(node.rowWeights),
      }}
    >
      {node.cells.map((cell, index) => (
        <div
          key={cell.node.node.id ?? index}
          style={{
            gridColumn: `${cell.col + 1} / span ${cell.colSpan}`,
            gridRow: `${cell.row + 1} / span ${cell.rowSpan}`,
            minWidth: 0,
            minHeight: 0,
            overflow: "hidden",
          }}
        >
          <LayoutNodeView node={cell.node} parent={null} ctx={ctx} />
        </div>
      ))}
    </div>
  );
}
