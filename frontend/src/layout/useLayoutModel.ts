import { useCallback, useEffect, useRef, useState } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { LayoutNode, LayoutOperationDto, LayoutTreeDto } from "../gateways/records";
import { findLeaf, newLayoutId } from "./layoutTree";

function replaceNode(node: LayoutNode, id: string, fn: (node: LayoutNode) => LayoutNode): LayoutNode {
  if (node.node.id === id) return fn(node);
  if (node.type === "split")
    return { ...node, node: { ...node.node, children: node.node.children.map((c) => ({ ...c, node: replaceNode(c.node, id, fn) })) } };
  if (node.type === "grid")
    return { ...node, node: { ...node.node, cells: node.node.cells.map((c) => ({ ...c, node: replaceNode(c.node, id, fn) })) } };
  return node;
}

export function useLayoutModel(projectId: string | null | undefined, layoutId?: string | null) {
  const gateways = useOptionalGateways();
  const layoutGateway = gateways?.layout;
  const terminalGateway = gateways?.terminal;
  const [state, setState] = useState<{ layout: LayoutTreeDto | null; layoutVersion: number }>({ layout: null, layoutVersion: 0 });
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const layoutRef = useRef<LayoutTreeDto | null>(null);
  layoutRef.current = state.layout;
  // For a caller that shows a refused change where the user acted.
  const failureRef = useRef<unknown>(null);

  const replace = useCallback((layout: LayoutTreeDto | null) => {
    layoutRef.current = layout;
    setState((s) => ({ layout, layoutVersion: s.layoutVersion + 1 }));
  }, []);

  const load = useCallback(
    async (isCurrent: () => boolean = () => true) => {
      if (!projectId || !layoutGateway) return;
      setBusy(true);
      try {
        const tree = await layoutGateway.loadLayout(projectId, layoutId ?? undefined);
        if (isCurrent()) replace(tree);
      } catch (failure) {
        if (isCurrent()) setError(errorMessage(failure));
      } finally {
        if (isCurrent()) setBusy(false);
      }
    },
    [projectId, layoutId, layoutGateway, replace],
  );

  useEffect(() => {
    if (!projectId || !layoutGateway) {
      layoutRef.current = null;
      setState((s) => (s.layout === null ? s : { layout: null, layoutVersion: s.layoutVersion }));
      return;
    }
    let current = true;
    void load(() => current);
    return () => {
      current = false;
    };
  }, [projectId, layoutGateway, load]);

  /** How many of the operations, from the first, were stored. */
  const batch = useCallback(
    async (operations: LayoutOperationDto[]): Promise<number> => {
      if (operations.length === 0 || !projectId || !layoutGateway) return 0;
      setBusy(true);
      setError(null);
      let tree: LayoutTreeDto | null = null;
      let accepted = 0;
      try {
        for (const operation of operations) {
          tree = await layoutGateway.mutateLayout(projectId, operation, layoutId ?? undefined);
          accepted += 1;
        }
        replace(tree);
        return accepted;
      } catch (failure) {
        failureRef.current = failure;
        setError(errorMessage(failure));
        // Operations accepted before the failure are stored: the stored tree is
        // read again so that later operations build on what is really there.
        if (accepted > 0) {
          try {
            replace(await layoutGateway.loadLayout(projectId, layoutId ?? undefined));
          } catch {
            // the batch's error stays the one shown
          }
        }
        return accepted;
      } finally {
        setBusy(false);
      }
    },
    [projectId, layoutId, layoutGateway, replace],
  );

  const one = useCallback((operation: LayoutOperationDto) => batch([operation]), [batch]);

  const closeShell = useCallback(
    (session: string) => {
      terminalGateway?.closeTerminal(session).catch(() => {});
    },
    [terminalGateway],
  );

  const split = useCallback(
    (cellId: string, direction: "row" | "column") =>
      one({ type: "split", target: cellId, direction, newLeaf: newLayoutId(), container: newLayoutId() }),
    [one],
  );
  const merge = useCallback((container: string, keepIndex: number) => one({ type: "merge", container, keepIndex }), [one]);
  const resize = useCallback((container: string, weights: number[]) => one({ type: "resize", container, weights }), [one]);
  const move = useCallback((from: string, to: string) => one({ type: "move", from, to }), [one]);
  /** True when stored. */
  const setSession = useCallback(async (target: string, session: string | null) => (await one({ type: "setSession", target, session })) === 1, [one]);
  const setCellConversation = useCallback(
    (target: string, conversationId: string | null) => one({ type: "setCellConversation", target, conversationId }),
    [one],
  );

  const setCellAgent = useCallback(
    async (cellId: string, agent: string | null) => {
      const leaf = findLeaf(layoutRef.current?.root, cellId);
      const oldAgent = leaf?.agent ?? null;
      const oldSession = leaf?.session ?? null;
      if (agent === oldAgent) return;
      const stored = await batch([
        { type: "setCellAgent", target: cellId, agent },
        { type: "setSession", target: cellId, session: null },
        { type: "setCellConversation", target: cellId, conversationId: null },
      ]);
      // The shell goes with the stored agent; a refused agent leaves the cell on it, alive.
      if (stored > 0 && oldSession && oldAgent === null) closeShell(oldSession);
    },
    [batch, closeShell],
  );

  const attachLiveAgentToCell = useCallback(
    async (cellId: string, agent: string, session: string) => {
      const leaf = findLeaf(layoutRef.current?.root, cellId);
      const oldAgent = leaf?.agent ?? null;
      const oldSession = leaf?.session ?? null;
      const operations: LayoutOperationDto[] = [];
      if (agent !== oldAgent)
        operations.push({ type: "setCellAgent", target: cellId, agent }, { type: "setCellConversation", target: cellId, conversationId: null });
      if (session !== oldSession) operations.push({ type: "setSession", target: cellId, session });
      // Its first stored operation takes the cell off the shell.
      const stored = await batch(operations);
      if (stored > 0 && oldSession && oldSession !== session && oldAgent === null) closeShell(oldSession);
      return stored === operations.length;
    },
    [batch, closeShell],
  );

  const setPluginLayoutState = useCallback(
    async (cellId: string, pluginState: unknown) => {
      const tree = layoutRef.current;
      if (!tree) return;
      replace({
        root: replaceNode(tree.root, cellId, (node) =>
          node.type === "customPluginLayout" ? { ...node, node: { ...node.node, state: pluginState } } : node,
        ),
      });
    },
    [replace],
  );

  const replacePluginLayoutWithTerminal = useCallback(
    async (cellId: string) => {
      const tree = layoutRef.current;
      if (!tree) return;
      replace({
        root: replaceNode(tree.root, cellId, (node) =>
          node.type === "customPluginLayout" ? { type: "leaf", node: { id: cellId, session: null, agent: null } } : node,
        ),
      });
    },
    [replace],
  );

  return {
    layout: state.layout,
    layoutVersion: state.layoutVersion,
    error,
    /** The failure of the last change refused. */
    lastFailure: () => failureRef.current,
    busy,
    split,
    merge,
    resize,
    move,
    setSession,
    setCellAgent,
    attachLiveAgentToCell,
    setCellConversation,
    setPluginLayoutState,
    replacePluginLayoutWithTerminal,
  };
}

export type LayoutModel = ReturnType<typeof useLayoutModel>;
