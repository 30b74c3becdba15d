import { useEffect, useState } from "react";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { Field } from "../widgets/Field";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { TextInput } from "../widgets/TextInput";
import {
  chooseEngine,
  EMPTY_FORM,
  formDefaults,
  OLLAMA_ENDPOINT,
  OPENAI_ENDPOINT,
  optionOf,
  profileToSave,
  STRATEGY_OPTIONS,
  tierText,
  validate,
  type EmbedderForm,
  type StrategyKey,
} from "./embedderForm";
import { useEmbedderProfiles } from "./useEmbedderProfiles";

export function EmbedderPanel() {
  const model = useEmbedderProfiles();
  const { engines, active } = model;
  const [key, setKey] = useState<StrategyKey>("localOnnx");
  const [form, setForm] = useState<EmbedderForm>(EMPTY_FORM);

  useEffect(() => {
    if (engines) setForm(formDefaults(key, engines, active));
  }, [engines, active, key]);

  const strategy = optionOf(key).strategy;
  const invalid = validate(key, form);
  const busy = model.busy;
  const edit = (field: keyof EmbedderForm) => (value: string) => setForm((f) => ({ ...f, [field]: value }));

  const backToNone = async () => {
    let first: string | null = null;
    for (const p of model.profiles) {
      const result = await model.remove(p.id);
      if (!result.ok && first === null) first = result.error;
    }
    // A profile that is still there must not look removed.
    if (first === null) setKey("none");
    else model.showError(first);
  };

  const text = (field: keyof EmbedderForm, label: string, aria: string, placeholder?: string, hint?: string) => (
    <Field label={label} hint={hint}>
      {({ id, describedBy }) => (
        <TextInput
          id={id}
          aria-describedby={describedBy}
          aria-label={aria}
          placeholder={placeholder}
          value={form[field]}
          disabled={busy}
          onChange={(e) => edit(field)(e.target.value)}
        />
      )}
    </Field>
  );

  return (
    <Panel title="Memory / Embedder">
      {model.error && (
        <p role="alert" className="mb-2 text-sm text-danger">
          {model.error}
        </p>
      )}
      <p data-testid="embedder-restart-note" className="text-xs text-warning">
        The embedder change takes effect at the next app start.
      </p>
      <p data-testid="embedder-active" className="mt-1 text-sm">{`Current: ${tierText(active)}`}</p>
      <fieldset aria-label="embedder strategy" className="mt-2 flex flex-col gap-1">
        <legend className="text-xs text-muted">Strategy</legend>
        {STRATEGY_OPTIONS.map((o) => {
          const available = o.available(engines);
          return (
            <label
              key={o.key}
              data-testid={`embedder-strategy-${o.key}`}
              className={cx("flex items-center gap-2 rounded border px-2 py-1 text-sm", key === o.key ? "border-primary" : "border-border", !available && "opacity-50")}
            >
              <input type="radio" name="embedder-strategy" value={o.key} aria-label={o.label} checked={key === o.key} disabled={!available} onChange={() => setKey(o.key)} />
              {o.label}
              {o.key === "localOnnx" && <span className="rounded bg-success/20 px-1 text-xs text-success">Recommended</span>}
              {!available && <span className="text-xs text-faint">not available in this build</span>}
            </label>
          );
        })}
      </fieldset>
      {strategy !== "none" && (
        <div className="mt-2 flex flex-col gap-2">
          {key === "localOnnx" && (
            <Field label="ONNX model">
              {({ id }) => (
                <select
                  id={id}
                  aria-label="onnx model"
                  value={form.onnxEngineId}
                  disabled={busy}
                  onChange={(e) => setForm((f) => chooseEngine(f, engines, e.target.value))}
                  className="h-9 rounded-md border border-border bg-raised px-2 text-sm"
                >
                  {(engines?.recommendedOnnx ?? []).map((e) => (
                    <option key={e.id} value={e.id}>
                      {`${e.displayName}${e.recommended ? " — recommended" : ""} (dim ${e.dimension}, ~${e.approxSizeMb} MB)`}
                    </option>
                  ))}
                </select>
              )}
            </Field>
          )}
          {key !== "localOnnx" && text("endpoint", "Endpoint", "endpoint", key === "localServer" ? OLLAMA_ENDPOINT : OPENAI_ENDPOINT)}
          {(key === "api" || key === "custom") &&
            text("apiKeyEnv", "API key environment variable", "api key env var", "OPENAI_API_KEY", "Name of the env var holding the key — never the key itself.")}
          {key !== "localOnnx" && text("model", "Model", "model", "model name")}
          <Field label="Dimension" error={invalid}>
            {({ id, describedBy }) => (
              <TextInput
                id={id}
                type="number"
                min={1}
                aria-describedby={describedBy}
                aria-label="dimension"
                value={form.dimension}
                disabled={busy}
                onChange={(e) => edit("dimension")(e.target.value)}
              />
            )}
          </Field>
          {text("id", "Profile id", "profile id", "my-embedder")}
          {text("name", "Profile name", "profile name", "My embedder")}
        </div>
      )}
      <footer className="mt-3 flex items-center justify-end gap-2">
        {busy && <Spinner size={14} />}
        {strategy !== "none" && (
          <Button variant="primary" aria-label="save embedder" disabled={busy || invalid !== null} onClick={() => void model.save(profileToSave(key, form))}>
            Save
          </Button>
        )}
        <Button aria-label="back to none" disabled={busy} onClick={() => void backToNone()}>
          Back to None
        </Button>
      </footer>
    </Panel>
  );
}
