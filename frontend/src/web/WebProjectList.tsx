// The remote workspace's project list, with project creation.
import { useState, type FormEvent } from "react";
import { errorMessage } from "../gateways/errors";
import type { ProjectDto } from "../gateways/records";
import { Button } from "../widgets/Button";
import { Field } from "../widgets/Field";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { TextInput } from "../widgets/TextInput";
import { cx } from "../widgets/cx";

export function WebProjectList({
  projects,
  openProjectId,
  onOpen,
  onCreate,
  onRefresh,
}: {
  projects: ProjectDto[] | undefined;
  openProjectId: string | null;
  onOpen: (projectId: string) => void;
  /** Creates the project and answers it; rejects with the failure. */
  onCreate: (name: string, root: string) => Promise<ProjectDto>;
  onRefresh: () => void;
}) {
  const [name, setName] = useState("");
  const [root, setRoot] = useState("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const canCreate = name.trim() !== "" && root.trim() !== "" && !creating;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!canCreate) return;
    setCreating(true);
    setError(null);
    try {
      const created = await onCreate(name.trim(), root.trim());
      setName("");
      setRoot("");
      onOpen(created.id);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setCreating(false);
    }
  };

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center justify-between">
        <h2 className="text-base font-semibold">Projets</h2>
        <Button variant="ghost" size="sm" onClick={onRefresh}>
          Rafraîchir
        </Button>
      </div>
      <Panel title="Nouveau projet">
        <form className="flex flex-col gap-2" onSubmit={(e) => void submit(e)}>
          <Field label="Nom du projet">
            {({ id }) => <TextInput id={id} placeholder="Nom du projet" value={name} onChange={(e) => setName(e.target.value)} />}
          </Field>
          <Field label="Chemin du projet">
            {({ id }) => (
              <TextInput id={id} placeholder="/chemin/absolu/du/projet" value={root} onChange={(e) => setRoot(e.target.value)} />
            )}
          </Field>
          <p className="text-xs text-faint">Saisir un chemin absolu accessible depuis le serveur Kavo.</p>
          {error && (
            <p role="alert" className="text-sm text-danger">
              {error}
            </p>
          )}
          <Button type="submit" variant="primary" disabled={!canCreate} loading={creating}>
            Créer le projet
          </Button>
        </form>
      </Panel>
      {projects === undefined ? (
        <p className="flex items-center gap-2 text-sm text-muted">
          <Spinner size={14} />
          Chargement des projets…
        </p>
      ) : projects.length === 0 ? (
        <p className="text-sm text-muted">Aucun projet.</p>
      ) : (
        <div data-testid="web-project-list" className="flex flex-col gap-1">
          {projects.map((p) => (
            <button
              key={p.id}
              type="button"
              aria-pressed={p.id === openProjectId}
              onClick={() => onOpen(p.id)}
              className={cx(
                "flex min-h-[44px] flex-col items-start rounded-md border px-3 py-2 text-left",
                p.id === openProjectId ? "border-primary bg-primary/10" : "border-border bg-surface hover:bg-raised",
              )}
            >
              <span className="font-medium">{p.name}</span>
              <span className="font-mono text-xs text-muted">{p.root}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
