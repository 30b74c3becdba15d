// Reading a layout tree as the client draws it, and the arithmetic of weights.
import type { LayoutNode } from "../gateways/records";

export interface Leaf {
  id: string;
  session: string | null;
  agent: string | null;
  conversationId: string | null;
  agentWasRunning: boolean;
}

export interface ParentDescriptor {
  container: string;
  index: number;
  siblings: number;
}

export function readLeaf(node: Extract<LayoutNode, { type: "leaf" }>["node"]): Leaf {
  return {
    id: node.id,
    session: node.session ?? null,
    agent: node.agent ?? null,
    conversationId: node.conversationId ?? null,
    agentWasRunning: node.agentWasRunning === true,
  };
}

export function childrenOf(node: LayoutNode): LayoutNode[] {
  if (node.type === "split") return node.node.children.map((c) => c.node);
  if (node.type === "grid") return node.node.cells.map((c) => c.node);
  return [];
}

/** Leaves in tree order, depth first. */
export function leavesOf(root: LayoutNode | null | undefined): Leaf[] {
  if (!root) return [];
  if (root.type === "leaf") return [readLeaf(root.node)];
  return childrenOf(root).flatMap(leavesOf);
}

export function findLeaf(root: LayoutNode | null | undefined, id: string): Leaf | null {
  return leavesOf(root).find((l) => l.id === id) ?? null;
}

const TINY = 0.000001;
const counted = (w: number) => (Number.isFinite(w) && w > 0 ? w : TINY);

export function normaliseWeights(weights: readonly number[]): number[] {
  if (weights.length === 0) return [];
  const kept = weights.map(counted);
  const sum = kept.reduce((a, b) => a + b, 0);
  return kept.map((w) => (w / sum) * 100);
}

/** Moves `fraction` of the total from one neighbour to the other; refused whole below 5 %. */
export function resizeAdjacent(weights: readonly number[], index: number, fraction: number): number[] {
  const copy = [...weights];
  if (index < 0 || index + 1 >= copy.length) return copy;
  const total = copy.reduce((a, b) => a + b, 0);
  const delta = fraction * total;
  const minimum = total * 0.05;
  const left = copy[index]! + delta;
  const right = copy[index + 1]! - delta;
  if (left < minimum || right < minimum) return copy;
  copy[index] = left;
  copy[index + 1] = right;
  return copy;
}

const hex = "0123456789abcdef";

export function newLayoutId(random: () => number = Math.random): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (typeof c?.randomUUID === "function") return c.randomUUID();
  return "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".replace(/[xy]/g, (ch) =>
    ch === "x" ? hex[Math.floor(random() * 16)]! : "89ab"[Math.floor(random() * 4)]!,
  );
}

const OUTLINE_MS = 1200;

export function scrollToCell(nodeId: string): void {
  const element = Array.from(document.querySelectorAll<HTMLElement>("[data-node-id]")).find(
    (el) => el.getAttribute("data-node-id") === nodeId,
  );
  if (!element) return;
  element.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  const previous = element.style.outline;
  element.style.outline = "2px solid var(--color-primary, #5b9bd5)";
  setTimeout(() => {
    element.style.outline = previous;
  }, OUTLINE_MS);
}
