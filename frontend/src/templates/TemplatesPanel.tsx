import { useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import type { AgentProfile, TemplateDto } from "../gateways/records";
import { EditorDialog, MarkdownEditTabs } from "../editors/EditorDialog";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { TextInput } from "../widgets/TextInput";
import { useTemplates, type TemplatesModel } from "./useTemplates";

type EditorState = { mode: "create" } | { mode: "edit"; template: TemplateDto } | null;

export function TemplatesPanel({ projectId }: { projectId: string }) {
  const model = useTemplates();
  const { profile } = useGateways();
  const [editor, setEditor] = useState<EditorState>(null);
  const [profiles, setProfiles] = useState<Pick<AgentProfile, "id" | "name">[]>([]);
  const profilesLoaded = useRef(false);

  const open = async (state: EditorState) => {
    if (!profilesLoaded.current) {
      profilesLoaded.current = true;
      try {
        setProfiles(await profile.listProfiles());
      } catch {
        // Silent: the editor falls back to a free profile id.
      }
    }
    setEditor(state);
  };

  return (
    <Panel title="Templates">
      {model.error && (
        <p role="alert" className="mb-2 text-sm text-danger">
          {model.error}
        </p>
      )}
      <div className="mb-2 flex items-center gap-2">
        <h3 className="text-sm font-semibold">Templates</h3>
        {model.busy && <Spinner size={12} />}
        <Button size="sm" variant="primary" className="ml-auto" aria-label="create template" disabled={model.busy} onClick={() => void open({ mode: "create" })}>
          New template
        </Button>
      </div>
      {model.templates.length === 0 ? (
        <p className="text-sm text-muted">No templates yet.</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {model.templates.map((t) => (
            <li key={t.id} className="flex items-center gap-2 rounded border border-border px-2 py-1 text-sm">
              <span className="flex-1 truncate">{t.name}</span>
              <span className="text-xs text-faint">{`v${t.version}`}</span>
              <Button size="sm" variant="ghost" aria-label={`edit ${t.name}`} disabled={model.busy} onClick={() => void open({ mode: "edit", template: t })}>
                Edit
              </Button>
              <Button size="sm" variant="ghost" aria-label={`create agent from ${t.name}`} disabled={model.busy} onClick={() => void model.createAgent(projectId, t.id)}>
                Create agent
              </Button>
              <Button size="sm" variant="ghost" className="text-danger" aria-label={`delete template ${t.name}`} disabled={model.busy} onClick={() => void model.remove(t.id)}>
                Delete
              </Button>
            </li>
          ))}
        </ul>
      )}
      {editor && <TemplateEditor state={editor} profiles={profiles} model={model} onClose={() => setEditor(null)} />}
    </Panel>
  );
}

function TemplateEditor({
  state,
  profiles,
  model,
  onClose,
}: {
  state: NonNullable<EditorState>;
  profiles: Pick<AgentProfile, "id" | "name">[];
  model: TemplatesModel;
  onClose: () => void;
}) {
  const editing = state.mode === "edit" ? state.template : null;
  const [name, setName] = useState(editing?.name ?? "");
  const [profileId, setProfileId] = useState(editing?.defaultProfileId ?? "");
  const [content, setContent] = useState(editing?.contentMd ?? "");
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  // A new template also needs its default profile: the backend takes nothing else.
  const canSave = !busy && name.trim() !== "" && (editing !== null || profileId.trim() !== "");

  const save = async () => {
    setBusy(true);
    setFailed(false);
    const ok = editing ? await model.update(editing.id, content) : await model.create(name.trim(), content, profileId);
    setBusy(false);
    if (ok) onClose();
    else setFailed(true);
  };

  // Name and default profile cannot change once created, so edit mode shows them fixed.
  const fixed = busy || editing !== null;
  return (
    <EditorDialog
      label="template editor"
      heading={editing ? `Edit template — ${editing.name}` : "New template"}
      closeLabel="close template editor"
      saveLabel="Save template"
      canSave={canSave}
      busy={busy}
      error={failed ? model.error : null}
      onClose={onClose}
      onSave={() => void save()}
    >
      <label className="flex flex-col gap-1 text-xs text-muted">
        Name
        <TextInput id="te-name" aria-label="template name" placeholder="My template" value={name} disabled={fixed} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="flex flex-col gap-1 text-xs text-muted">
        Default profile
        {profiles.length > 0 ? (
          <select
            id="te-profile"
            aria-label="template default profile"
            value={profileId}
            disabled={fixed}
            onChange={(e) => setProfileId(e.target.value)}
            className="h-9 rounded-md border border-border bg-raised px-2 text-sm text-content"
          >
            <option value="">— none —</option>
            {profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        ) : (
          <TextInput
            id="te-profile"
            aria-label="template default profile"
            placeholder="profile-id (optional)"
            value={profileId}
            disabled={fixed}
            onChange={(e) => setProfileId(e.target.value)}
          />
        )}
      </label>
      <MarkdownEditTabs label="template content" placeholder={"# Agent instructions\n\n..."} value={content} onChange={setContent} disabled={busy} />
    </EditorDialog>
  );
}
