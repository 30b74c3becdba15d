import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import type { AgentProfile, ProfileAvailabilityDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { AiProfilesPanel } from "./AiProfilesPanel";
import { FirstRunWizard } from "./FirstRunWizard";

const flush = async (n = 4) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};
const references: AgentProfile[] = [
  { id: "claude", name: "Claude Code", command: "claude", structuredAdapter: "claude" },
  { id: "codex", name: "OpenAI Codex CLI", command: "codex", structuredAdapter: "codex" },
  { id: "opencode-llamacpp", name: "OpenCode", command: "opencode", structuredAdapter: "openCode", opencode: { baseURL: "http://l/v1", model: "q" } },
];

function wizard(options: { forceOpen?: boolean; installed?: string[] } = {}) {
  const fake = createFakeGateways();
  fake.backend.referenceProfiles = references;
  for (const id of options.installed ?? []) fake.backend.installed.add(id);
  const done = vi.fn();
  render(
    <DIProvider gateways={fake.gateways}>
      <FirstRunWizard onComplete={done} forceOpen={options.forceOpen} />
    </DIProvider>,
  );
  const ticks = () => references.map((r) => (screen.queryByLabelText(`use ${r.name}`) as HTMLInputElement | null)?.checked);
  const found = (name: string) => screen.getByLabelText(`${name} availability`).textContent;
  return { ...fake, done, ticks, found };
}

afterEach(() => vi.useRealTimers());

describe("FirstRunWizard", () => {
  it("ticks the installed programs after the load's detection, and saves the ticked profiles", async () => {
    const { backend, done, ticks, found } = wizard({ installed: ["claude"] });
    await flush();
    expect(ticks()).toEqual([true, false, false]);
    expect([found("Claude Code"), found("OpenAI Codex CLI")]).toEqual(["✓ installed", "✗ not found"]);
    fireEvent.click(screen.getByRole("button", { name: "duplicate OpenCode" }));
    await flush();
    expect(screen.getByLabelText("use OpenCode (copy)")).toHaveProperty("checked", true);
    fireEvent.click(screen.getByRole("button", { name: "Save and continue" }));
    await flush();
    expect((backend.callsOf("profile.configureProfiles")[0]![0] as AgentProfile[]).map((p) => [p.name, p.opencode ?? null])).toEqual([
      ["Claude Code", null],
      ["OpenCode (copy)", { baseURL: "http://l/v1", model: "q" }],
    ]);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["unticked", "use OpenCode (copy)"],
    ["removed", "remove OpenCode (copy)"],
  ])("deletes at the save an OpenCode clone the user %s, which the native side had stored", async (_how, control) => {
    const { backend, gateways } = wizard({ installed: ["claude"] });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "duplicate OpenCode" }));
    await flush();
    expect((await gateways.profile.listProfiles()).map((p) => p.name)).toEqual(["OpenCode (copy)"]);
    fireEvent.click(screen.getByLabelText(control));
    fireEvent.click(screen.getByRole("button", { name: "Save and continue" }));
    await flush();
    expect((await gateways.profile.listProfiles()).map((p) => p.name)).toEqual(["Claude Code"]);
    expect(backend.callsOf("profile.deleteProfile")).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps the wizard and its message when saving fails, and completes after a later success", async () => {
    const { backend, done } = wizard();
    await flush();
    backend.fail("profile.configureProfiles", { code: "STORE", message: "profiles not writable" });
    fireEvent.click(screen.getByRole("button", { name: "Save and continue" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("profiles not writable");
    expect(done).not.toHaveBeenCalled();
    expect(backend.firstRun).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Save and continue" }));
    await flush();
    expect(backend.callsOf("profile.configureProfiles")[1]).toEqual([[]]);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("applies only the newest detection, and hides its indicator after 3 s while still waiting", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { backend, ticks, found } = wizard();
    await flush();
    const older = backend.hold<ProfileAvailabilityDto[]>("profile.detectProfiles");
    const newer = backend.hold<ProfileAvailabilityDto[]>("profile.detectProfiles");
    fireEvent.click(screen.getByRole("button", { name: "Detect installed CLIs" }));
    fireEvent.click(screen.getByRole("button", { name: "Detect installed CLIs" }));
    expect(screen.getByText("Detecting…")).toBeTruthy();
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.queryByText("Detecting…")).toBeNull();
    newer.resolve([{ profile: references[1]!, available: true }]);
    await flush();
    older.resolve(references.map((profile) => ({ profile, available: true })));
    await flush();
    expect(found("OpenAI Codex CLI")).toBe("✓ installed");
    expect(found("Claude Code")).toBe("✗ not found");
    // a manual detection does not preselect
    expect(ticks()).toEqual([false, false, false]);
  });

  it("in edit mode offers configured profiles first, ticked, and references only once", async () => {
    const fake = createFakeGateways();
    fake.backend.referenceProfiles = references;
    fake.backend.firstRun = false;
    fake.backend.profiles = [{ ...references[1]!, name: "My Codex" }, { id: "custom", name: "Custom", command: "x" }];
    render(
      <DIProvider gateways={fake.gateways}>
        <FirstRunWizard forceOpen />
      </DIProvider>,
    );
    await flush();
    const cards = screen.getAllByRole("checkbox", { name: /^use / }) as HTMLInputElement[];
    expect(cards.map((c) => [c.getAttribute("aria-label"), c.checked])).toEqual([
      ["use My Codex", true],
      ["use Custom", true],
      ["use Claude Code", false],
      ["use OpenCode", false],
    ]);
  });

  it("shows nothing when the first run is over and it is not forced open", async () => {
    const fake = createFakeGateways();
    fake.backend.firstRun = false;
    const { container } = render(
      <DIProvider gateways={fake.gateways}>
        <FirstRunWizard />
      </DIProvider>,
    );
    await flush();
    expect(container.textContent).toBe("");
  });
});

describe("AiProfilesPanel", () => {
  it("lists, deletes without confirmation, and reconfigures through the wizard", async () => {
    const fake = createFakeGateways();
    fake.backend.firstRun = false;
    fake.backend.profiles = [{ id: "a", name: "Alpha", command: "alpha --x" }];
    render(
      <DIProvider gateways={fake.gateways}>
        <AiProfilesPanel />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByText("alpha --x")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "supprimer Alpha" }));
    await flush();
    expect(screen.getByText("Aucun profil configuré.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Configurer les profils" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Save and continue" }));
    await flush();
    expect(screen.getByText("Profils IA")).toBeTruthy();
  });
});

describe("FirstRunWizard model servers", () => {
  it("offers a server saved in its panel in every OpenCode card's select at once", async () => {
    const fake = createFakeGateways();
    fake.backend.referenceProfiles = references;
    render(
      <DIProvider gateways={fake.gateways}>
        <FirstRunWizard forceOpen />
      </DIProvider>,
    );
    await flush();
    fireEvent.click(screen.getByLabelText("add model server"));
    fireEvent.change(screen.getByLabelText("server name"), { target: { value: "Local Qwen" } });
    fireEvent.change(screen.getByLabelText("hugging face model"), { target: { value: "unsloth/Qwen3-GGUF:Q4" } });
    fireEvent.click(screen.getByLabelText("save model server"));
    await flush();
    const select = screen.getByLabelText("OpenCode local model server");
    expect([...(select as HTMLSelectElement).options].map((o) => o.textContent)).toEqual(["None (external endpoint)", "Local Qwen — Qwen3-GGUF"]);
    expect(fake.backend.callsOf("modelServer.listModelServers")).toHaveLength(1);
  });
});
