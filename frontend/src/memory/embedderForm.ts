// The embedder form: strategy options, defaults per option, validation and the
// profile a save sends.
import type { EmbedderEnginesDto, EmbedderProfileDto } from "../gateways/records";

export type StrategyKey = "none" | "localOnnx" | "localServer" | "api" | "custom";
type Strategy = EmbedderProfileDto["strategy"];

export interface StrategyOption {
  key: StrategyKey;
  strategy: Strategy;
  label: string;
  available(engines: EmbedderEnginesDto | null): boolean;
}

export const STRATEGY_OPTIONS: readonly StrategyOption[] = [
  { key: "none", strategy: "none", label: "None (naïve recall)", available: () => true },
  { key: "localOnnx", strategy: "localOnnx", label: "Local ONNX", available: (e) => e?.vectorOnnxEnabled ?? false },
  { key: "localServer", strategy: "localServer", label: "Ollama (local server)", available: (e) => e?.vectorHttpEnabled ?? false },
  { key: "api", strategy: "api", label: "API", available: (e) => e?.vectorHttpEnabled ?? false },
  { key: "custom", strategy: "api", label: "Custom", available: (e) => e?.vectorHttpEnabled ?? false },
];

export const optionOf = (key: StrategyKey) => STRATEGY_OPTIONS.find((o) => o.key === key)!;

export const OLLAMA_ENDPOINT = "http://localhost:11434/api/embeddings";
export const OPENAI_ENDPOINT = "https://api.openai.com/v1/embeddings";

export interface EmbedderForm {
  id: string;
  name: string;
  model: string;
  endpoint: string;
  apiKeyEnv: string;
  dimension: string;
  onnxEngineId: string;
}

export const EMPTY_FORM: EmbedderForm = { id: "", name: "", model: "", endpoint: "", apiKeyEnv: "", dimension: "", onnxEngineId: "" };

export const activeProfile = (profiles: EmbedderProfileDto[]) => profiles.find((p) => p.strategy !== "none") ?? null;

export const tierText = (active: EmbedderProfileDto | null) =>
  active ? `Vector — ${active.strategy}${active.model ? ` ${active.model}` : ""}` : "Naïve (None)";

function defaultEngine(engines: EmbedderEnginesDto) {
  return engines.recommendedOnnx.find((e) => e.recommended) ?? engines.recommendedOnnx[0];
}

/** The form an option starts with. */
export function formDefaults(key: StrategyKey, engines: EmbedderEnginesDto, active: EmbedderProfileDto | null): EmbedderForm {
  const option = optionOf(key);
  if (active && active.strategy === option.strategy) {
    const engine =
      key === "localOnnx" ? (engines.recommendedOnnx.find((e) => e.id === active.model) ?? engines.recommendedOnnx[0]) : undefined;
    return {
      id: active.id,
      name: active.name,
      model: active.model ?? "",
      endpoint: active.endpoint ?? "",
      apiKeyEnv: active.apiKeyEnv ?? "",
      dimension: String(active.dimension),
      onnxEngineId: engine?.id ?? "",
    };
  }
  switch (key) {
    case "localOnnx": {
      const engine = defaultEngine(engines);
      return {
        ...EMPTY_FORM,
        id: "onnx-local",
        name: engine?.displayName ?? "Local ONNX",
        model: engine?.id ?? "",
        dimension: engine ? String(engine.dimension) : "",
        onnxEngineId: engine?.id ?? "",
      };
    }
    case "localServer":
      return { ...EMPTY_FORM, id: "ollama", name: "Ollama", endpoint: OLLAMA_ENDPOINT, model: "nomic-embed-text", dimension: "768" };
    case "api":
      return {
        ...EMPTY_FORM,
        id: "api",
        name: "API embedder",
        endpoint: OPENAI_ENDPOINT,
        apiKeyEnv: "OPENAI_API_KEY",
        model: "text-embedding-3-small",
        dimension: "1536",
      };
    case "custom":
      return { ...EMPTY_FORM, id: "custom", name: "Custom embedder" };
    case "none":
      return { ...EMPTY_FORM };
  }
}

export function chooseEngine(form: EmbedderForm, engines: EmbedderEnginesDto | null, engineId: string): EmbedderForm {
  const engine = engines?.recommendedOnnx.find((e) => e.id === engineId);
  return { ...form, onnxEngineId: engineId, model: engine?.id ?? engineId, dimension: engine ? String(engine.dimension) : form.dimension };
}

/** The first failing check's message, or null when the form can be saved. */
export function validate(key: StrategyKey, form: EmbedderForm): string | null {
  const strategy = optionOf(key).strategy;
  if (strategy === "none") return null;
  if (!form.id.trim()) return "Id is required.";
  if (!form.name.trim()) return "Name is required.";
  const dimension = Number.parseInt(form.dimension, 10);
  if (!Number.isFinite(dimension) || dimension <= 0) return "Dimension must be a positive number.";
  if ((strategy === "localServer" || strategy === "api") && !form.endpoint.trim()) return "Endpoint is required.";
  return null;
}

export function profileToSave(key: StrategyKey, form: EmbedderForm): EmbedderProfileDto {
  const strategy = optionOf(key).strategy;
  const profile: EmbedderProfileDto = {
    id: form.id.trim(),
    name: form.name.trim(),
    strategy,
    dimension: Number.parseInt(form.dimension, 10),
  };
  const model = form.model.trim();
  const endpoint = form.endpoint.trim();
  const apiKeyEnv = form.apiKeyEnv.trim();
  if (model) profile.model = model;
  if ((strategy === "localServer" || strategy === "api") && endpoint) profile.endpoint = endpoint;
  if (strategy === "api" && apiKeyEnv) profile.apiKeyEnv = apiKeyEnv;
  return profile;
}
