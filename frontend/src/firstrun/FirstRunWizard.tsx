import { ModelServersPanel } from "../modelservers/ModelServersPanel";
import { useModelServers } from "../modelservers/useModelServers";
import { ProfileCard } from "../profilecard/ProfileCard";
import { useProviderCatalogs } from "../providers/useProviderCatalog";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { useProfileSetup } from "./useProfileSetup";

export function FirstRunWizard({ onComplete, forceOpen = false }: { onComplete?: () => void; forceOpen?: boolean }) {
  const setup = useProfileSetup(forceOpen ? "edit" : "firstRun");
  const servers = useModelServers();
  const catalogs = useProviderCatalogs();
  if (setup.isFirstRun === null || (!forceOpen && !setup.isFirstRun)) return null;

  // The completion waits for a successful save: a failed one keeps the
  // wizard, its message and the pending first run on screen.
  const save = async () => {
    if (await setup.finish()) onComplete?.();
  };

  return (
    <section aria-label="first run setup">
      <Panel title="Welcome to Kavo">
        <p className="mb-3 text-sm text-muted">Choose which AI CLIs to configure. Commands are pre-filled and editable.</p>
        {setup.error && (
          <p role="alert" className="mb-2 text-sm text-danger">
            {setup.error}
          </p>
        )}
        <div role="toolbar" className="mb-3 flex items-center gap-2">
          <Button size="sm" disabled={setup.busy} onClick={() => void setup.detect()}>
            Detect installed CLIs
          </Button>
          {setup.detecting && <span className="text-xs text-muted">Detecting…</span>}
          <Button size="sm" disabled={setup.busy} onClick={() => void setup.addOpenCodeProfile()}>
            Add OpenCode profile
          </Button>
        </div>
        <div className="mb-3">
          <ModelServersPanel vm={servers} />
        </div>
        <div className="flex flex-col gap-2">
          {setup.entries.map((entry) => (
            <ProfileCard
              key={entry.profile.id}
              entry={entry}
              servers={servers.servers}
              catalogs={catalogs}
              onToggle={() => setup.toggle(entry.profile.id)}
              onChange={(p) => setup.updateProfile(entry.profile.id, p)}
              onRemove={() => setup.remove(entry.profile.id)}
              onDuplicate={
                entry.profile.structuredAdapter === "openCode"
                  ? () => void setup.addOpenCodeProfile({ name: `${entry.profile.name} (copy)`, opencode: entry.profile.opencode })
                  : undefined
              }
            />
          ))}
        </div>
        <div className="mt-3 flex justify-end">
          <Button variant="primary" disabled={setup.busy} onClick={() => void save()}>
            Save and continue
          </Button>
        </div>
      </Panel>
    </section>
  );
}
