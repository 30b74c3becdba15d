import { useState } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import { errorMessage, gatewayError } from "../gateways/errors";
import type { ProfileGateway } from "../gateways/gateways";
import type { AgentProfile, CodexProviderDto, ProviderBinding } from "../gateways/records";
import { Button, IconButton } from "../widgets/Button";
import { Field } from "../widgets/Field";
import { TextInput } from "../widgets/TextInput";
import {
  CUSTOM_CHOICE,
  DEFAULT_NPM,
  offeredProviders,
  providerFieldErrors,
  saveInput,
  type FieldErrors,
  type ProviderFields,
  type ProviderSaveInput,
} from "./providerForm";
import type { ProviderCatalog } from "./useProviderCatalog";

const SELECT = "h-9 w-full rounded-md border border-border bg-raised px-2 text-sm disabled:opacity-50";

interface FormProps {
  engine: "OpenCode" | "Codex" | "Claude";
  profile: AgentProfile;
  catalog: ProviderCatalog;
  binding: ProviderBinding | null | undefined;
  allowCustom: boolean;
  save: (input: ProviderSaveInput) => Promise<AgentProfile>;
  onChange: (profile: AgentProfile) => void;
}

const KEY_EXAMPLES = { OpenCode: "sk-…", Codex: "sk-proj-…", Claude: "sk-ant-…" } as const;

// One form for the three engines; OpenCode differs in its npm field, its
// optional label, its note and which errors a provider choice clears.
function CloudProviderForm({ engine, profile, catalog, binding, allowCustom, save, onChange }: FormProps) {
  const openCode = engine === "OpenCode";
  const [fields, setFields] = useState<ProviderFields>(() => ({
    mode: binding?.custom ? "custom" : "catalog",
    providerId: binding?.providerId ?? "",
    model: binding?.model ?? "",
    npm: binding?.custom?.npm ?? DEFAULT_NPM,
    baseUrl: binding?.custom?.baseUrl ?? "",
    displayName: binding?.custom?.displayName ?? "",
    apiKey: "",
  }));
  const [search, setSearch] = useState("");
  const [showKey, setShowKey] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [errors, setErrors] = useState<FieldErrors>({});
  const edit = (change: Partial<ProviderFields>, cleared: (keyof FieldErrors)[] = []) => {
    setFields((f) => ({ ...f, ...change }));
    if (cleared.length)
      setErrors((e) => {
        const next = { ...e };
        for (const k of cleared) delete next[k];
        return next;
      });
  };
  const name = profile.name;
  const ready = catalog.providers !== null && !catalog.loading;
  const models = catalog.providers?.find((p) => p.providerId === fields.providerId)?.models ?? null;
  const offered = offeredProviders(catalog.providers ?? [], fields.providerId, search);
  const saveDisabled = saving || fields.apiKey === "" || (fields.mode === "catalog" && (!ready || catalog.error !== null));

  const submit = async () => {
    const found = providerFieldErrors(fields, openCode);
    setErrors(found);
    if (Object.keys(found).length) return;
    setSaving(true);
    setSaveError(null);
    try {
      const saved = await save(saveInput(fields, openCode));
      onChange(saved);
      setFields((f) => ({ ...f, apiKey: "" }));
    } catch (failure) {
      setSaveError(errorMessage(failure));
    } finally {
      setSaving(false);
    }
  };

  const custom = fields.mode === "custom" && allowCustom;
  return (
    <fieldset className="flex flex-col gap-2 rounded border border-border p-2">
      <legend className="px-1 text-xs">{`Provider cloud (${engine})`}</legend>
      {saveError && (
        <p role="alert" className="text-sm text-danger">
          {saveError}
        </p>
      )}
      {catalog.loading && <p className="text-xs text-muted">Chargement des providers…</p>}
      {catalog.error && (
        <div className="flex items-center gap-2">
          <p role="alert" className="text-sm text-danger">
            Impossible de charger la liste des providers cloud.
          </p>
          <Button size="sm" onClick={catalog.reload}>
            Réessayer
          </Button>
        </div>
      )}
      {!custom ? (
        <>
          <span className="text-xs text-muted">Provider</span>
          {ready && (
            <TextInput aria-label={`${name} provider search`} placeholder="Rechercher un provider…" value={search} onChange={(e) => setSearch(e.target.value)} />
          )}
          <select
            aria-label={`${name} provider`}
            disabled={!ready}
            value={fields.providerId}
            className={SELECT}
            onChange={(e) => {
              if (e.target.value === CUSTOM_CHOICE) edit({ mode: "custom", providerId: "", model: "" }, openCode ? ["provider"] : ["provider", "model"]);
              else edit({ providerId: e.target.value, model: "" }, openCode ? ["provider"] : ["provider", "model"]);
            }}
          >
            <option value="" disabled>
              {catalog.loading ? "Chargement des providers…" : "Choisir un provider…"}
            </option>
            {offered.map((p) => (
              <option key={p.providerId} value={p.providerId}>
                {p.displayName}
              </option>
            ))}
            {allowCustom && <option value={CUSTOM_CHOICE}>Autre / personnalisé…</option>}
          </select>
          {errors.provider && <p role="alert" className="text-xs text-danger">{errors.provider}</p>}
          <span className="text-xs text-muted">Modèle</span>
          <select
            aria-label={`${name} model`}
            disabled={fields.providerId === ""}
            value={fields.model}
            className={SELECT}
            onChange={(e) => edit({ model: e.target.value }, ["model"])}
          >
            <option value="" disabled>
              {fields.providerId === "" ? "—" : "Choisir un modèle…"}
            </option>
            {(models ?? []).map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
          {errors.model && <p role="alert" className="text-xs text-danger">{errors.model}</p>}
        </>
      ) : (
        <fieldset className="flex flex-col gap-2 rounded border border-border p-2">
          <legend className="px-1 text-xs">Provider personnalisé</legend>
          <Button size="sm" variant="ghost" onClick={() => {
              edit({ mode: "catalog", providerId: "", model: "" });
              setErrors({});
            }}>
            ← Choisir un provider du catalogue
          </Button>
          <TextField label="Identifiant du provider" placeholder="ex. mon-provider" value={fields.providerId} error={errors.provider} onChange={(v) => edit({ providerId: v }, ["provider"])} />
          {openCode && <TextField label="Paquet npm" placeholder={DEFAULT_NPM} value={fields.npm} error={errors.npm} onChange={(v) => edit({ npm: v }, ["npm"])} />}
          <TextField label="URL de base" placeholder="https://api.example.com/v1" value={fields.baseUrl} error={errors.baseUrl} onChange={(v) => edit({ baseUrl: v }, ["baseUrl"])} />
          <TextField label="Modèle" placeholder="ex. mon-modele-1" value={fields.model} error={errors.model} onChange={(v) => edit({ model: v }, ["model"])} />
          {openCode ? (
            <TextField label="Libellé du modèle (optionnel)" placeholder="ex. Mon modèle" value={fields.displayName} onChange={(v) => edit({ displayName: v })} />
          ) : (
            <TextField label="Libellé du provider (optionnel)" placeholder="ex. Mon provider" value={fields.displayName} onChange={(v) => edit({ displayName: v })} />
          )}
        </fieldset>
      )}
      <Field label="Clé API" error={errors.apiKey}>
        {({ id, describedBy }) => (
          <span className="flex gap-1">
            <TextInput
              id={id}
              aria-describedby={describedBy}
              aria-label={`${name} api key`}
              type={showKey ? "text" : "password"}
              autoComplete="off"
              invalid={!!errors.apiKey}
              placeholder={binding ? "Ressaisissez la clé API pour confirmer l'enregistrement" : KEY_EXAMPLES[engine]}
              value={fields.apiKey}
              onChange={(e) => edit({ apiKey: e.target.value }, ["apiKey"])}
            />
            <IconButton size="sm" aria-label="afficher/masquer la clé API" aria-pressed={showKey} onClick={() => setShowKey((s) => !s)}>
              {showKey ? "🙈" : "👁"}
            </IconButton>
          </span>
        )}
      </Field>
      <p className="text-xs text-faint">Jamais affichée ni renvoyée par Kavo une fois enregistrée ; stockée chiffrée localement.</p>
      {binding && (
        <p className="text-xs text-faint">
          {openCode
            ? "Pour des raisons de sécurité, la clé n'est jamais réaffichée : ressaisissez-la à chaque modification de ce profil."
            : "Le profil conserve sa référence de secret existante ; la clé n'est jamais réaffichée côté UI."}
        </p>
      )}
      <div>
        <Button size="sm" variant="primary" aria-label={openCode ? undefined : `Enregistrer ${engine}`} loading={saving} disabled={saveDisabled} onClick={() => void submit()}>
          Enregistrer
        </Button>
      </div>
    </fieldset>
  );
}

function TextField({ label, placeholder, value, error, onChange }: { label: string; placeholder: string; value: string; error?: string; onChange: (v: string) => void }) {
  return (
    <Field label={label} error={error}>
      {({ id, describedBy }) => (
        <TextInput id={id} aria-describedby={describedBy} placeholder={placeholder} invalid={!!error} value={value} onChange={(e) => onChange(e.target.value)} />
      )}
    </Field>
  );
}

// Outside a gateway provider (a card shown on its own) a save fails plainly.
function useProfileGateway(): ProfileGateway {
  const gateway = useOptionalGateways()?.profile;
  if (gateway) return gateway;
  return new Proxy({} as ProfileGateway, { get: () => () => Promise.reject(gatewayError("NOT_IMPLEMENTED", "no profile gateway")) });
}

export function OpenCodeCloudForm({ profile, catalog, onChange }: { profile: AgentProfile; catalog: ProviderCatalog; onChange: (p: AgentProfile) => void }) {
  const gateway = useProfileGateway();
  return (
    <CloudProviderForm
      engine="OpenCode"
      profile={profile}
      catalog={catalog}
      binding={profile.opencodeProvider}
      allowCustom
      save={(input) =>
        gateway.saveOpenCodeProviderProfile({ profile, providerId: input.providerId, model: input.model, apiKey: input.apiKey, custom: input.custom })
      }
      onChange={onChange}
    />
  );
}

export function ProviderProfileForm(props: {
  engine: "Codex" | "Claude";
  profile: AgentProfile;
  catalog: ProviderCatalog;
  binding: ProviderBinding | null | undefined;
  allowCustom: boolean;
  save: (input: ProviderSaveInput) => Promise<AgentProfile>;
  onChange: (p: AgentProfile) => void;
}) {
  return <CloudProviderForm {...props} />;
}

export function CodexProviderForm({ profile, catalog, onChange }: { profile: AgentProfile; catalog: ProviderCatalog<CodexProviderDto>; onChange: (p: AgentProfile) => void }) {
  const gateway = useProfileGateway();
  const allowCustom = (catalog.providers ?? []).some((p) => p.customSupported);
  return (
    <ProviderProfileForm
      engine="Codex"
      profile={profile}
      catalog={catalog}
      binding={profile.codexProvider}
      allowCustom={allowCustom}
      save={(input) =>
        gateway.saveCodexProviderProfile({
          profile,
          providerId: input.providerId,
          model: input.model,
          apiKey: input.apiKey,
          custom: input.custom && { baseUrl: input.custom.baseUrl, ...(input.custom.displayName ? { displayName: input.custom.displayName } : {}) },
        })
      }
      onChange={onChange}
    />
  );
}

export function ClaudeProviderForm({ profile, catalog, onChange }: { profile: AgentProfile; catalog: ProviderCatalog; onChange: (p: AgentProfile) => void }) {
  const gateway = useProfileGateway();
  return (
    <ProviderProfileForm
      engine="Claude"
      profile={profile}
      catalog={catalog}
      binding={profile.claudeProvider}
      allowCustom={false}
      save={(input) => gateway.saveClaudeProviderProfile({ profile, providerId: input.providerId, model: input.model, apiKey: input.apiKey })}
      onChange={onChange}
    />
  );
}
