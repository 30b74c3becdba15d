import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { DIProvider } from "../gateways/DIProvider";
import { gatewayError } from "../gateways/errors";
import type { AgentProfile, CodexProviderDto, ProviderDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { ClaudeProviderForm, CodexProviderForm, OpenCodeCloudForm, ProviderProfileForm } from "./ProviderForms";
import { offeredProviders, providerFieldErrors, saveInput, type ProviderFields } from "./providerForm";
import { useProviderCatalogs } from "./useProviderCatalog";

const flush = async (n = 4) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

const catalogue: CodexProviderDto[] = [
  { providerId: "openai", displayName: "OpenAI", models: ["gpt-5", "gpt-5-mini"], customSupported: false },
  { providerId: "mistral", displayName: "Mistral AI", models: ["codestral"], customSupported: false },
  { providerId: "groq", displayName: "Groq", models: ["llama-4"], customSupported: false },
];

describe("provider form rules", () => {
  it.each<[string, string, string[]]>([
    ["", "", ["openai", "mistral", "groq"]],
    ["  MIS ", "", ["mistral"]],
    ["oq", "", ["groq"]],
    ["zzz", "openai", ["openai"]],
    ["mistral", "groq", ["mistral", "groq"]],
  ])("search %j with %j chosen → %j", (search, chosen, ids) => {
    expect(offeredProviders(catalogue, chosen, search).map((p) => p.providerId)).toEqual(ids);
  });

  const fields = (change: Partial<ProviderFields>): ProviderFields => ({
    mode: "catalog",
    providerId: " openai ",
    model: " gpt-5 ",
    npm: "@ai-sdk/openai-compatible",
    baseUrl: "",
    displayName: "  ",
    apiKey: " sk key ",
    ...change,
  });

  it.each<[string, Partial<ProviderFields>, boolean, Record<string, string>]>([
    ["a catalogue choice", {}, true, {}],
    [
      "nothing chosen, no key",
      { providerId: " ", model: "", apiKey: "" },
      false,
      { provider: "Le provider est obligatoire.", model: "Le modèle est obligatoire.", apiKey: "La clé API est obligatoire." },
    ],
    ["custom OpenCode without npm nor URL", { mode: "custom", npm: " ", baseUrl: "" }, true, { npm: "Le paquet npm est obligatoire.", baseUrl: "L'URL de base est obligatoire." }],
    ["custom Codex without URL", { mode: "custom", npm: "" }, false, { baseUrl: "L'URL de base est obligatoire." }],
    ["a key of blanks", { apiKey: "   " }, false, {}],
  ])("%s", (_name, change, withNpm, errors) => {
    expect(providerFieldErrors(fields(change), withNpm)).toEqual(errors);
  });

  it.each<[string, Partial<ProviderFields>, boolean, ReturnType<typeof saveInput>]>([
    ["catalogue mode", {}, true, { providerId: "openai", model: "gpt-5", apiKey: " sk key ", custom: null }],
    [
      "custom OpenCode",
      { mode: "custom", baseUrl: " https://h/v1 ", displayName: " Mine " },
      true,
      { providerId: "openai", model: "gpt-5", apiKey: " sk key ", custom: { npm: "@ai-sdk/openai-compatible", baseUrl: "https://h/v1", displayName: "Mine" } },
    ],
    ["custom Codex, empty label left out", { mode: "custom", baseUrl: "https://h/v1" }, false, { providerId: "openai", model: "gpt-5", apiKey: " sk key ", custom: { baseUrl: "https://h/v1" } }],
  ])("request of %s", (_name, change, withNpm, request) => {
    expect(saveInput(fields(change), withNpm)).toEqual(request);
  });
});

type Engine = "opencode" | "codex" | "claude";

function Host({ engine, initial, onChange }: { engine: Engine; initial: AgentProfile; onChange: (p: AgentProfile) => void }) {
  const catalogs = useProviderCatalogs();
  const [profile, setProfile] = useState(initial);
  const change = (p: AgentProfile) => {
    onChange(p);
    setProfile(p);
  };
  if (engine === "opencode") return <OpenCodeCloudForm profile={profile} catalog={catalogs.openCode} onChange={change} />;
  if (engine === "codex") return <CodexProviderForm profile={profile} catalog={catalogs.codex} onChange={change} />;
  return <ClaudeProviderForm profile={profile} catalog={catalogs.claude} onChange={change} />;
}

function mount(engine: Engine, initial: AgentProfile, providers: ProviderDto[] | CodexProviderDto[] = catalogue) {
  const fake = createFakeGateways();
  const s = fake.backend.settings;
  s.openCodeProviders = providers;
  s.codexProviders = providers as CodexProviderDto[];
  s.claudeProviders = providers;
  const changed = vi.fn();
  render(
    <DIProvider gateways={fake.gateways}>
      <Host engine={engine} initial={initial} onChange={changed} />
    </DIProvider>,
  );
  return { ...fake, changed };
}

const key = () => screen.getByLabelText("Codex api key") as HTMLInputElement;
const options = (label: string) => within(screen.getByLabelText(label)).getAllByRole("option").map((o) => o.textContent);
const codex: AgentProfile = { id: "codex", name: "Codex", command: "codex", structuredAdapter: "codex" };

describe("cloud provider forms", () => {
  it("binds a Codex profile: the key typed masked, shown, masked, sent once as typed; the box empties; no answer carries it", async () => {
    const { backend, changed } = mount("codex", codex);
    await flush();
    fireEvent.change(screen.getByLabelText("Codex provider"), { target: { value: "mistral" } });
    fireEvent.change(screen.getByLabelText("Codex model"), { target: { value: "codestral" } });
    const save = screen.getByRole("button", { name: "Enregistrer Codex" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    expect(key().type).toBe("password");
    fireEvent.change(key(), { target: { value: " sk-secret " } });
    fireEvent.click(screen.getByLabelText("afficher/masquer la clé API"));
    expect([key().type, screen.getByLabelText("afficher/masquer la clé API").textContent]).toEqual(["text", "🙈"]);
    fireEvent.click(screen.getByLabelText("afficher/masquer la clé API"));
    expect([key().type, screen.getByLabelText("afficher/masquer la clé API").textContent]).toEqual(["password", "👁"]);
    fireEvent.click(save);
    await flush();
    expect(backend.callsOf("profile.saveCodexProviderProfile")).toEqual([[{ profile: codex, providerId: "mistral", model: "codestral", apiKey: " sk-secret ", custom: null }]]);
    expect([...backend.settings.secrets.values()]).toEqual([" sk-secret "]);
    expect(key().value).toBe("");
    const saved = changed.mock.lastCall![0] as AgentProfile;
    expect(saved.codexProvider).toEqual({ providerId: "mistral", model: "codestral", apiKeyRef: "secret-1", custom: null });
    expect(JSON.stringify([saved, backend.profiles])).not.toContain("sk-secret");
    expect(key().placeholder).toBe("Ressaisissez la clé API pour confirmer l'enregistrement");
    expect(screen.getByText("Le profil conserve sa référence de secret existante ; la clé n'est jamais réaffichée côté UI.")).toBeTruthy();
  });

  it("opens a bound profile on its provider and model with an empty key, and keeps the chosen provider through any search", async () => {
    mount("codex", { ...codex, codexProvider: { providerId: "groq", model: "llama-4", apiKeyRef: "secret-9" } });
    await flush();
    expect([(screen.getByLabelText("Codex provider") as HTMLSelectElement).value, (screen.getByLabelText("Codex model") as HTMLSelectElement).value]).toEqual(["groq", "llama-4"]);
    expect([key().value, key().placeholder]).toEqual(["", "Ressaisissez la clé API pour confirmer l'enregistrement"]);
    expect((screen.getByRole("button", { name: "Enregistrer Codex" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Codex provider search"), { target: { value: "nothing" } });
    expect(options("Codex provider")).toEqual(["Choisir un provider…", "Groq"]);
    fireEvent.change(screen.getByLabelText("Codex provider"), { target: { value: "groq" } });
    fireEvent.change(screen.getByLabelText("Codex provider search"), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText("Codex provider"), { target: { value: "openai" } });
    expect((screen.getByLabelText("Codex model") as HTMLSelectElement).value).toBe("");
    expect(options("Codex model")).toEqual(["Choisir un modèle…", "gpt-5", "gpt-5-mini"]);
  });

  it.each<[Engine, string, CodexProviderDto[], boolean]>([
    ["claude", "Claude", catalogue.map((p) => ({ ...p, customSupported: true })), false],
    ["codex", "Codex", catalogue, false],
    ["codex", "Codex", [...catalogue, { providerId: "x", displayName: "X", models: [], customSupported: true }], true],
    ["opencode", "OpenCode", catalogue, true],
  ])("the %s form with its catalogue offers a custom provider: %s", async (engine, name, providers, offered) => {
    mount(engine, { id: engine, name, structuredAdapter: engine === "opencode" ? "openCode" : engine }, providers);
    await flush();
    expect(options(`${name} provider`).includes("Autre / personnalisé…")).toBe(offered);
  });

  it("refuses a custom OpenCode save without its npm package and sends nothing; a refused save keeps the key", async () => {
    const opencode: AgentProfile = {
      id: "oc",
      name: "OpenCode",
      structuredAdapter: "openCode",
      opencodeProvider: { providerId: "mine", model: "m1", apiKeyRef: "secret-3", custom: { baseUrl: "https://h/v1", npm: "@x/y" } },
    };
    const { backend } = mount("opencode", opencode);
    await flush();
    expect(screen.getByText("Provider personnalisé")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("@ai-sdk/openai-compatible"), { target: { value: " " } });
    fireEvent.change(screen.getByLabelText("OpenCode api key"), { target: { value: "k" } });
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Le paquet npm est obligatoire.");
    expect(backend.callsOf("profile.saveOpenCodeProviderProfile")).toEqual([]);
    fireEvent.change(screen.getByPlaceholderText("@ai-sdk/openai-compatible"), { target: { value: "@x/y" } });
    backend.fail("profile.saveOpenCodeProviderProfile", gatewayError("INVALID", "baseUrl must be https"));
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("baseUrl must be https");
    expect((screen.getByLabelText("OpenCode api key") as HTMLInputElement).value).toBe("k");
    expect(backend.settings.secrets.size).toBe(0);
  });

  it("shows a catalogue failure with a retry that loads it", async () => {
    const fake = createFakeGateways();
    fake.backend.fail("profile.listClaudeProviders", gatewayError("TRANSPORT_ERROR", "down"));
    fake.backend.settings.claudeProviders = catalogue;
    render(
      <DIProvider gateways={fake.gateways}>
        <Host engine="claude" initial={{ id: "c", name: "Claude", structuredAdapter: "claude" }} onChange={() => {}} />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Impossible de charger la liste des providers cloud.");
    expect((screen.getByLabelText("Claude provider") as HTMLSelectElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Réessayer" }));
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(options("Claude provider")).toEqual(["Choisir un provider…", "OpenAI", "Mistral AI", "Groq"]);
  });
});

describe("save button", () => {
  const loaded = { providers: catalogue, loading: false, error: null, reload() {} };
  const custom = { providerId: "mine", model: "m", custom: { baseUrl: "https://h/v1" } };
  it.each<[string, typeof loaded | { providers: null; loading: boolean; error: string | null; reload(): void }, typeof custom | null, string, boolean]>([
    ["catalogue loaded, key typed", loaded, null, "k", false],
    ["catalogue loaded, no key", loaded, null, "", true],
    ["a key of one blank counts as typed", loaded, null, " ", false],
    ["catalogue loading", { providers: null, loading: true, error: null, reload() {} }, null, "k", true],
    ["catalogue failed", { providers: null, loading: false, error: "down", reload() {} }, null, "k", true],
    ["catalogue failed, custom binding", { providers: null, loading: false, error: "down", reload() {} }, custom, "k", false],
  ])("%s → disabled %s", (_name, catalog, binding, typed, disabled) => {
    render(
      <ProviderProfileForm
        engine="Codex"
        profile={codex}
        catalog={catalog}
        binding={binding}
        allowCustom
        save={() => Promise.reject(new Error("not sent"))}
        onChange={() => {}}
      />,
    );
    fireEvent.change(key(), { target: { value: typed } });
    expect((screen.getByRole("button", { name: "Enregistrer Codex" }) as HTMLButtonElement).disabled).toBe(disabled);
  });
});
