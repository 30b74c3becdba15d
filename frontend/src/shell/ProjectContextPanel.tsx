import { useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { useAction } from "../lib/useAction";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";

export function ProjectContextPanel({ projectId }: { projectId: string }) {
  const { project } = useGateways();
  const [text, setText] = useState("");
  const [baseline, setBaseline] = useState("");
  const { busy, error, run } = useAction();

  useEffect(() => {
    let current = true;
    void run(
      async () => {
        const loaded = await project.readProjectContext(projectId);
        if (!current) return;
        setText(loaded);
        setBaseline(loaded);
      },
      { current: () => current },
    );
    return () => {
      current = false;
    };
  }, [project, projectId, run]);

  const save = () =>
    run(async () => {
      await project.updateProjectContext(projectId, text);
      setBaseline(text);
    });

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
