import { useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { MemoryIndexEntryDto, MemoryType } from "../gateways/records";
import { useSubscription } from "../gateways/subscription";
import { EditorDialog } from "../editors/EditorDialog";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { TextInput } from "../widgets/TextInput";
import { tierText } from "./embedderForm";
import { EmbedderPanel } from "./EmbedderPanel";
import { useEmbedderProfiles } from "./useEmbedderProfiles";
import { useMemoryNotes, type MemoryNotesModel } from "./useMemoryNotes";

const TYPES: MemoryType[] = ["user", "feedback", "project", "reference"];

// A note is named by its slug, which the store takes as it is typed.
const NAME_HINT = "Lower-case letters, digits and dashes: the note's slug.";

type EditorState = { mode: "create" } | { mode: "edit"; entry: MemoryIndexEntryDto } | null;

/** The memory notes above the embedder settings, as the panel "memory" shows them. */
export function MemoryColumn({ projectId }: { projectId: string }) {
  return (
    <div className="flex flex-col gap-3">
      <MemoryPanel projectId={projectId} />
      <EmbedderPanel />
    </div>
  );
}

export function MemoryPanel({ projectId }: { projectId: string }) {
  const model = useMemoryNotes(projectId);
  const embedder = useEmbedderProfiles();
  const { system } = useGateways();
  const [editor, setEditor] = useState<EditorState>(null);
  const refresh = useRef(model.refresh);
  refresh.current = model.refresh;
  useSubscription(
    () =>
      system.onDomainEvent((event) => {
        if (event.type === "memorySaved") void refresh.current();
      }),
    [system],
  );

  return (
    <Panel title="Memory">
      <p data-testid="memory-tier" className="text-sm">{`Tier: ${tierText(embedder.active)}`}</p>
      {/* The open editor shows its own save's failure; once is enough. */}
      {model.error && !editor && (
        <p role="alert" className="my-2 text-sm text-danger">
          {model.error}
        </p>
      )}
      <div className="mt-2 flex items-center gap-2">
        <h3 className="text-sm font-semibold">Notes</h3>
        {model.busy && <Spinner size={12} />}
        <Button size="sm" variant="primary" className="ml-auto" aria-label="create memory" disabled={model.busy} onClick={() => setEditor({ mode: "create" })}>
          New note
        </Button>
      </div>
      {model.entries.length === 0 ? (
        <p className="text-sm text-muted">No memory notes yet.</p>
      ) : (
        <ul className="mt-1 flex flex-col gap-1">
          {model.entries.map((e) => (
            <li key={e.slug} className="flex items-center gap-2 rounded border border-border px-2 py-1 text-sm">
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-2">
                  <span className="truncate">{e.title}</span>
                  <span className="rounded bg-raised px-1 text-[10px] uppercase">{e.type}</span>
                </div>
                <div className="truncate text-xs text-muted">{e.hook}</div>
              </div>
              <Button size="sm" variant="ghost" aria-label={`edit memory ${e.title}`} disabled={model.busy} onClick={() => setEditor({ mode: "edit", entry: e })}>
                Edit
              </Button>
              <Button size="sm" variant="ghost" className="text-danger" aria-label={`delete memory ${e.title}`} disabled={model.busy} onClick={() => void model.remove(e.slug)}>
                Delete
              </Button>
            </li>
          ))}
        </ul>
      )}
      {editor && <MemoryNoteEditor projectId={projectId} state={editor} model={model} onClose={() => setEditor(null)} />}
    </Panel>
  );
}

function MemoryNoteEditor({
  projectId,
  state,
  model,
  onClose,
}: {
  projectId: string;
  state: NonNullable<EditorState>;
  model: MemoryNotesModel;
  onClose: () => void;
}) {
  const { memory } = useGateways();
  const entry = state.mode === "edit" ? state.entry : null;
  const [name, setName] = useState("");
  // The loaded note's type replaces the row's, should the file have changed since.
  const [type, setType] = useState<MemoryType>(entry ? entry.type : "project");
  const [description, setDescription] = useState(entry?.hook ?? "");
  const [content, setContent] = useState("");
  const [links, setLinks] = useState<string[]>([]);
  // Edit mode: the stored content must have loaded before a save may replace it.
  const [loaded, setLoaded] = useState(entry === null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    if (!entry) return;
    let open = true;
    memory.getMemory(projectId, entry.slug).then(
      async (note) => {
        if (!open) return;
        setContent(note.content);
        setType(note.type);
        setLoaded(true);
        try {
          const resolved = await model.resolveLinks(entry.slug);
          if (open) setLinks(resolved);
        } catch {
          // Links are a hint; the note stays editable without them.
        }
      },
      (failure) => open && setLoadError(errorMessage(failure)),
    );
    return () => {
      open = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [memory, projectId, entry?.slug]);

  const canSave = !busy && loaded && description.trim() !== "" && content.trim() !== "" && (entry !== null || name.trim() !== "");

  const save = async () => {
    setBusy(true);
    setFailed(false);
    const ok = entry
      ? await model.update(entry.slug, description.trim(), type, content)
      : await model.create(name.trim(), description.trim(), type, content);
    setBusy(false);
    if (ok) onClose();
    else setFailed(true);
  };

  return (
    <EditorDialog
      label="memory editor"
      heading={entry ? `Edit note — ${entry.title}` : "New note"}
      closeLabel="close memory editor"
      saveLabel="Save note"
      canSave={canSave}
      busy={busy}
      error={loadError ? `The note could not be loaded: ${loadError}` : failed ? model.error : null}
      onClose={onClose}
      onSave={() => void save()}
    >
      {entry ? (
        <div className="text-xs text-muted">
          Slug <code className="font-mono text-content">{entry.slug}</code>
        </div>
      ) : (
        <label className="flex flex-col gap-1 text-xs text-muted">
          Name
          <TextInput
            id="me-name"
            aria-label="memory name"
            aria-describedby="me-name-hint"
            placeholder="my-note"
            value={name}
            disabled={busy}
            onChange={(e) => setName(e.target.value)}
          />
          <span id="me-name-hint">{NAME_HINT}</span>
        </label>
      )}
      <label className="flex flex-col gap-1 text-xs text-muted">
        Type
        <select
          id="me-type"
          aria-label="memory type"
          value={type}
          disabled={busy || !loaded}
          onChange={(e) => setType(e.target.value as MemoryType)}
          className="h-9 rounded-md border border-border bg-raised px-2 text-sm text-content"
        >
          {TYPES.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
      </label>
      <label className="flex flex-col gap-1 text-xs text-muted">
        Description
        <TextInput
          id="me-description"
          aria-label="memory description"
          placeholder="One-line hook"
          value={description}
          disabled={busy}
          onChange={(e) => setDescription(e.target.value)}
        />
      </label>
      <label className="flex flex-1 flex-col gap-1 text-xs text-muted">
        Content
        <textarea
          id="me-content"
          aria-label="memory content"
          placeholder={"# Note\n\nUse [[other-slug]] to link…"}
          value={content}
          disabled={busy || !loaded}
          onChange={(e) => setContent(e.target.value)}
          className="min-h-64 flex-1 resize-y rounded border border-border bg-raised p-2 font-mono text-xs text-content"
        />
      </label>
      {entry && (
        <div className="text-xs text-muted">
          Links
          {links.length === 0 ? (
            <p>No resolved links.</p>
          ) : (
            <div className="mt-1 flex flex-wrap gap-1">
              {links.map((l) => (
                <span key={l} className="rounded bg-raised px-1 font-mono text-content">
                  {l}
                </span>
              ))}
            </div>
          )}
        </div>
      )}
    </EditorDialog>
  );
}
