import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import type { EmbedderEnginesDto, EmbedderProfileDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { EmbedderPanel } from "./EmbedderPanel";
import { formDefaults, OPENAI_ENDPOINT, profileToSave, validate, type EmbedderForm, type StrategyKey } from "./embedderForm";
import { MemoryColumn } from "./MemoryPanel";

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});

function column() {
  const fake = createFakeGateways();
  const notes = fake.backend.knowledge.notesOf("p");
  notes.set("stack", { name: "stack", description: "What we build with", type: "project", content: "See [[style]] and [[gone]]." });
  notes.set("style", { name: "style", description: "House style", type: "feedback", content: "Short names." });
  render(
    <DIProvider gateways={fake.gateways}>
      <MemoryColumn projectId="p" />
    </DIProvider>,
  );
  return fake;
}

const editor = () => within(screen.getByRole("dialog", { name: "memory editor" }));
const saveNote = () => editor().getByRole("button", { name: "Save note" }) as HTMLButtonElement;
const titles = () => screen.getAllByRole("button", { name: /^edit memory / }).map((b) => b.getAttribute("aria-label"));

describe("MemoryPanel", () => {
  it("creates a note (name, description and content needed) and lists it from the index", async () => {
    const { backend } = column();
    await flush();
    expect(screen.getByTestId("memory-tier").textContent).toBe("Tier: Naïve (None)");
    fireEvent.click(screen.getByRole("button", { name: "create memory" }));
    expect((editor().getByLabelText("memory type") as HTMLSelectElement).value).toBe("project");
    fireEvent.change(editor().getByLabelText("memory description"), { target: { value: "Release steps" } });
    fireEvent.change(editor().getByLabelText("memory content"), { target: { value: "Tag, build, ship." } });
    expect(saveNote().disabled).toBe(true);
    expect(editor().getByLabelText("memory name").getAttribute("placeholder")).toBe("my-note");
    expect(editor().getByLabelText("memory name").getAttribute("aria-describedby")).toBe("me-name-hint");
    fireEvent.change(editor().getByLabelText("memory name"), { target: { value: "release" } });
    fireEvent.click(saveNote());
    await flush();
    expect(backend.callsOf("memory.createMemory")).toEqual([
      [{ projectId: "p", name: "release", description: "Release steps", type: "project", content: "Tag, build, ship." }],
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(titles()).toEqual(["edit memory stack", "edit memory style", "edit memory release"]);
  });

  it("shows each note's own type as its row's badge", async () => {
    const { backend } = column();
    await flush();
    const badges = () => screen.getAllByRole("listitem").map((row) => within(row).getByText(/^(user|feedback|project|reference)$/).textContent);
    expect(badges()).toEqual(["project", "feedback"]);
    backend.knowledge.notesOf("p").set("me", { name: "me", description: "Who I am", type: "user", content: "x" });
    act(() => backend.emitDomainEvent({ type: "memorySaved", slug: "me" }));
    await flush();
    expect(badges()).toEqual(["project", "feedback", "user"]);
  });

  it("edits a note with its resolved links, keeping the note's type, and reloads on an agent's memorySaved", async () => {
    const { backend } = column();
    await flush();
    const held = backend.hold("memory.getMemory");
    fireEvent.click(screen.getByRole("button", { name: "edit memory stack" }));
    expect((editor().getByLabelText("memory type") as HTMLSelectElement).disabled).toBe(true);
    expect((editor().getByLabelText("memory type") as HTMLSelectElement).value).toBe("project");
    held.resolve(structuredClone(backend.knowledge.notesOf("p").get("stack")));
    await flush();
    expect(editor().getByRole("heading").textContent).toBe("Edit note — stack");
    expect((editor().getByLabelText("memory type") as HTMLSelectElement).value).toBe("project");
    expect((editor().getByLabelText("memory content") as HTMLTextAreaElement).value).toBe("See [[style]] and [[gone]].");
    expect(editor().getByText("style")).toBeTruthy();
    fireEvent.change(editor().getByLabelText("memory description"), { target: { value: "  Tools  " } });
    fireEvent.click(saveNote());
    await flush();
    expect(backend.callsOf("memory.updateMemory")).toEqual([["p", "stack", "Tools", "project", "See [[style]] and [[gone]]."]]);
    expect(backend.knowledge.notesOf("p").get("stack")!.type).toBe("project");
    fireEvent.click(screen.getByRole("button", { name: "edit memory style" }));
    await flush();
    expect(editor().getByText("No resolved links.")).toBeTruthy();
    expect((editor().getByLabelText("memory type") as HTMLSelectElement).value).toBe("feedback");
    fireEvent.click(editor().getByRole("button", { name: "close memory editor" }));

    backend.knowledge.notesOf("p").set("agent-note", { name: "agent-note", description: "x", type: "feedback", content: "y" });
    const reads = backend.callsOf("memory.readIndex").length;
    act(() => backend.emitDomainEvent({ type: "memorySaved", slug: "agent-note" }));
    await flush();
    expect(backend.callsOf("memory.readIndex").length).toBe(reads + 1);
    expect(titles()).toContain("edit memory agent-note");
  });

  it("starts the editor from the loaded note, whose type an agent changed since the index was read", async () => {
    const { backend } = column();
    await flush();
    const held = backend.hold("memory.getMemory");
    fireEvent.click(screen.getByRole("button", { name: "edit memory style" }));
    expect((editor().getByLabelText("memory type") as HTMLSelectElement).value).toBe("feedback");
    held.resolve({ ...structuredClone(backend.knowledge.notesOf("p").get("style")!), type: "user" });
    await flush();
    expect((editor().getByLabelText("memory type") as HTMLSelectElement).value).toBe("user");
    fireEvent.change(editor().getByLabelText("memory description"), { target: { value: "Style" } });
    fireEvent.click(saveNote());
    await flush();
    expect(backend.callsOf("memory.updateMemory")).toEqual([["p", "style", "Style", "user", "Short names."]]);
  });

  it("shows a note that failed to load in the editor and never saves over it", async () => {
    const { backend } = column();
    await flush();
    backend.fail("memory.getMemory", { code: "IO", message: "note unreadable" });
    fireEvent.click(screen.getByRole("button", { name: "edit memory stack" }));
    await flush();
    expect(editor().getByRole("alert").textContent).toBe("The note could not be loaded: note unreadable");
    const content = editor().getByLabelText("memory content") as HTMLTextAreaElement;
    expect(content.disabled).toBe(true);
    expect(saveNote().disabled).toBe(true);
    expect(backend.knowledge.notesOf("p").get("stack")!.content).toBe("See [[style]] and [[gone]].");
  });

  it("keeps the editor and its text when the store refuses a name that is no slug, and says why once", async () => {
    const { backend } = column();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "create memory" }));
    fireEvent.change(editor().getByLabelText("memory name"), { target: { value: "My note" } });
    fireEvent.change(editor().getByLabelText("memory description"), { target: { value: "d" } });
    fireEvent.change(editor().getByLabelText("memory content"), { target: { value: "long text" } });
    fireEvent.click(saveNote());
    await flush();
    const said = screen.getAllByRole("alert").map((a) => a.textContent).filter((t) => t?.includes("My note"));
    expect(said).toEqual(["invalid input: `My note` is not a valid kebab-case slug"]);
    expect((editor().getByLabelText("memory content") as HTMLTextAreaElement).value).toBe("long text");
    expect((editor().getByLabelText("memory name") as HTMLInputElement).value).toBe("My note");
    expect(backend.knowledge.notesOf("p").size).toBe(2);
  });
});

const engines = (over: Partial<EmbedderEnginesDto> = {}): EmbedderEnginesDto => ({
  recommendedOnnx: [
    { id: "bge-small", displayName: "BGE small", recommended: false, dimension: 384, approxSizeMb: 130 },
    { id: "minilm", displayName: "MiniLM", recommended: true, dimension: 384, approxSizeMb: 90 },
  ],
  ollamaDetected: false,
  onnxCachedModels: [],
  vectorHttpEnabled: true,
  vectorOnnxEnabled: true,
  ...over,
});

describe("embedder form", () => {
  const apiProfile: EmbedderProfileDto = { id: "work", name: "Work API", strategy: "api", dimension: 3072, model: "big", endpoint: "https://e/v1", apiKeyEnv: "WORK_KEY" };
  const cases: [string, StrategyKey, EmbedderProfileDto | null, Partial<EmbedderForm>][] = [
    ["ONNX: the recommended engine", "localOnnx", null, { id: "onnx-local", name: "MiniLM", model: "minilm", dimension: "384", onnxEngineId: "minilm" }],
    ["Ollama", "localServer", null, { id: "ollama", name: "Ollama", endpoint: "http://localhost:11434/api/embeddings", model: "nomic-embed-text", dimension: "768" }],
    ["API", "api", null, { id: "api", name: "API embedder", endpoint: OPENAI_ENDPOINT, apiKeyEnv: "OPENAI_API_KEY", model: "text-embedding-3-small", dimension: "1536" }],
    ["custom", "custom", null, { id: "custom", name: "Custom embedder", endpoint: "", model: "", dimension: "" }],
    ["API shows the active api profile", "api", apiProfile, { id: "work", name: "Work API", model: "big", endpoint: "https://e/v1", apiKeyEnv: "WORK_KEY", dimension: "3072" }],
    ["custom shows it too", "custom", apiProfile, { id: "work", apiKeyEnv: "WORK_KEY" }],
    ["ONNX ignores an api profile", "localOnnx", apiProfile, { id: "onnx-local" }],
  ];
  it.each(cases)("%s", (_name, key, active, expected) => {
    expect(formDefaults(key, engines(), active)).toMatchObject(expected);
  });

  const form = (over: Partial<EmbedderForm>): EmbedderForm => ({ ...formDefaults("api", engines(), null), ...over });
  const messages: [StrategyKey, Partial<EmbedderForm>, string | null][] = [
    ["api", {}, null],
    ["api", { dimension: "0" }, "Dimension must be a positive number."],
    ["api", { dimension: "-3" }, "Dimension must be a positive number."],
    ["api", { dimension: "abc" }, "Dimension must be a positive number."],
    ["api", { dimension: "12abc" }, null],
    ["api", { id: " ", dimension: "0" }, "Id is required."],
    ["api", { name: "" }, "Name is required."],
    ["api", { endpoint: "  " }, "Endpoint is required."],
    ["custom", { endpoint: "" }, "Endpoint is required."],
    ["localOnnx", { endpoint: "" }, null],
    ["none", { id: "" }, null],
  ];
  it.each(messages)("%s %o → %s", (key, over, message) => {
    expect(validate(key, form(over))).toBe(message);
  });

  it("sends only what the strategy uses", () => {
    const f = form({ id: " a ", name: " A ", dimension: "12abc", model: " m ", endpoint: " https://x ", apiKeyEnv: " K " });
    expect(profileToSave("api", f)).toEqual({ id: "a", name: "A", strategy: "api", dimension: 12, model: "m", endpoint: "https://x", apiKeyEnv: "K" });
    expect(profileToSave("custom", f).strategy).toBe("api");
    expect(profileToSave("localServer", f)).toEqual({ id: "a", name: "A", strategy: "localServer", dimension: 12, model: "m", endpoint: "https://x" });
    expect(profileToSave("localOnnx", { ...f, model: "" })).toEqual({ id: "a", name: "A", strategy: "localOnnx", dimension: 12 });
  });
});

describe("EmbedderPanel", () => {
  function embedder(profiles: EmbedderProfileDto[], e = engines()) {
    const fake = createFakeGateways();
    fake.backend.embedders.profiles = profiles;
    fake.backend.embedders.engines = e;
    render(
      <DIProvider gateways={fake.gateways}>
        <EmbedderPanel />
      </DIProvider>,
    );
    return fake;
  }

  it("on a build without vector back-ends offers only None, yet starts on the ONNX form", async () => {
    embedder([], engines({ vectorHttpEnabled: false, vectorOnnxEnabled: false, recommendedOnnx: [] }));
    await flush();
    const radios = screen.getAllByRole("radio") as HTMLInputElement[];
    expect(radios.map((r) => [r.getAttribute("aria-label"), r.disabled])).toEqual([
      ["None (naïve recall)", false],
      ["Local ONNX", true],
      ["Ollama (local server)", true],
      ["API", true],
      ["Custom", true],
    ]);
    expect(screen.getByTestId("embedder-strategy-localOnnx").textContent).toBe("Local ONNXRecommendednot available in this build");
    expect(radios[1]!.checked).toBe(true);
    expect(screen.getByLabelText("onnx model")).toBeTruthy();
    fireEvent.click(radios[0]!);
    expect(screen.queryByLabelText("dimension")).toBeNull();
    expect(screen.queryByRole("button", { name: "save embedder" })).toBeNull();
  });

  it("saves the API profile and shows it as current", async () => {
    const { backend } = embedder([]);
    await flush();
    expect(screen.getByLabelText("onnx model").textContent).toBe("BGE small (dim 384, ~130 MB)MiniLM — recommended (dim 384, ~90 MB)");
    fireEvent.click(screen.getByRole("radio", { name: "API" }));
    fireEvent.change(screen.getByLabelText("profile id"), { target: { value: "" } });
    expect(screen.getByRole("alert").textContent).toBe("Id is required.");
    expect((screen.getByRole("button", { name: "save embedder" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("profile id"), { target: { value: "api" } });
    fireEvent.click(screen.getByRole("button", { name: "save embedder" }));
    await flush();
    expect(backend.callsOf("embedder.saveEmbedderProfile")).toEqual([
      [{ id: "api", name: "API embedder", strategy: "api", dimension: 1536, model: "text-embedding-3-small", endpoint: OPENAI_ENDPOINT, apiKeyEnv: "OPENAI_API_KEY" }],
    ]);
    expect(screen.getByTestId("embedder-active").textContent).toBe("Current: Vector — api text-embedding-3-small");
  });

  it("goes back to None after deleting every profile", async () => {
    const { backend } = embedder([
      { id: "a", name: "A", strategy: "localServer", dimension: 768, model: "nomic-embed-text" },
      { id: "b", name: "B", strategy: "api", dimension: 1536 },
    ]);
    await flush();
    expect(screen.getByTestId("embedder-active").textContent).toBe("Current: Vector — localServer nomic-embed-text");
    fireEvent.click(screen.getByRole("button", { name: "back to none" }));
    await flush(10);
    expect(backend.callsOf("embedder.deleteEmbedderProfile")).toEqual([["a"], ["b"]]);
    expect(screen.getByTestId("embedder-active").textContent).toBe("Current: Naïve (None)");
    expect((screen.getByRole("radio", { name: "None (naïve recall)" }) as HTMLInputElement).checked).toBe(true);
  });

  it("keeps the strategy and the first failure when a deletion fails", async () => {
    const { backend } = embedder([
      { id: "a", name: "A", strategy: "localServer", dimension: 768 },
      { id: "b", name: "B", strategy: "api", dimension: 1536 },
    ]);
    await flush();
    backend.fail("embedder.deleteEmbedderProfile", { code: "IO", message: "profile a is in use" });
    fireEvent.click(screen.getByRole("button", { name: "back to none" }));
    await flush(10);
    expect(backend.callsOf("embedder.deleteEmbedderProfile")).toEqual([["a"], ["b"]]);
    expect(screen.getByRole("alert").textContent).toBe("profile a is in use");
    expect(screen.getByTestId("embedder-active").textContent).toBe("Current: Vector — localServer");
    expect((screen.getByRole("radio", { name: "None (naïve recall)" }) as HTMLInputElement).checked).toBe(false);
  });
});
