// The serving side's layout operations, as far as the views read them back.
import { gatewayError } from "../gateways/errors";
import type { LayoutNode, LayoutOperationDto, LayoutTreeDto } from "../gateways/records";

type Leaf = Extract<LayoutNode, { type: "leaf" }>["node"];

const notFound = (id: string) => gatewayError("NOT_FOUND", `layout node ${id} not found`);

function mapNode(node: LayoutNode, id: string, change: (node: LayoutNode) => LayoutNode): [LayoutNode, boolean] {
  if (node.node.id === id) return [change(node), true];
  if (node.type === "split") {
    let found = false;
    const children = node.node.children.map((c) => {
      if (found) return c;
      const [next, hit] = mapNode(c.node, id, change);
      found = hit;
      return { ...c, node: next };
    });
    return [{ ...node, node: { ...node.node, children } }, found];
  }
  if (node.type === "grid") {
    let found = false;
    const cells = node.node.cells.map((c) => {
      if (found) return c;
      const [next, hit] = mapNode(c.node, id, change);
      found = hit;
      return { ...c, node: next };
    });
    return [{ ...node, node: { ...node.node, cells } }, found];
  }
  return [node, false];
}

function findNode(node: LayoutNode, id: string): LayoutNode | null {
  if (node.node.id === id) return node;
  const children =
    node.type === "split" ? node.node.children.map((c) => c.node) : node.type === "grid" ? node.node.cells.map((c) => c.node) : [];
  for (const child of children) {
    const found = findNode(child, id);
    if (found) return found;
  }
  return null;
}

function change(tree: LayoutTreeDto, id: string, fn: (node: LayoutNode) => LayoutNode): LayoutTreeDto {
  const [root, hit] = mapNode(tree.root, id, fn);
  if (!hit) throw notFound(id);
  return { root };
}

const leafChange = (tree: LayoutTreeDto, id: string, fields: Partial<Leaf>) =>
  change(tree, id, (node) => {
    if (node.type !== "leaf") throw gatewayError("INVALID", `layout node ${id} is not a leaf`);
    return { type: "leaf", node: { ...node.node, ...fields } };
  });

export function applyLayoutOperation(tree: LayoutTreeDto, op: LayoutOperationDto): LayoutTreeDto {
  switch (op.type) {
    case "split":
      return change(tree, op.target, (node) => ({
        type: "split",
        node: {
          id: String(op.container),
          direction: op.direction,
          children: [
            { node, weight: 1 },
            { node: { type: "leaf", node: { id: String(op.newLeaf), session: null, agent: null } }, weight: 1 },
          ],
        },
      }));
    case "merge":
      return change(tree, op.container, (node) => {
        if (node.type !== "split") throw gatewayError("INVALID", `layout node ${op.container} is not a split`);
        const kept = node.node.children[op.keepIndex];
        if (!kept) throw gatewayError("INVALID", `no child ${op.keepIndex} in ${op.container}`);
        return kept.node;
      });
    case "resize":
      return change(tree, op.container, (node) => {
        if (node.type !== "split" || node.node.children.length !== op.weights.length)
          throw gatewayError("INVALID", `weights do not match the children of ${op.container}`);
        return { ...node, node: { ...node.node, children: node.node.children.map((c, i) => ({ ...c, weight: op.weights[i]! })) } };
      });
    case "move": {
      const from = findNode(tree.root, op.from);
      const to = findNode(tree.root, op.to);
      if (!from) throw notFound(op.from);
      if (!to) throw notFound(op.to);
      const swapped = change(tree, op.from, () => ({ ...to, node: { ...to.node } }) as LayoutNode);
      return { root: mapNode(swapped.root, op.to, () => from)[0] };
    }
    case "setSession":
      return leafChange(tree, op.target, { session: op.session });
    case "setCellAgent":
      return leafChange(tree, op.target, { agent: op.agent });
    case "setCellConversation":
      return leafChange(tree, op.target, { conversationId: op.conversationId });
  }
}
