import type { RootChoice } from "../startup";
import { TerminalView } from "../terminal/TerminalView";

/** Holds the page until the desktop root and the web shell arrive: one plain shell. */
export function StandInRoot({ choice }: { choice: RootChoice }) {
  return (
    <main data-testid="stand-in-root" data-root={choice.kind} className="flex h-full flex-col bg-canvas p-2">
      <TerminalView cwd="." />
    </main>
  );
}
