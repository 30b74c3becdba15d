import { useEffect, useRef, useState, type ReactNode } from "react";
import type { ModelServerConfigDto, PreviewModelServerCommandDto } from "../gateways/records";
import { CopyButton } from "../settings/CopyButton";
import { systemClock, type Clock } from "../settings/clock";
import { useLatestRequest } from "../lib/latest";
import { Button, IconButton } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { Field } from "../widgets/Field";
import { Panel } from "../widgets/Panel";
import { TextInput } from "../widgets/TextInput";
import {
  STOP_POLICIES,
  blankServer,
  commandShape,
  guessServedName,
  managedFlagWarning,
  validateServer,
  type SourceKind,
} from "./modelServerRules";
import type { ModelServersVm } from "./useModelServers";

export function ModelServersPanel({ vm, clock = systemClock }: { vm: ModelServersVm; clock?: Clock }) {
  const [working, setWorking] = useState<ModelServerConfigDto | null>(null);
  const submit = async () => {
    if (!working) return;
    if (await vm.save(working)) setWorking(null);
  };
  return (
    <section aria-label="local model servers">
      <Panel
        title="Local model servers"
        actions={
          <Button
            size="sm"
            aria-label="add model server"
            onClick={() => {
              vm.clearError();
              setWorking(blankServer());
            }}
          >
            Add server
          </Button>
        }
      >
        <div className="flex flex-col gap-2">
          {vm.error && (
            <p role="alert" className="text-sm text-danger">
              {vm.error}
            </p>
          )}
          {vm.servers.length === 0 && !working && (
            <p className="text-sm text-muted">
              No local server declared yet. Add one to auto-manage a <code>llama-server</code>, or keep using an external endpoint.
            </p>
          )}
          {vm.servers.length > 0 && (
            <ul className="flex flex-col gap-1">
              {vm.servers.map((s) => (
                <li key={s.id} className="flex items-center gap-2 text-sm">
                  <div className="min-w-0 flex-1">
                    <div className="font-medium">{s.name}</div>
                    <div className="truncate text-xs text-muted">
                      {`${s.baseURL} · ${s.servedModelName}${s.autoStart ? " · auto-start" : ""}`}
                    </div>
                  </div>
                  <Button size="sm" aria-label={`edit ${s.name}`} disabled={vm.busy} onClick={() => setWorking(structuredClone(s))}>
                    Edit
                  </Button>
                  <IconButton size="sm" aria-label={`delete ${s.name}`} disabled={vm.busy} onClick={() => void vm.remove(s.id)}>
                    ×
                  </IconButton>
                </li>
              ))}
            </ul>
          )}
          {working && (
            <ModelServerEditor
              key={working.id}
              value={working}
              busy={vm.busy}
              preview={vm.preview}
              clock={clock}
              onChange={setWorking}
              onCancel={() => {
                vm.clearError();
                setWorking(null);
              }}
              onSubmit={() => void submit()}
            />
          )}
        </div>
      </Panel>
    </section>
  );
}

const intText = (n: number | null | undefined) => (n === null || n === undefined || !Number.isFinite(n) ? "" : String(n));
const splitArgs = (text: string) => text.split(/\s+/).filter(Boolean);
const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export function ModelServerEditor({
  value,
  busy,
  preview,
  onChange,
  onCancel,
  onSubmit,
  clock = systemClock,
}: {
  value: ModelServerConfigDto;
  busy: boolean;
  preview: ModelServersVm["preview"];
  onChange: (next: ModelServerConfigDto) => void;
  onCancel: () => void;
  onSubmit: () => void;
  clock?: Clock;
}) {
  const [kind, setKind] = useState<SourceKind>(value.modelSource?.type ?? "huggingFace");
  // The typed text stays as typed (trailing blanks included); the copy holds its split.
  const [argsText, setArgsText] = useState(value.args.join(" "));
  useEffect(() => {
    if (!sameList(splitArgs(argsText), value.args)) setArgsText(value.args.join(" "));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value.args]);
  // A field's message shows once the user changed that field, or all of
  // them after a save was tried: an empty new form is no mistake yet.
  const [edited, setEdited] = useState<ReadonlySet<string>>(new Set());
  const [tried, setTried] = useState(false);
  const found = validateServer(value);
  const messages = Object.fromEntries(Object.entries(found).filter(([field]) => tried || edited.has(field))) as typeof found;
  const set = (change: Partial<ModelServerConfigDto>) => {
    setEdited((fields) => new Set([...fields, ...Object.keys(change)]));
    const next: Record<string, unknown> = { ...value, ...change };
    for (const key of Object.keys(change)) if (next[key] === undefined) delete next[key];
    onChange(next as unknown as ModelServerConfigDto);
  };
  const sourceText = value.modelSource ? (value.modelSource.type === "huggingFace" ? value.modelSource.repo : value.modelSource.path) : "";
  const lastGuess = useRef(guessServedName(kind, sourceText));
  const setSource = (text: string) => {
    const source =
      text.trim() === "" ? undefined : kind === "huggingFace" ? { type: "huggingFace" as const, repo: text } : { type: "localPath" as const, path: text };
    const change: Partial<ModelServerConfigDto> = { modelSource: source };
    // The guess follows the source while the served name is empty or still
    // the last guess filled in: typed key by key, "u" is no answer.
    const served = value.servedModelName.trim();
    if (served === "" || served === lastGuess.current) {
      const guess = guessServedName(kind, text);
      if (guess !== "") {
        change.servedModelName = guess;
        lastGuess.current = guess;
      }
    }
    set(change);
  };
  const warning = managedFlagWarning(value.args);
  const title = value.name.trim();
  const shownInvalid = Object.keys(messages).length > 0;
  const save = () => {
    setTried(true);
    if (Object.keys(found).length === 0) onSubmit();
  };
  const optionalInt = (text: string) => (text.trim() === "" ? undefined : parseInt(text, 10));

  return (
    <fieldset aria-label="model server editor" className="flex flex-col gap-2 rounded border border-border p-2">
      <legend className="px-1 text-xs font-semibold">{title !== "" ? title : "New server"}</legend>
      <Field label="Nom" error={messages.name}>
        {({ id, describedBy }) => (
          <TextInput id={id} aria-describedby={describedBy} aria-label="server name" invalid={!!messages.name} value={value.name} onChange={(e) => set({ name: e.target.value })} />
        )}
      </Field>
      <div className="flex flex-col gap-1">
        <span className="text-xs text-muted">Source du modèle</span>
        <div role="group" aria-label="source du modèle" className="flex gap-1">
          {(
            [
              ["huggingFace", "Télécharger depuis Hugging Face"],
              ["localPath", "Fichier .gguf local"],
            ] as const
          ).map(([k, label]) => (
            <Button
              key={k}
              size="sm"
              variant={kind === k ? "primary" : "secondary"}
              aria-pressed={kind === k}
              onClick={() => {
                if (k === kind) return;
                setKind(k);
                set({ modelSource: undefined });
              }}
            >
              {label}
            </Button>
          ))}
        </div>
      </div>
      {kind === "huggingFace" ? (
        <Field label="Modèle Hugging Face" hint="llama.cpp téléchargera/cache le fichier automatiquement." error={messages.modelSource}>
          {({ id, describedBy }) => (
            <TextInput id={id} aria-describedby={describedBy} aria-label="hugging face model" placeholder="unsloth/Qwen3.5-9B-GGUF:Q4_K_M" invalid={!!messages.modelSource} value={sourceText} onChange={(e) => setSource(e.target.value)} />
          )}
        </Field>
      ) : (
        <Field label="Fichier .gguf" hint="Chemin absolu vers un .gguf déjà présent." error={messages.modelSource}>
          {({ id, describedBy }) => (
            <TextInput id={id} aria-describedby={describedBy} aria-label="local gguf file" placeholder="/home/me/models/qwen.gguf" invalid={!!messages.modelSource} value={sourceText} onChange={(e) => setSource(e.target.value)} />
          )}
        </Field>
      )}
      <Field label="Nom du modèle dans Kavo" hint="Nom envoyé aux clients OpenAI-compatible." error={messages.servedModelName}>
        {({ id, describedBy }) => (
          <TextInput id={id} aria-describedby={describedBy} aria-label="server served model name" placeholder="qwen3-coder-30b" invalid={!!messages.servedModelName} value={value.servedModelName} onChange={(e) => set({ servedModelName: e.target.value })} />
        )}
      </Field>
      <div className="grid grid-cols-[1fr_8rem] gap-2">
        <Field label="Commande serveur" hint={<>Laisse vide pour résoudre <code>llama-server</code> via le PATH.</>}>
          {({ id, describedBy }) => (
            <TextInput id={id} aria-describedby={describedBy} aria-label="server binary path" placeholder="llama-server" value={value.binaryPath ?? ""} onChange={(e) => set({ binaryPath: e.target.value === "" ? undefined : e.target.value })} />
          )}
        </Field>
        <Field label="Port" error={messages.port}>
          {({ id, describedBy }) => (
            <TextInput id={id} aria-describedby={describedBy} aria-label="server port" inputMode="numeric" invalid={!!messages.port} value={intText(value.port)} onChange={(e) => set({ port: parseInt(e.target.value, 10) })} />
          )}
        </Field>
      </div>
      <Field label="Base URL (OpenAI-compatible)" error={messages.baseURL}>
        {({ id, describedBy }) => (
          <TextInput id={id} aria-describedby={describedBy} aria-label="server base url" placeholder="http://localhost:8080/v1" invalid={!!messages.baseURL} value={value.baseURL} onChange={(e) => set({ baseURL: e.target.value })} />
        )}
      </Field>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" aria-label="server auto start" disabled={!value.modelSource} checked={value.autoStart} onChange={(e) => set({ autoStart: e.target.checked })} />
        Démarrer automatiquement
      </label>
      {!value.modelSource && <p className="text-xs text-faint">Renseigne d'abord une source de modèle pour l'activer.</p>}
      <details className="rounded border border-border p-2">
        <summary className="cursor-pointer text-xs">Réglages llama.cpp</summary>
        <div className="mt-2 flex flex-col gap-2">
          <div className="grid grid-cols-2 gap-2">
            <Field label={<Suffixed text="Couches GPU" suffix="(-ngl)" />} hint="0 = CPU seul.">
              {({ id, describedBy }) => (
                <TextInput id={id} aria-describedby={describedBy} aria-label="gpu layers" inputMode="numeric" placeholder="99" value={intText(value.gpuLayers)} onChange={(e) => set({ gpuLayers: optionalInt(e.target.value) })} />
              )}
            </Field>
            <Field label={<Suffixed text="Taille de contexte" suffix="(-c)" />}>
              {({ id }) => (
                <TextInput id={id} aria-label="context size" inputMode="numeric" placeholder="16384" value={intText(value.contextSize)} onChange={(e) => set({ contextSize: optionalInt(e.target.value) })} />
              )}
            </Field>
          </div>
          <Field label={<Suffixed text="Adresse d'écoute" suffix="(--host)" />} error={messages.host}>
            {({ id, describedBy }) => (
              <TextInput id={id} aria-describedby={describedBy} aria-label="listen host" placeholder="127.0.0.1" invalid={!!messages.host} value={value.host} onChange={(e) => set({ host: e.target.value })} />
            )}
          </Field>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" aria-label="jinja template" checked={value.jinja} onChange={(e) => set({ jinja: e.target.checked })} />
            <Suffixed text="Template chat Jinja" suffix="(--jinja)" />
          </label>
          <Field label="Arguments supplémentaires">
            {({ id }) => (
              <TextInput
                id={id}
                aria-label="extra arguments"
                placeholder="--flash-attn --parallel 2"
                value={argsText}
                onChange={(e) => {
                  setArgsText(e.target.value);
                  const args = splitArgs(e.target.value);
                  if (!sameList(args, value.args)) set({ args });
                }}
              />
            )}
          </Field>
          {warning && (
            <p role="status" className="text-xs text-warning">
              {warning}
            </p>
          )}
          <Field label="Stop policy">
            {({ id }) => (
              <select id={id} aria-label="server stop policy" value={value.stopPolicy} onChange={(e) => set({ stopPolicy: e.target.value as ModelServerConfigDto["stopPolicy"] })} className="h-9 rounded-md border border-border bg-raised px-2 text-sm">
                {STOP_POLICIES.map((p) => (
                  <option key={p.value} value={p.value}>
                    {p.label}
                  </option>
                ))}
              </select>
            )}
          </Field>
        </div>
      </details>
      <CommandPreview config={value} preview={preview} clock={clock} />
      <div className="flex justify-end gap-2">
        <Button variant="ghost" aria-label="cancel model server" disabled={busy} onClick={onCancel}>
          Cancel
        </Button>
        <Button variant="primary" aria-label="save model server" disabled={busy || shownInvalid} onClick={save}>
          Save server
        </Button>
      </div>
    </fieldset>
  );
}

function Suffixed({ text, suffix }: { text: string; suffix: string }): ReactNode {
  return (
    <>
      {text} <span className="text-muted">{suffix}</span>
    </>
  );
}

export const PREVIEW_DEBOUNCE_MS = 250;

export function CommandPreview({ config, preview, clock = systemClock }: { config: ModelServerConfigDto; preview: ModelServersVm["preview"]; clock?: Clock }) {
  const [shown, setShown] = useState<PreviewModelServerCommandDto | null>(null);
  const latest = useLatestRequest();
  const configRef = useRef(config);
  configRef.current = config;
  const shape = commandShape(config);
  const hasSource = Boolean(config.modelSource);
  useEffect(() => {
    // A change makes every earlier answer stale, also while the new request waits.
    latest.reset();
    if (!hasSource) {
      setShown(null);
      return;
    }
    const timer = clock.setTimeout(() => {
      const current = latest.next();
      void preview(configRef.current).then((answer) => {
        if (current()) setShown(answer);
      });
    }, PREVIEW_DEBOUNCE_MS);
    return () => clock.clearTimeout(timer);
  }, [shape, hasSource, preview, clock, latest]);

  return (
    <section aria-label="command preview" className="flex flex-col gap-1">
      <div className="flex items-center justify-between">
        <span className="text-xs text-muted">{config.autoStart ? "Commande générée" : "Commande à lancer manuellement"}</span>
        <CopyButton value={shown?.display ?? ""} label="copier la commande" disabled={!shown} clock={clock} />
      </div>
      {shown ? (
        <code aria-label="preview command line" className={cx("block rounded bg-raised p-2 font-mono text-xs break-all whitespace-pre-wrap")}>
          {shown.display}
        </code>
      ) : (
        <p className="text-xs text-faint">Renseigne une source de modèle pour voir la commande.</p>
      )}
    </section>
  );
}
