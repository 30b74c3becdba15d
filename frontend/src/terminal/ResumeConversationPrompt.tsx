import { Button } from "../widgets/Button";
import { cellLayers } from "../widgets/layers";

export interface ResumeConversationPromptProps {
  agentWasRunning: boolean;
  details?: { lastTopic?: string; tokenCount?: number } | null;
  onResume: () => void;
  onNewConversation: () => void;
}

export function ResumeConversationPrompt({
  agentWasRunning,
  details,
  onResume,
  onNewConversation,
}: ResumeConversationPromptProps) {
  return (
    <div
      role="dialog"
      aria-label="Reprise de conversation"
      data-testid="resume-conversation-popup"
      style={{ zIndex: cellLayers.resumePrompt }}
      className="absolute inset-0 flex items-center justify-center bg-black/55"
    >
      <div className="flex w-full max-w-[360px] min-w-[260px] flex-col gap-2 rounded-lg border border-border bg-surface p-4 text-sm">
        <h2 className="font-semibold">Reprise de conversation</h2>
        <p data-testid="resume-status">Statut : {agentWasRunning ? "en cours" : "clot"}</p>
        {details?.lastTopic != null && <p data-testid="resume-last-topic">Dernier sujet : {details.lastTopic}</p>}
        {details?.tokenCount != null && (
          <p data-testid="resume-token-count">Tokens : {details.tokenCount}</p>
        )}
        <div className="mt-2 grid grid-cols-2 gap-2">
          <Button variant="primary" onClick={onResume}>
            Reprendre la dernière conversation
          </Button>
          <Button onClick={onNewConversation}>Nouvelle conversation</Button>
        </div>
      </div>
    </div>
  );
}
