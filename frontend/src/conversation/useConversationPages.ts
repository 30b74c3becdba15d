import { useCallback, useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { ConversationPage, ConversationTurn } from "../gateways/records";

/** Keeps the first turn of every id. */
export function mergeTurns(turns: ConversationTurn[]): ConversationTurn[] {
  const seen = new Set<string>();
  return turns.filter((t) => (seen.has(t.id) ? false : (seen.add(t.id), true)));
}

export function useConversationPages(projectId: string, conversationId: string) {
  const { conversation } = useGateways();
  const [turns, setTurns] = useState<ConversationTurn[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hasMore, setHasMore] = useState(false);
  const inFlight = useRef(false);
  const turnsRef = useRef(turns);
  turnsRef.current = turns;
  const generation = useRef(0);

  const request = useCallback(
    async (work: (read: (anchor: string | undefined, direction: "backward" | "forward") => Promise<ConversationPage>) => Promise<void>) => {
      if (inFlight.current) return;
      const mine = generation.current;
      inFlight.current = true;
      setBusy(true);
      setError(null);
      try {
        await work(async (anchor, direction) => {
          const page = await conversation.readPage(projectId, conversationId, anchor === undefined ? { direction } : { anchor, direction });
          if (mine !== generation.current) throw new Error("stale");
          return page;
        });
      } catch (failure) {
        if (mine === generation.current) setError(errorMessage(failure));
      } finally {
        if (mine === generation.current) {
          inFlight.current = false;
          setBusy(false);
        }
      }
    },
    [conversation, projectId, conversationId],
  );

  const apply = (next: ConversationTurn[]) => {
    turnsRef.current = next;
    setTurns(next);
  };

  const loadTail = useCallback(
    () =>
      request(async (read) => {
        const page = await read(undefined, "backward");
        apply(mergeTurns(page.turns));
        setHasMore(page.hasMore);
      }),
    [request],
  );

  useEffect(() => {
    generation.current += 1;
    inFlight.current = false;
    apply([]);
    setHasMore(false);
    void loadTail();
  }, [loadTail]);

  const loadOlder = useCallback(() => {
    if (turnsRef.current.length === 0) return loadTail();
    return request(async (read) => {
      const page = await read(turnsRef.current[0]!.id, "backward");
      if (page.turns.length > 0) apply(mergeTurns([...page.turns, ...turnsRef.current]));
      setHasMore(page.hasMore);
    });
  }, [request, loadTail]);

  const refreshTail = useCallback(() => {
    if (turnsRef.current.length === 0) return loadTail();
    return request(async (read) => {
      for (;;) {
        const page = await read(turnsRef.current.at(-1)!.id, "forward");
        if (page.turns.length === 0) return;
        apply(mergeTurns([...turnsRef.current, ...page.turns]));
        if (!page.hasMore) return;
      }
    });
  }, [request, loadTail]);

  return { turns, busy, error, hasMore, loadOlder, refreshTail };
}
