import type { GitFileStatusDto } from "../gateways/records";

export interface FileTreeNode {
  name: string;
  path: string;
  isDir: boolean;
  staged: boolean;
  children: FileTreeNode[];
}

const collator = new Intl.Collator();

function sortTree(nodes: FileTreeNode[]) {
  nodes.sort((a, b) => (a.isDir === b.isDir ? collator.compare(a.name, b.name) : a.isDir ? -1 : 1));
  for (const n of nodes) sortTree(n.children);
}

export function buildFileTree(changes: readonly GitFileStatusDto[]): FileTreeNode[] {
  const root: FileTreeNode[] = [];
  for (const change of changes) {
    const segments = change.path.split("/").filter((s) => s !== "");
    let level = root;
    segments.forEach((name, i) => {
      const isDir = i < segments.length - 1;
      let node = level.find((n) => n.name === name && n.isDir === isDir);
      if (!node) {
        node = { name, path: segments.slice(0, i + 1).join("/"), isDir, staged: change.staged, children: [] };
        level.push(node);
      }
      level = node.children;
    });
  }
  sortTree(root);
  return root;
}
