import { useState } from "react";
import type { SkillDto, SkillScope } from "../gateways/records";
import { EditorDialog, MarkdownEditTabs } from "../editors/EditorDialog";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { TextInput } from "../widgets/TextInput";
import { useSkills, type SkillsModel } from "./useSkills";

type EditorState = { mode: "create" } | { mode: "edit"; skill: SkillDto } | null;

export function SkillsPanel({ projectId }: { projectId: string }) {
  const model = useSkills(projectId);
  const [editor, setEditor] = useState<EditorState>(null);
  const section = (scope: SkillScope, title: string, list: SkillDto[]) => (
    <section className="mt-2" aria-label={title}>
      <h4 className="text-xs uppercase text-faint">{title}</h4>
      {list.length === 0 ? (
        <p className="text-sm text-muted">{`No ${scope} skills yet.`}</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {list.map((s) => (
            <li key={s.id} className="flex items-center gap-2 rounded border border-border px-2 py-1 text-sm">
              <span className="flex-1 truncate">{s.name}</span>
              <Button size="sm" variant="ghost" aria-label={`edit skill ${s.name}`} disabled={model.busy} onClick={() => setEditor({ mode: "edit", skill: s })}>
                Edit
              </Button>
              <Button size="sm" variant="ghost" className="text-danger" aria-label={`delete skill ${s.name}`} disabled={model.busy} onClick={() => void model.remove(s.scope, s.id)}>
                Delete
              </Button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
  return (
    <Panel title="Skills">
      {model.error && (
        <p role="alert" className="mb-2 text-sm text-danger">
          {model.error}
        </p>
      )}
      <div className="flex items-center gap-2">
        <h3 className="text-sm font-semibold">Skills</h3>
        {model.busy && <Spinner size={12} />}
        <Button size="sm" variant="primary" className="ml-auto" aria-label="create skill" disabled={model.busy} onClick={() => setEditor({ mode: "create" })}>
          New skill
        </Button>
      </div>
      {section("project", "Project", model.project)}
      {section("global", "Global", model.global)}
      {editor && <SkillEditor state={editor} model={model} onClose={() => setEditor(null)} />}
    </Panel>
  );
}

function SkillEditor({ state, model, onClose }: { state: NonNullable<EditorState>; model: SkillsModel; onClose: () => void }) {
  const editing = state.mode === "edit" ? state.skill : null;
  const [name, setName] = useState(editing?.name ?? "");
  const [scope, setScope] = useState<SkillScope>(editing?.scope ?? "project");
  const [content, setContent] = useState(editing?.contentMd ?? "");
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const canSave = !busy && name.trim() !== "" && content.trim() !== "";

  const save = async () => {
    setBusy(true);
    setFailed(false);
    const ok = editing ? await model.update(editing.scope, editing.id, content) : await model.create(name.trim(), content, scope);
    setBusy(false);
    if (ok) onClose();
    else setFailed(true);
  };

  return (
    <EditorDialog
      label="skill editor"
      heading={editing ? `Edit skill — ${editing.name}` : "New skill"}
      closeLabel="close skill editor"
      saveLabel="Save skill"
      canSave={canSave}
      busy={busy}
      error={failed ? model.error : null}
      onClose={onClose}
      onSave={() => void save()}
    >
      <label className="flex flex-col gap-1 text-xs text-muted">
        Name
        {/* An update carries the content only: a skill keeps the name it was created with. */}
        <TextInput id="se-name" aria-label="skill name" placeholder="My skill" value={name} disabled={busy} readOnly={editing !== null} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="flex flex-col gap-1 text-xs text-muted">
        Scope
        <select
          id="se-scope"
          aria-label="skill scope"
          value={scope}
          disabled={busy || editing !== null}
          onChange={(e) => setScope(e.target.value as SkillScope)}
          className="h-9 rounded-md border border-border bg-raised px-2 text-sm text-content"
        >
          <option value="project">Project</option>
          <option value="global">Global</option>
        </select>
      </label>
      <MarkdownEditTabs label="skill content" placeholder={"# Skill workflow\n\n..."} value={content} onChange={setContent} disabled={busy} />
    </EditorDialog>
  );
}
