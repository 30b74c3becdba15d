import { useCallback, useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { AgentProfile } from "../gateways/records";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { FirstRunWizard } from "./FirstRunWizard";

export function AiProfilesPanel() {
  const { profile } = useGateways();
  const [profiles, setProfiles] = useState<AgentProfile[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [configuring, setConfiguring] = useState(false);

  const list = useCallback(async () => {
    setError(null);
    try {
      setProfiles(await profile.listProfiles());
    } catch (failure) {
      setError(errorMessage(failure));
    }
  }, [profile]);

  useEffect(() => {
    void list();
  }, [list]);

  if (configuring)
    return (
      <FirstRunWizard
        forceOpen
        onComplete={() => {
          setConfiguring(false);
          void list();
        }}
      />
    );

  const remove = async (id: string) => {
    try {
      await profile.deleteProfile(id);
      await list();
    } catch {
      // the list stays as it was
    }
  };

  return (
    <section aria-label="ai profiles settings">
      <Panel
        title="Profils IA"
        actions={
          <Button size="sm" onClick={() => setConfiguring(true)}>
            Configurer les profils
          </Button>
        }
      >
        {error && (
          <p role="alert" className="text-sm text-danger">
            {error}
          </p>
        )}
        {profiles.length === 0 ? (
          <p className="text-sm text-muted">Aucun profil configuré.</p>
        ) : (
          <ul className="flex flex-col gap-1">
            {profiles.map((p) => (
              <li key={p.id} className="flex items-center gap-2 text-sm">
                <strong>{p.name}</strong>
                <code className="flex-1 truncate text-xs text-muted">{p.command}</code>
                <Button size="sm" variant="ghost" aria-label={`supprimer ${p.name}`} onClick={() => void remove(p.id)}>
                  Supprimer
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Panel>
    </section>
  );
}
