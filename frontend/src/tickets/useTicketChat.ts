// The ticket assistant: one agent session per open conversation, its
// transcript built from the reply chunks as they stream in.
import { useCallback, useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { AgentProfile, ReplyChunk } from "../gateways/records";
import { useLatestRequest } from "../lib/latest";

export interface ChatTurn {
  role: "user" | "assistant";
  text: string;
  pending?: boolean;
}

/** The transcript after one chunk: only a trailing assistant turn changes. */
export function applyChunk(turns: readonly ChatTurn[], chunk: ReplyChunk): ChatTurn[] {
  const last = turns[turns.length - 1];
  if (!last || last.role !== "assistant") return [...turns];
  let next: ChatTurn;
  switch (chunk.kind) {
    case "textDelta":
      next = { ...last, text: last.text + chunk.text };
      break;
    case "toolActivity":
      next = { ...last, text: `${last.text}\n· ${chunk.label}` };
      break;
    case "error":
      next = { role: "assistant", text: `⚠️ ${chunk.message}`, pending: false };
      break;
    default:
      next = { role: "assistant", text: String((chunk as { content?: unknown }).content ?? ""), pending: false };
  }
  return [...turns.slice(0, -1), next];
}

export const endsReply = (chunk: ReplyChunk) => chunk.kind === "final" || chunk.kind === "error";

export function useTicketChat(projectId: string, ref: string) {
  const { ticket, profile } = useGateways();
  const [profiles, setProfiles] = useState<AgentProfile[]>([]);
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [turns, setTurns] = useState<ChatTurn[]>([]);
  const [opening, setOpening] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useLatestRequest();
  const sessionRef = useRef<string | null>(null);
  const busyRef = useRef(false);

  useEffect(() => {
    const isLatest = latest.next();
    profile.listProfiles().then(
      (list) => isLatest() && setProfiles(list),
      (failure: unknown) => isLatest() && setError(errorMessage(failure)),
    );
  }, [profile, latest]);

  // Whatever takes the view away ends the assistant session it opened.
  useEffect(
    () => () => {
      if (sessionRef.current) void ticket.closeTicketChat(projectId, ref, sessionRef.current).catch(() => {});
      sessionRef.current = null;
    },
    [ticket, projectId, ref],
  );

  const open = useCallback(
    async (profileId: string) => {
      if (!profileId) return;
      setOpening(true);
      setError(null);
      try {
        const answer = await ticket.openTicketChat(projectId, ref, profileId);
        sessionRef.current = answer.sessionId;
        setSessionId(answer.sessionId);
        setTurns([]);
      } catch (failure) {
        setError(errorMessage(failure));
      } finally {
        setOpening(false);
      }
    },
    [ticket, projectId, ref],
  );

  const close = useCallback(async () => {
    const session = sessionRef.current;
    if (!session) return;
    sessionRef.current = null;
    setSessionId(null);
    setTurns([]);
    try {
      await ticket.closeTicketChat(projectId, ref, session);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  }, [ticket, projectId, ref]);

  const send = useCallback(
    async (raw: string): Promise<boolean> => {
      const text = raw.trim();
      const session = sessionRef.current;
      if (!session || !text || busyRef.current) return false;
      busyRef.current = true;
      setError(null);
      setBusy(true);
      setTurns((t) => [...t, { role: "user", text }, { role: "assistant", text: "", pending: true }]);
      const finish = () => {
        busyRef.current = false;
        setBusy(false);
      };
      try {
        await ticket.sendTicketChat(session, text, (chunk) => {
          setTurns((t) => applyChunk(t, chunk));
          if (endsReply(chunk)) finish();
        });
      } catch (failure) {
        setError(errorMessage(failure));
        setTurns((t) => {
          const last = t[t.length - 1];
          return last?.role === "assistant" && last.pending ? [...t.slice(0, -1), { ...last, pending: false }] : t;
        });
        finish();
      }
      return true;
    },
    [ticket],
  );

  return { profiles, sessionId, turns, opening, busy, error, open, close, send };
}
