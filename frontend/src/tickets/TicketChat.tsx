// The ticket assistant's view: choose a profile, open the conversation, talk.
import { useEffect, useRef, useState } from "react";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { Spinner } from "../widgets/Spinner";
import { useTicketChat } from "./useTicketChat";

export function TicketChat({ projectId, ticketRef }: { projectId: string; ticketRef: string }) {
  const chat = useTicketChat(projectId, ticketRef);
  const [profileId, setProfileId] = useState("");
  const [draft, setDraft] = useState("");
  const transcript = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const box = transcript.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [chat.turns]);

  const submit = () => {
    if (!draft.trim() || chat.busy || !chat.sessionId) return;
    setDraft("");
    void chat.send(draft);
  };

  return (
    <div className="flex flex-col gap-3">
      {!chat.sessionId ? (
        <div className="flex items-center gap-2">
          <select
            aria-label="profil de l'assistant"
            className="h-8 min-w-0 flex-1 rounded-md border border-border bg-raised px-1 text-sm"
            disabled={chat.opening || chat.profiles.length === 0}
            value={profileId}
            onChange={(e) => setProfileId(e.target.value)}
          >
            <option value="">{chat.profiles.length === 0 ? "Aucun profil disponible" : "Choisir un profil IA…"}</option>
            {chat.profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
          <Button variant="primary" size="sm" loading={chat.opening} disabled={!profileId} onClick={() => void chat.open(profileId)}>
            Ouvrir la conversation
          </Button>
        </div>
      ) : (
        <>
          <div className="flex items-center justify-between gap-2 text-sm text-muted">
            <span>Conversation ouverte — l'assistant peut lire le projet et éditer ce ticket.</span>
            <Button variant="ghost" size="sm" disabled={chat.busy} onClick={() => void chat.close()}>
              Fermer la conversation
            </Button>
          </div>
          <div
            ref={transcript}
            data-testid="chat-transcript"
            className="flex max-h-[24rem] min-h-[8rem] flex-col gap-2 overflow-auto rounded-md border border-border p-2"
          >
            {chat.turns.length === 0 ? (
              <p className="text-sm text-muted">Démarrez la conversation en décrivant ce que l'assistant doit faire sur ce ticket.</p>
            ) : (
              chat.turns.map((turn, i) => (
                <div
                  key={i}
                  data-role={turn.role}
                  className={cx(
                    "max-w-[85%] rounded-md px-2 py-1 text-sm whitespace-pre-wrap",
                    turn.role === "user" ? "self-end bg-primary/15" : "self-start bg-surface",
                  )}
                >
                  {turn.text}
                  {turn.pending && (
                    <span className="ml-1 align-middle">
                      <Spinner size={12} />
                    </span>
                  )}
                </div>
              ))
            )}
          </div>
          <div className="flex items-end gap-2">
            <textarea
              aria-label="message à l'assistant"
              placeholder="Votre message…"
              rows={2}
              className="min-w-0 flex-1 rounded-md border border-border bg-raised px-2 py-1 text-sm outline-none focus:border-primary"
              disabled={chat.busy}
              value={draft}
              onChange={(e) => setDraft(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey) {
                  e.preventDefault();
                  submit();
                }
              }}
            />
            <Button variant="primary" size="sm" loading={chat.busy} disabled={!draft.trim()} onClick={submit}>
              Envoyer
            </Button>
          </div>
        </>
      )}
      {chat.error && (
        <p role="alert" className="rounded-md bg-danger/15 px-2 py-1 text-xs text-danger">
          {chat.error}
        </p>
      )}
    </div>
  );
}
