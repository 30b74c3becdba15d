import { useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";

export function ProjectContextPanel({ projectId }: { projectId: string }) {
  const { project } = useGateways();
  const [text, setText] = useState("");
  const [baseline, setBaseline] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setBusy(true);
    setError(null);
    project
      .readProjectContext(projectId)
      .then(
        (loaded) => {
          if (!current) return;
          setText(loaded);
          setBaseline(loaded);
        },
        (failure) => current && setError(errorMessage(failure)),
      )
      .finally(() => current && setBusy(false));
    return () => {
      current = false;
    };
  }, [project, projectId]);

  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await project.updateProjectContext(projectId, text);
      setBaseline(text);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Panel title="Project Context">
      <code className="text-xs text-muted">.kavoi/CONTEXT.md</code>
      {error && (
        <p role="alert" className="my-1 text-xs text-danger">
          {error}
        </p>
      )}
      <textarea
        aria-label="project context"
        rows={18}
        disabled={busy}
        value={text}
        onChange={(e) => setText(e.target.value)}
        className="mt-2 w-full resize-y rounded border border-border bg-raised p-2 font-mono text-xs"
      />
      <div className="mt-2 flex items-center justify-end gap-2">
        {busy && <Spinner size={14} />}
        <Button variant="primary" disabled={busy || text === baseline} onClick={() => void save()}>
          Save
        </Button>
      </div>
    </Panel>
  );
}
