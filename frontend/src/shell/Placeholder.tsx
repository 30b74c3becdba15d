import { Panel } from "../widgets/Panel";

/** Stands where a view of a later delivery will be. */
export function Placeholder({ view }: { view: string }) {
  return (
    <Panel title={view}>
      <p data-testid="view-placeholder" className="text-sm text-muted">{`${view}: not available in this build yet.`}</p>
    </Panel>
  );
}
