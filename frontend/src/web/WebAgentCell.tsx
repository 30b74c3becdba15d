// The remote workspace's agent terminal, with a key bar for touch screens.
import { useCallback, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { TerminalView, type OpenSession, type ReattachSession, type TerminalControls } from "../terminal/TerminalView";
import { Button } from "../widgets/Button";

const ESC = "\x1b";

export const TERMINAL_KEYS: readonly { label: string; ariaLabel?: string; bytes: string }[] = [
  { label: "Esc", bytes: ESC },
  { label: "Tab", bytes: "\t" },
  { label: "Ctrl-C", ariaLabel: "Ctrl-C (interrompre)", bytes: "\x03" },
  { label: "Ctrl-D", ariaLabel: "Ctrl-D (fin de saisie)", bytes: "\x04" },
  { label: "↑", ariaLabel: "Flèche haut", bytes: `${ESC}[A` },
  { label: "↓", ariaLabel: "Flèche bas", bytes: `${ESC}[B` },
  { label: "←", ariaLabel: "Flèche gauche", bytes: `${ESC}[D` },
  { label: "→", ariaLabel: "Flèche droite", bytes: `${ESC}[C` },
];

export function TerminalKeyBar({ controls }: { controls: TerminalControls | null }) {
  return (
    <div role="toolbar" aria-label="Touches du terminal" data-testid="terminal-key-bar" className="flex gap-1 overflow-x-auto border-t border-border p-1">
      {TERMINAL_KEYS.map((key) => (
        <Button
          key={key.label}
          size="sm"
          variant="secondary"
          aria-label={key.ariaLabel}
          disabled={!controls}
          className="min-h-[44px] shrink-0 font-mono"
          // The terminal keeps the focus: a tap must not move it to the button.
          onPointerDown={(e) => e.preventDefault()}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            controls?.send(key.bytes);
            controls?.focus();
          }}
        >
          {key.label}
        </Button>
      ))}
    </div>
  );
}

export function WebAgentCell({
  projectId,
  agentId,
  cwd,
  nodeId,
  refitSignal,
}: {
  projectId: string;
  agentId: string;
  cwd: string;
  nodeId?: string;
  refitSignal?: unknown;
}) {
  const { agent } = useGateways();
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [controls, setControls] = useState<TerminalControls | null>(null);

  const open: OpenSession = useCallback(
    ({ rows, cols }, sink) => agent.launchAgent(projectId, agentId, { rows, cols, ...(nodeId === undefined ? {} : { nodeId }) }, sink),
    [agent, projectId, agentId, nodeId],
  );
  const reattach: ReattachSession = useCallback((id, sink) => agent.reattach(id, sink), [agent]);

  return (
    <div
      data-testid="web-agent-cell"
      className="flex h-[60dvh] min-h-[16rem] flex-col overflow-hidden rounded-lg border border-border sm:h-[20rem]"
    >
      <div className="min-h-0 flex-1">
        <TerminalView
          cwd={cwd}
          agentMode
          open={open}
          reattach={reattach}
          sessionId={sessionId}
          onSessionId={setSessionId}
          onReady={setControls}
          refitSignal={refitSignal}
        />
      </div>
      <TerminalKeyBar controls={controls} />
    </div>
  );
}
