import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import { gatewayError } from "../gateways/errors";
import type { ModelServerConfigDto, PreviewModelServerCommandDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { ModelServerSelect } from "./ModelServerSelect";
import { ModelServersPanel } from "./ModelServersPanel";
import { blankServer, guessServedName, isAbsolutePath, isHubReference, managedFlagWarning, validateServer, type SourceKind } from "./modelServerRules";
import { useModelServers } from "./useModelServers";

const flush = async (n = 4) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

const server = (change: Partial<ModelServerConfigDto> = {}): ModelServerConfigDto => ({
  ...blankServer(),
  id: "srv-1",
  name: "Qwen",
  servedModelName: "qwen3",
  modelSource: { type: "huggingFace", repo: "unsloth/Qwen3.5-9B-GGUF:Q4_K_M" },
  ...change,
});

describe("model server rules", () => {
  it.each<[string, Partial<ModelServerConfigDto>, Record<string, string>]>([
    ["a hub reference with name and served name", {}, {}],
    [
      "a blank new copy",
      { name: " ", servedModelName: "", modelSource: undefined },
      { name: "Name is required.", servedModelName: "Le nom du modèle est requis." },
    ],
    ["an ftp base URL", { baseURL: "ftp://h" }, { baseURL: "Base URL must start with http:// or https://." }],
    ["an empty base URL", { baseURL: "  " }, { baseURL: "Base URL must start with http:// or https://." }],
    ["port 0", { port: 0 }, { port: "Port must be an integer between 1 and 65535." }],
    ["port 65536", { port: 65536 }, { port: "Port must be an integer between 1 and 65535." }],
    ["an unparsable port", { port: Number.NaN }, { port: "Port must be an integer between 1 and 65535." }],
    ["a host with a blank", { host: "127.0.0.1 x" }, { host: "L'adresse d'écoute est requise et ne doit pas contenir d'espace." }],
    ["an empty host", { host: "" }, { host: "L'adresse d'écoute est requise et ne doit pas contenir d'espace." }],
    ["a relative gguf path", { modelSource: { type: "localPath", path: "models/q.gguf" } }, { modelSource: "Le chemin du fichier doit être absolu." }],
    ["a blank gguf path", { modelSource: { type: "localPath", path: "  " } }, { modelSource: "Le chemin du fichier .gguf est requis." }],
    ["a drive-letter path", { modelSource: { type: "localPath", path: "C:\\models\\q.gguf" } }, {}],
    [
      "a bad hub reference",
      { modelSource: { type: "huggingFace", repo: "a/b/c" } },
      { modelSource: "Format attendu : auteur/modèle ou auteur/modèle:quant (ex. unsloth/Qwen3.5-9B-GGUF:Q4_K_M)." },
    ],
    ["a blank hub reference", { modelSource: { type: "huggingFace", repo: " " } }, { modelSource: "Le modèle Hugging Face est requis." }],
    ["auto-start without a source", { modelSource: undefined, autoStart: true }, { modelSource: "Le démarrage automatique nécessite une source de modèle." }],
  ])("%s", (_name, change, messages) => {
    expect(validateServer(server(change))).toEqual(messages);
  });

  it.each<[string, boolean]>([
    ["unsloth/Qwen3.5-9B-GGUF:Q4_K_M", true],
    ["owner/name", true],
    ["  owner/name  ", true],
    ["owner/name:", false],
    ["a/b/c", false],
    ["owner", false],
    ["/name", false],
    ["owner/name:q:r", false],
    ["owner/na me", false],
    ["https://huggingface.co/owner/name", false],
    ["http://h/o/n", false],
  ])("hub reference %j → %s", (ref, valid) => {
    expect(isHubReference(ref)).toBe(valid);
  });

  it.each<[string, boolean]>([
    ["/home/me/q.gguf", true],
    ["\\\\share\\q.gguf", true],
    ["C:\\m\\q.gguf", true],
    ["d:/m/q.gguf", true],
    ["models/q.gguf", false],
    ["C:q.gguf", false],
  ])("path %j absolute → %s", (path, absolute) => {
    expect(isAbsolutePath(path)).toBe(absolute);
  });

  it.each<[SourceKind, string, string]>([
    ["huggingFace", "unsloth/Qwen3.5-9B-GGUF:Q4_K_M", "Qwen3.5-9B-GGUF"],
    ["huggingFace", "owner/name", "name"],
    ["localPath", "/home/me/models/qwen.GGUF", "qwen"],
    ["localPath", "C:\\models\\mistral-7b.gguf", "mistral-7b"],
    ["localPath", "/m/model.bin", "model.bin"],
    ["localPath", "  ", ""],
  ])("%s source %j → served name %j", (kind, source, guess) => {
    expect(guessServedName(kind, source)).toBe(guess);
  });

  it.each<[string[], string | null]>([
    [["--flash-attn", "--parallel", "2"], null],
    [["--port=9000"], "--port : cette option est déjà pilotée par un champ ci-dessus."],
    [["-c", "4096", "--jinja", "-c", "--host=0.0.0.0"], "-c, --jinja, --host : cette option est déjà pilotée par un champ ci-dessus."],
    [["--ctx-size-draft"], null],
  ])("extra arguments %j → %j", (args, warning) => {
    expect(managedFlagWarning(args)).toBe(warning);
  });
});

function Settings() {
  const vm = useModelServers();
  return (
    <>
      <ModelServersPanel vm={vm} />
      <ModelServerSelect servers={vm.servers} value={null} onChange={() => {}} />
    </>
  );
}

function mount() {
  const fake = createFakeGateways();
  render(
    <DIProvider gateways={fake.gateways}>
      <Settings />
    </DIProvider>,
  );
  return fake;
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const commandLine = () => screen.queryByLabelText("preview command line")?.textContent ?? null;

describe("ModelServersPanel", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("adds a server from a hub reference: served name guessed, command previewed after the typing, saved and offered in the select at once", async () => {
    const { backend } = mount();
    await flush();
    expect(screen.getByText(/No local server declared yet/).textContent).toBe(
      "No local server declared yet. Add one to auto-manage a llama-server, or keep using an external endpoint.",
    );
    fireEvent.click(screen.getByLabelText("add model server"));
    expect(screen.getByText("New server")).toBeTruthy();
    type("hugging face model", "unsloth/Qwen3.5-9B-GGUF:Q4_K_M");
    expect((screen.getByLabelText("server served model name") as HTMLInputElement).value).toBe("Qwen3.5-9B-GGUF");
    await act(async () => vi.advanceTimersByTime(100));
    type("server port", "8081");
    await act(async () => vi.advanceTimersByTime(249));
    expect(backend.callsOf("modelServer.previewModelServerCommand")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    await flush();
    expect(backend.callsOf("modelServer.previewModelServerCommand")).toHaveLength(1);
    expect(commandLine()).toBe("llama-server -hf unsloth/Qwen3.5-9B-GGUF:Q4_K_M --host 127.0.0.1 --port 8081");
    // Name and served name do not shape the command: no new preview.
    type("server name", "Qwen");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(backend.callsOf("modelServer.previewModelServerCommand")).toHaveLength(1);
    expect(screen.getByText("Qwen", { selector: "legend" })).toBeTruthy();
    fireEvent.click(screen.getByLabelText("save model server"));
    await flush();
    expect(screen.queryByLabelText("model server editor")).toBeNull();
    expect(backend.modelServers.map((s) => [s.name, s.servedModelName, s.modelSource])).toEqual([
      ["Qwen", "Qwen3.5-9B-GGUF", { type: "huggingFace", repo: "unsloth/Qwen3.5-9B-GGUF:Q4_K_M" }],
    ]);
    expect(screen.getByText("http://localhost:8080/v1 · Qwen3.5-9B-GGUF")).toBeTruthy();
    const select = screen.getByLabelText("local model server");
    expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual(["None (external endpoint)", "Qwen — Qwen3.5-9B-GGUF"]);
  });

  it("shows a field's message only once that field was typed in, and every message when a save is tried", async () => {
    const { backend } = mount();
    await flush();
    fireEvent.click(screen.getByLabelText("add model server"));
    const alerts = () => screen.queryAllByRole("alert").map((a) => a.textContent);
    const saveButton = () => screen.getByLabelText("save model server") as HTMLButtonElement;
    expect(alerts()).toEqual([]);
    expect(saveButton().disabled).toBe(false);
    type("server name", "Q");
    type("server name", " ");
    expect(alerts()).toEqual(["Name is required."]);
    expect(saveButton().disabled).toBe(true);
    type("server name", "Qwen");
    expect(alerts()).toEqual([]);
    fireEvent.click(saveButton());
    await flush();
    expect(alerts()).toEqual(["Le nom du modèle est requis."]);
    expect(saveButton().disabled).toBe(true);
    expect(backend.callsOf("modelServer.saveModelServer")).toEqual([]);
    type("server served model name", "qwen");
    fireEvent.click(saveButton());
    await flush();
    expect(backend.modelServers.map((s) => s.name)).toEqual(["Qwen"]);
  });

  it("the served name follows a reference typed key by key, and a name the user typed is kept", async () => {
    mount();
    await flush();
    fireEvent.click(screen.getByLabelText("add model server"));
    const served = () => (screen.getByLabelText("server served model name") as HTMLInputElement).value;
    let text = "";
    for (const ch of "unsloth/Qwen3.5-9B-GGUF:Q4_K_M") {
      text += ch;
      type("hugging face model", text);
    }
    expect(served()).toBe("Qwen3.5-9B-GGUF");
    type("server served model name", "qwen-local");
    type("hugging face model", "unsloth/Other-GGUF");
    expect(served()).toBe("qwen-local");
  });

  it("previews once after keys typed 30 ms apart into the extra arguments, warns on a managed flag and still saves it", async () => {
    const { backend } = mount();
    backend.modelServers = [server()];
    await act(async () => {});
    fireEvent.click(screen.getByLabelText("add model server"));
    fireEvent.click(screen.getByLabelText("edit Qwen"));
    await act(async () => vi.advanceTimersByTime(250));
    await flush();
    const before = backend.callsOf("modelServer.previewModelServerCommand").length;
    let text = "";
    for (const ch of "--flash-attn --port=9000 --parallel 2") {
      text += ch;
      type("extra arguments", text);
      await act(async () => vi.advanceTimersByTime(30));
    }
    expect((screen.getByLabelText("extra arguments") as HTMLInputElement).value).toBe(text);
    expect(backend.callsOf("modelServer.previewModelServerCommand").length).toBe(before);
    await act(async () => vi.advanceTimersByTime(250));
    await flush();
    expect(backend.callsOf("modelServer.previewModelServerCommand").length).toBe(before + 1);
    expect(screen.getByRole("status", { name: "" }).textContent).toBe("--port : cette option est déjà pilotée par un champ ci-dessus.");
    fireEvent.click(screen.getByLabelText("save model server"));
    await flush();
    expect(backend.modelServers[0]!.args.slice(0, 2)).toEqual(["--flash-attn", "--port=9000"]);
  });

  it("drops a preview answer overtaken by a newer change, and clears the preview at once when the source goes", async () => {
    const { backend } = mount();
    await flush();
    fireEvent.click(screen.getByLabelText("add model server"));
    const first = backend.hold<PreviewModelServerCommandDto>("modelServer.previewModelServerCommand");
    const second = backend.hold<PreviewModelServerCommandDto>("modelServer.previewModelServerCommand");
    type("hugging face model", "a/b");
    await act(async () => vi.advanceTimersByTime(250));
    type("server port", "9000");
    await act(async () => vi.advanceTimersByTime(250));
    await act(async () => second.resolve({ display: "new" }));
    await act(async () => first.resolve({ display: "old" }));
    expect(commandLine()).toBe("new");
    type("hugging face model", "");
    expect(commandLine()).toBeNull();
    expect(screen.getByText("Renseigne une source de modèle pour voir la commande.")).toBeTruthy();
  });

  it("keeps the working copy and shows the native refusal when a save is refused", async () => {
    const { backend } = mount();
    await flush();
    fireEvent.click(screen.getByLabelText("add model server"));
    type("server name", "Qwen");
    type("hugging face model", "a/b");
    backend.fail("modelServer.saveModelServer", gatewayError("INVALID", "model server port must be between 1 and 65535"));
    fireEvent.click(screen.getByLabelText("save model server"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("model server port must be between 1 and 65535");
    expect((screen.getByLabelText("server name") as HTMLInputElement).value).toBe("Qwen");
    expect(backend.modelServers).toEqual([]);
  });

  it.each<[string, boolean, string]>([
    ["a server a profile uses", true, "Ce serveur est encore utilisé par un profil : détache-le d'abord (choisis « aucun » ou un autre serveur) avant de le supprimer."],
    ["an unbound server", false, ""],
  ])("deletes %s, or keeps it listed with the in-use message", async (_name, bound, message) => {
    const { backend } = mount();
    backend.modelServers = [server()];
    if (bound) backend.profiles = [{ id: "p", name: "OpenCode", opencode: { localModelServerId: "srv-1" } }];
    await act(async () => {});
    fireEvent.click(screen.getByLabelText("add model server"));
    fireEvent.click(screen.getByLabelText("cancel model server"));
    fireEvent.click(screen.getByLabelText("delete Qwen"));
    await flush();
    expect(screen.queryByRole("alert")?.textContent ?? "").toBe(message);
    expect(screen.queryByLabelText("edit Qwen") !== null).toBe(bound);
  });

  it("blocks saving when the source of an auto-started copy is cleared", async () => {
    const { backend } = mount();
    backend.modelServers = [server({ autoStart: true })];
    await flush();
    fireEvent.click(screen.getByLabelText("edit Qwen"));
    expect(screen.getByText("Commande générée")).toBeTruthy();
    type("hugging face model", " ");
    expect(screen.getByRole("alert").textContent).toBe("Le démarrage automatique nécessite une source de modèle.");
    expect((screen.getByLabelText("save model server") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByLabelText("server auto start") as HTMLInputElement).disabled).toBe(true);
  });
});

describe("ModelServerSelect", () => {
  it("keeps a removed server selectable under its id", () => {
    render(<ModelServerSelect servers={[]} value="srv-gone" onChange={() => {}} />);
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["None (external endpoint)", "srv-gone (unknown / removed)"]);
  });
});
