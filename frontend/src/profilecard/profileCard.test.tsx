import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import type { AgentProfile } from "../gateways/records";
import { ProfileCard, type ProfileEntry } from "./ProfileCard";
import { validateProfile } from "./validateProfile";

const base: AgentProfile = { id: "p", name: "Local", command: "kavo-chat", args: [] };
const chat = (c: Record<string, unknown>): AgentProfile => ({
  ...base,
  structuredAdapter: "openAiCompatible",
  chatHttp: { endpoint: "http://h/v1", model: "m", ...c } as AgentProfile["chatHttp"],
});

describe("profile validation", () => {
  it.each<[string, AgentProfile, Record<string, string>]>([
    ["a valid profile", base, {}],
    ["blank name and command", { ...base, name: " ", command: "" }, { name: "Name is required.", command: "Command is required." }],
    ["absolute convention file", { ...base, contextInjection: { strategy: "conventionFile", target: "/etc/x" } }, { target: "Target must be a relative file name (no .. or absolute)." }],
    ["drive letter", { ...base, contextInjection: { strategy: "conventionFile", target: "C:x.md" } }, { target: "Target must be a relative file name (no .. or absolute)." }],
    ["dot-dot segment", { ...base, contextInjection: { strategy: "conventionFile", target: "a\\..\\b" } }, { target: "Target must be a relative file name (no .. or absolute)." }],
    ["dots inside a name", { ...base, contextInjection: { strategy: "conventionFile", target: "docs/a..b.md" } }, {}],
    ["blank flag", { ...base, contextInjection: { strategy: "flag", flag: "  " } }, { flag: "Flag is required." }],
    ["bad env var", { ...base, contextInjection: { strategy: "env", var: "1X" } }, { var: "Must be a valid env var identifier." }],
    ["chat settings missing", { ...base, structuredAdapter: "openAiCompatible" }, { endpoint: "Endpoint must start with http:// or https://.", model: "Model is required." }],
    ["key variable with a leading digit", chat({ apiKeyEnv: "9KEY" }), { apiKeyEnv: "Must be a valid env var name (not the key itself)." }],
    ["timeout 0", chat({ requestTimeoutMs: 0 }), { requestTimeoutMs: "Must be a positive integer (ms)." }],
    ["timeout 1.5", chat({ connectTimeoutMs: 1.5 }), { connectTimeoutMs: "Must be a positive integer (ms)." }],
    ["timeout 2^32", chat({ requestTimeoutMs: 4294967296 }), { requestTimeoutMs: "Must be a positive integer (ms)." }],
    ["timeout not a number", chat({ requestTimeoutMs: Number.NaN }), { requestTimeoutMs: "Must be a positive integer (ms)." }],
    ["iterations above 65535", chat({ maxToolIterations: 65536 }), { maxToolIterations: "Must be a positive integer." }],
    ["largest values", chat({ requestTimeoutMs: 4294967295, maxToolIterations: 65535 }), {}],
    ["ftp endpoint", chat({ endpoint: "ftp://h" }), { endpoint: "Endpoint must start with http:// or https://." }],
    ["OpenCode without settings", { ...base, structuredAdapter: "openCode" }, { baseURL: "Base URL must start with http:// or https://.", model: "Model is required." }],
    ["OpenCode bound to a cloud provider", { ...base, structuredAdapter: "openCode", opencodeProvider: { providerId: "x", model: "y" } }, {}],
  ])("%s", (_name, profile, messages) => {
    expect(validateProfile(profile)).toEqual(messages);
  });
});

function Card({ initial, selected = false, onChange }: { initial: AgentProfile; selected?: boolean; onChange?: (p: AgentProfile) => void }) {
  const [entry, setEntry] = useState<ProfileEntry>({ profile: initial, selected, available: null });
  return (
    <ProfileCard
      entry={entry}
      servers={[{ id: "srv", name: "Qwen", servedModelName: "qwen3" } as never]}
      onToggle={() => setEntry((e) => ({ ...e, selected: !e.selected }))}
      onChange={(p) => {
        onChange?.(p);
        setEntry((e) => ({ ...e, profile: p }));
      }}
      onRemove={() => {}}
      onDuplicate={() => {}}
    />
  );
}

describe("ProfileCard", () => {
  it("shows chat defaults with their messages; the first edit stores them and the messages go", () => {
    const change = vi.fn();
    render(<Card initial={{ ...base, structuredAdapter: "openAiCompatible" }} onChange={change} />);
    expect((screen.getByLabelText("Local endpoint") as HTMLInputElement).value).toBe("http://localhost:11434/v1");
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["Endpoint must start with http:// or https://.", "Model is required."]);
    fireEvent.change(screen.getByLabelText("Local request timeout"), { target: { value: "" } });
    expect(change.mock.calls[0]![0].chatHttp).toEqual({ endpoint: "http://localhost:11434/v1", model: "qwen2.5-coder", connectTimeoutMs: 5000, maxToolIterations: 16 });
    expect(screen.queryAllByRole("alert")).toEqual([]);
    fireEvent.change(screen.getByLabelText("Local connect timeout"), { target: { value: "1.5" } });
    expect(screen.getByRole("alert").textContent).toBe("Must be a positive integer (ms).");
    fireEvent.change(screen.getByLabelText("Local args"), { target: { value: "  --a   b\t--c " } });
    expect(change.mock.lastCall![0].args).toEqual(["--a", "b", "--c"]);
  });

  it("keeps the arguments as typed, a blank before the next word included", () => {
    const change = vi.fn();
    render(<Card initial={{ ...base, args: ["--serve"] }} onChange={change} />);
    const args = screen.getByLabelText("Local args") as HTMLInputElement;
    expect(args.value).toBe("--serve");
    fireEvent.change(args, { target: { value: "--port " } });
    expect([args.value, change.mock.lastCall![0].args]).toEqual(["--port ", ["--port"]]);
    fireEvent.change(args, { target: { value: "--port 8080" } });
    expect([args.value, change.mock.lastCall![0].args]).toEqual(["--port 8080", ["--port", "8080"]]);
  });

  it.each([
    ["a stored chat record's request timeout", { structuredAdapter: "openAiCompatible", chatHttp: { endpoint: "http://h/v1", model: "m", requestTimeoutMs: 9000 } }, "Local request timeout", "Local model", "chatHttp", "requestTimeoutMs"],
    ["the OpenCode key", { structuredAdapter: "openCode", opencode: { baseURL: "http://h/v1", model: "m", apiKey: "s3cret" } }, "Local api key", "Local model", "opencode", "apiKey"],
    ["the OpenCode default key, before anything is stored", { structuredAdapter: "openCode" }, "Local api key", "Local model", "opencode", "apiKey"],
  ] as const)("%s, once cleared, stays cleared when another field is edited", (_what, profile, cleared, other, record, field) => {
    const change = vi.fn();
    render(<Card initial={{ ...base, ...(profile as object) }} onChange={change} />);
    fireEvent.change(screen.getByLabelText(cleared), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText(other), { target: { value: "m2" } });
    expect(change.mock.lastCall![0][record]).not.toHaveProperty(field);
    expect(change.mock.lastCall![0][record].model).toBe("m2");
    expect((screen.getByLabelText(cleared) as HTMLInputElement).value).toBe("");
  });

  it("masks the OpenCode key until shown, and binds a local model server", () => {
    const change = vi.fn();
    render(
      <Card
        initial={{ ...base, structuredAdapter: "openCode", opencode: { baseURL: "http://h/v1", model: "m", apiKey: "s3cret", localModelServerId: "gone" } }}
        onChange={change}
      />,
    );
    const key = screen.getByLabelText("Local api key") as HTMLInputElement;
    expect([key.type, key.value]).toEqual(["password", "s3cret"]);
    fireEvent.click(screen.getByRole("button", { name: "show Local api key" }));
    expect(key.type).toBe("text");
    fireEvent.click(screen.getByRole("button", { name: "hide Local api key" }));
    expect(key.type).toBe("password");
    const select = screen.getByLabelText("Local local model server") as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual(["None (external endpoint)", "Qwen — qwen3", "gone (unknown / removed)"]);
    fireEvent.change(select, { target: { value: "srv" } });
    expect(change.mock.lastCall![0].opencode.localModelServerId).toBe("srv");
    fireEvent.change(select, { target: { value: "" } });
    expect(change.mock.lastCall![0].opencode).not.toHaveProperty("localModelServerId");
  });

  it("opens an OpenCode profile bound to a cloud provider on the cloud mode, without local messages", () => {
    render(<Card initial={{ ...base, structuredAdapter: "openCode", opencodeProvider: { providerId: "x", model: "y" } }} />);
    expect(screen.getByRole("radio", { name: "Provider cloud" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.queryAllByRole("alert")).toEqual([]);
    fireEvent.click(screen.getByRole("radio", { name: "Local (llama.cpp)" }));
    expect(screen.getByText("Local model (OpenCode + llama.cpp)")).toBeTruthy();
  });

  it("shows the Codex provider form once ticked", () => {
    render(<Card initial={{ ...base, name: "Codex", structuredAdapter: "codex" }} />);
    expect(screen.queryByText("Provider cloud (Codex)")).toBeNull();
    fireEvent.click(screen.getByLabelText("use Codex"));
    expect(screen.getByText("Provider cloud (Codex)")).toBeTruthy();
  });
});
