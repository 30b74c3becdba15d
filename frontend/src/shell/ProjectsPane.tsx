import { useState, type FormEvent } from "react";
import { useGateways } from "../gateways/DIProvider";
import type { ProjectTabs } from "../projects/useProjectTabs";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { TextInput } from "../widgets/TextInput";

export function ProjectsPane({ tabs }: { tabs: ProjectTabs }) {
  const { system } = useGateways();
  const [name, setName] = useState("");
  const [root, setRoot] = useState("");
  const ready = name.trim() !== "" && root.trim() !== "" && !tabs.busy;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!ready) return;
    // What was typed stays when creating fails, so it can be corrected.
    if (await tabs.createProject(name.trim(), root.trim())) {
      setName("");
      setRoot("");
    }
  };

  const browse = async () => {
    try {
      const folder = await system.pickFolder();
      if (folder) setRoot(folder);
    } catch {
      // a failed picker leaves the typed root
    }
  };

  return (
    <div className="flex flex-col gap-3">
      <form onSubmit={(e) => void submit(e)} className="flex flex-col gap-2">
        <h3 className="text-sm font-semibold">New project</h3>
        <TextInput aria-label="project name" placeholder="Project name" value={name} onChange={(e) => setName(e.target.value)} />
        <div className="flex gap-2">
          <TextInput aria-label="project root" placeholder="/absolute/project/root" value={root} onChange={(e) => setRoot(e.target.value)} />
          <Button aria-label="browse project folder" disabled={tabs.busy} onClick={() => void browse()}>
            Browse…
          </Button>
        </div>
        <div className="flex gap-2">
          <Button type="submit" variant="primary" disabled={!ready}>
            Create project
          </Button>
          <Button disabled={tabs.busy} onClick={() => void tabs.refresh()}>
            Refresh
          </Button>
        </div>
      </form>
      <Panel title="Known projects">
        {tabs.projects.length === 0 ? (
          <p className="text-sm text-muted">No projects yet.</p>
        ) : (
          <ul className="flex flex-col gap-1">
            {tabs.projects.map((p) => (
              <li key={p.id} className="flex items-center gap-2 text-sm">
                <span className="font-medium">{p.name}</span>
                <code className="flex-1 truncate text-xs text-muted">{p.root}</code>
                <Button size="sm" aria-label={`open ${p.name}`} onClick={() => void tabs.openProject(p.id)}>
                  Open
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Panel>
    </div>
  );
}
