import { useState, type ReactNode } from "react";
import type { AgentProfile, ModelServerConfigDto } from "../gateways/records";
import { ModelServerSelect } from "../modelservers/ModelServerSelect";
import { ClaudeProviderForm, CodexProviderForm, OpenCodeCloudForm } from "../providers/ProviderForms";
import { UNLOADED_CATALOG, type ProviderCatalogs } from "../providers/useProviderCatalog";
import { Button, IconButton } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { CHAT_DEFAULTS, OPENCODE_DEFAULTS, OPENCODE_PLACEHOLDER_KEY, validateProfile, type ProfileMessages } from "./validateProfile";

export interface ProfileEntry {
  profile: AgentProfile;
  selected: boolean;
  available: boolean | null;
}

type Chat = NonNullable<AgentProfile["chatHttp"]>;
type OpenCode = NonNullable<AgentProfile["opencode"]>;

export function ProfileCard({
  entry,
  servers,
  catalogs = NO_CATALOGS,
  onToggle,
  onChange,
  onRemove,
  onDuplicate,
}: {
  entry: ProfileEntry;
  servers: ModelServerConfigDto[];
  catalogs?: ProviderCatalogs;
  onToggle: () => void;
  onChange: (profile: AgentProfile) => void;
  onRemove: () => void;
  onDuplicate?: () => void;
}) {
  const p = entry.profile;
  const name = p.name;
  const messages = validateProfile(p);
  const openCode = p.structuredAdapter === "openCode";
  const set = (change: Partial<AgentProfile>) => onChange({ ...p, ...change });
  // The box keeps the text as typed (a trailing blank included) while it reads as the stored list.
  const [argsText, setArgsText] = useState(() => (p.args ?? []).join(" "));
  const stored = p.args ?? [];
  const typed = splitArgs(argsText);
  const shownArgs = typed.length === stored.length && typed.every((a, i) => a === stored[i]) ? argsText : stored.join(" ");
  return (
    <section aria-label={`profile ${name}`} className="rounded-md border border-border p-3">
      <div className="flex items-center gap-2">
        <input type="checkbox" aria-label={`use ${name}`} checked={entry.selected} onChange={onToggle} />
        <strong className="text-sm">{name}</strong>
        <span
          aria-label={`${name} availability`}
          className={cx("text-xs", entry.available === null ? "text-faint" : entry.available ? "text-success" : "text-danger")}
        >
          {entry.available === null ? "—" : entry.available ? "✓ installed" : "✗ not found"}
        </span>
        <span className="flex-1" />
        {openCode && onDuplicate && (
          <Button size="sm" aria-label={`duplicate ${name}`} onClick={onDuplicate}>
            Duplicate
          </Button>
        )}
        <IconButton size="sm" aria-label={`remove ${name}`} onClick={onRemove}>
          ×
        </IconButton>
      </div>
      <div className="mt-2 flex flex-col gap-2">
        {openCode && (
          <LabeledInput label="Name" aria={`${name} name`} value={p.name} error={messages.name} onChange={(v) => set({ name: v })} />
        )}
        <LabeledInput label="Command" aria={`${name} command`} value={p.command ?? ""} error={messages.command} onChange={(v) => set({ command: v })} />
        <LabeledInput
          label="Arguments"
          aria={`${name} args`}
          value={shownArgs}
          onChange={(v) => {
            setArgsText(v);
            set({ args: splitArgs(v) });
          }}
        />
        {p.structuredAdapter === "openAiCompatible" && <ChatHttpForm profile={p} messages={messages} onChange={onChange} />}
        {openCode && <OpenCodeProfileForm profile={p} messages={messages} servers={servers} catalogs={catalogs} onChange={onChange} />}
        {p.structuredAdapter === "codex" && (entry.selected || p.codexProvider) && <CodexProviderForm profile={p} catalog={catalogs.codex} onChange={onChange} />}
        {p.structuredAdapter === "claude" && (entry.selected || p.claudeProvider) && <ClaudeProviderForm profile={p} catalog={catalogs.claude} onChange={onChange} />}
      </div>
    </section>
  );
}

function LabeledInput({
  label,
  aria,
  value,
  placeholder,
  error,
  type = "text",
  after,
  onChange,
}: {
  label: string;
  aria: string;
  value: string;
  placeholder?: string;
  error?: string;
  type?: string;
  after?: ReactNode;
  onChange: (value: string) => void;
}) {
  return (
    <label className="flex flex-col gap-1 text-xs text-muted">
      {label}
      <span className="flex gap-1">
        <input
          type={type}
          aria-label={aria}
          value={value}
          placeholder={placeholder}
          aria-invalid={error ? true : undefined}
          onChange={(e) => onChange(e.target.value)}
          className={cx("h-8 w-full rounded border bg-raised px-2 text-sm text-content", error ? "border-danger" : "border-border")}
        />
        {after}
      </span>
      {error && (
        <span role="alert" className="text-danger">
          {error}
        </span>
      )}
    </label>
  );
}

const splitArgs = (text: string) => text.split(/\s+/).filter(Boolean);

const numberText = (n: number | undefined | null) => (n === undefined || n === null || Number.isNaN(n) ? "" : String(n));
const readNumber = (text: string): number | undefined => {
  if (text.trim() === "") return undefined;
  const n = Number(text);
  return Number.isFinite(n) ? n : Number.NaN;
};

function ChatHttpForm({ profile, messages, onChange }: { profile: AgentProfile; messages: ProfileMessages; onChange: (p: AgentProfile) => void }) {
  // The defaults stand in for a record not stored yet; a stored record's cleared field stays cleared.
  const shown: Chat = profile.chatHttp ?? CHAT_DEFAULTS;
  const name = profile.name;
  const edit = (change: Partial<Chat>) => {
    const next: Record<string, unknown> = { ...shown, ...change };
    for (const key of Object.keys(change)) if (next[key] === undefined) delete next[key];
    onChange({ ...profile, chatHttp: next as Chat });
  };
  return (
    <fieldset className="flex flex-col gap-2 rounded border border-border p-2">
      <legend className="px-1 text-xs">Local / LAN model (OpenAI-compatible)</legend>
      <LabeledInput label="Endpoint" aria={`${name} endpoint`} placeholder="http://localhost:11434/v1" value={shown.endpoint} error={messages.endpoint} onChange={(v) => edit({ endpoint: v })} />
      <LabeledInput label="Model" aria={`${name} model`} placeholder="qwen2.5-coder" value={shown.model} error={messages.model} onChange={(v) => edit({ model: v })} />
      <LabeledInput
        label="API key — environment variable name (never the key itself)"
        aria={`${name} api key env`}
        placeholder="e.g. OPENAI_API_KEY (variable name, not the secret)"
        value={shown.apiKeyEnv ?? ""}
        error={messages.apiKeyEnv}
        onChange={(v) => edit({ apiKeyEnv: v.trim() === "" ? undefined : v.trim() })}
      />
      <div className="grid grid-cols-3 gap-2">
        <LabeledInput label="Request timeout (ms)" aria={`${name} request timeout`} value={numberText(shown.requestTimeoutMs)} error={messages.requestTimeoutMs} onChange={(v) => edit({ requestTimeoutMs: readNumber(v) })} />
        <LabeledInput label="Connect timeout (ms)" aria={`${name} connect timeout`} value={numberText(shown.connectTimeoutMs)} error={messages.connectTimeoutMs} onChange={(v) => edit({ connectTimeoutMs: readNumber(v) })} />
        <LabeledInput label="Max tool iterations" aria={`${name} max tool iterations`} value={numberText(shown.maxToolIterations)} error={messages.maxToolIterations} onChange={(v) => edit({ maxToolIterations: readNumber(v) })} />
      </div>
    </fieldset>
  );
}

const NO_CATALOGS: ProviderCatalogs = { openCode: UNLOADED_CATALOG, codex: UNLOADED_CATALOG as ProviderCatalogs["codex"], claude: UNLOADED_CATALOG };

function OpenCodeProfileForm({
  profile,
  messages,
  servers,
  catalogs,
  onChange,
}: {
  profile: AgentProfile;
  messages: ProfileMessages;
  servers: ModelServerConfigDto[];
  catalogs: ProviderCatalogs;
  onChange: (p: AgentProfile) => void;
}) {
  const [mode, setMode] = useState<"local" | "cloud">(profile.opencodeProvider ? "cloud" : "local");
  return (
    <div className="flex flex-col gap-2">
      <div role="radiogroup" aria-label="mode du profil OpenCode" className="flex gap-1">
        {(
          [
            ["local", "Local (llama.cpp)"],
            ["cloud", "Provider cloud"],
          ] as const
        ).map(([value, label]) => (
          <button
            key={value}
            type="button"
            role="radio"
            aria-checked={mode === value}
            onClick={() => setMode(value)}
            className={cx("h-7 rounded px-2 text-xs", mode === value ? "bg-raised font-semibold" : "text-muted")}
          >
            {label}
          </button>
        ))}
      </div>
      {mode === "local" ? (
        <OpenCodeLocalForm profile={profile} messages={messages} servers={servers} onChange={onChange} />
      ) : (
        <OpenCodeCloudForm profile={profile} catalog={catalogs.openCode} onChange={onChange} />
      )}
    </div>
  );
}

function OpenCodeLocalForm({
  profile,
  messages,
  servers,
  onChange,
}: {
  profile: AgentProfile;
  messages: ProfileMessages;
  servers: ModelServerConfigDto[];
  onChange: (p: AgentProfile) => void;
}) {
  const [showKey, setShowKey] = useState(false);
  const stored = profile.opencode ?? null;
  const shown: OpenCode = stored ?? OPENCODE_DEFAULTS;
  const name = profile.name;
  const edit = (change: Partial<OpenCode>) => {
    const next: Record<string, unknown> = { ...shown, ...change };
    for (const key of Object.keys(change)) if (next[key] === undefined) delete next[key];
    onChange({ ...profile, opencode: next as OpenCode });
  };
  return (
    <fieldset className="flex flex-col gap-2 rounded border border-border p-2">
      <legend className="px-1 text-xs">Local model (OpenCode + llama.cpp)</legend>
      <LabeledInput label="Base URL" aria={`${name} base url`} placeholder="http://localhost:8080/v1" value={shown.baseURL ?? ""} error={messages.baseURL} onChange={(v) => edit({ baseURL: v })} />
      <LabeledInput label="Model" aria={`${name} model`} placeholder="qwen3-coder-30b" value={shown.model ?? ""} error={messages.model} onChange={(v) => edit({ model: v })} />
      <LabeledInput
        label="API key (optional — a local llama.cpp needs none)"
        aria={`${name} api key`}
        placeholder={`e.g. ${OPENCODE_PLACEHOLDER_KEY}`}
        type={showKey ? "text" : "password"}
        value={shown.apiKey ?? ""}
        onChange={(v) => edit({ apiKey: v === "" ? undefined : v })}
        after={
          <Button size="sm" variant="ghost" aria-label={`${showKey ? "hide" : "show"} ${name} api key`} aria-pressed={showKey} onClick={() => setShowKey((s) => !s)}>
            {showKey ? "Hide" : "Show"}
          </Button>
        }
      />
      <label className="flex items-center gap-2 text-xs">
        <input type="checkbox" aria-label={`${name} reasoning`} checked={stored?.reasoning === undefined || stored?.reasoning === null ? true : Boolean(stored.reasoning)} onChange={(e) => edit({ reasoning: e.target.checked })} />
        Reasoning
      </label>
      <label className="flex items-center gap-2 text-xs">
        <input type="checkbox" aria-label={`${name} attachment`} checked={Boolean(stored?.attachment)} onChange={(e) => edit({ attachment: e.target.checked })} />
        Attachments
      </label>
      <label className="flex flex-col gap-1 text-xs text-muted">
        Local model server (bind to a managed llama.cpp server, or none)
        <ModelServerSelect servers={servers} value={stored?.localModelServerId ?? null} ariaLabel={`${name} local model server`} onChange={(id) => edit({ localModelServerId: id ?? undefined })} />
      </label>
    </fieldset>
  );
}
