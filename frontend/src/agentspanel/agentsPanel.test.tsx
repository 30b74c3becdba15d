import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import { createFakeGateways } from "../test-support/fakeGateways";
import { AgentsPanel } from "./AgentsPanel";

const flush = async (n = 4) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

function panel(withProfiles = true) {
  const fake = createFakeGateways();
  const { backend } = fake;
  if (withProfiles)
    backend.profiles = [
      { id: "claude", name: "Claude Code" },
      { id: "codex", name: "Codex" },
    ];
  backend.agents.set("p", [
    { id: "a", name: "Ada", contextPath: ".kavoi/agents/ada.md", profileId: "claude", skills: [] },
    { id: "b", name: "Bob", contextPath: "", profileId: "retired", skills: [] },
  ]);
  backend.templates = [{ id: "t1", name: "Reviewer", contentMd: "", version: 1, defaultProfileId: "codex" }];
  render(
    <DIProvider gateways={fake.gateways}>
      <AgentsPanel projectId="p" projectRoot="/proj" />
    </DIProvider>,
  );
  return fake;
}

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("AgentsPanel", () => {
  it("creates from a template synchronised, the profile part hidden", async () => {
    const { backend } = panel();
    await flush();
    fireEvent.change(screen.getByLabelText("agent name"), { target: { value: "  Rev  " } });
    fireEvent.change(screen.getByLabelText("agent template"), { target: { value: "t1" } });
    expect(screen.queryByLabelText("agent profile")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "create agent" }));
    await flush();
    expect(backend.callsOf("template.createAgentFromTemplate")).toEqual([["p", "t1", { name: "Rev", synchronized: true }]]);
    expect((screen.getByLabelText("agent name") as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("button", { name: "launch Rev" })).toBeTruthy();
  });

  it("without profiles takes a profile's id; one the backend refuses keeps the form and is said once", async () => {
    const { backend } = panel(false);
    await flush();
    expect(screen.getByText(/no profiles configured — you can still enter an id/)).toBeTruthy();
    expect(screen.getByLabelText("agent profile").getAttribute("placeholder")).toBe("profile id");
    fireEvent.change(screen.getByLabelText("agent name"), { target: { value: "Cleo" } });
    fireEvent.click(screen.getByRole("button", { name: "create agent" }));
    await flush();
    expect(backend.callsOf("agent.createAgent")).toEqual([["p", { name: "Cleo", profileId: "", initialContent: null }]]);
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["invalid profile id: "]);
    expect((screen.getByLabelText("agent name") as HTMLInputElement).value).toBe("Cleo");
    expect(backend.agents.get("p")!.map((a) => a.name)).toEqual(["Ada", "Bob"]);

    const profile = "0b5e6c1a-7d2f-4c3e-9a8b-1f2e3d4c5b6a";
    fireEvent.change(screen.getByLabelText("agent profile"), { target: { value: ` ${profile} ` } });
    fireEvent.click(screen.getByRole("button", { name: "create agent" }));
    await flush();
    expect(backend.agents.get("p")!.map((a) => [a.name, a.profileId])).toEqual([["Ada", "claude"], ["Bob", "retired"], ["Cleo", profile]]);
    expect((screen.getByLabelText("agent name") as HTMLInputElement).value).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows an unknown profile id as its name and last option; a cancelled change sends nothing", async () => {
    const { backend } = panel();
    await flush();
    const choice = screen.getByLabelText("profile for Bob") as HTMLSelectElement;
    expect(Array.from(choice.options).map((o) => o.textContent)).toEqual(["Claude Code", "Codex", "retired"]);
    expect(screen.getAllByText("retired").map((e) => e.tagName)).toEqual(["SPAN", "OPTION"]);
    fireEvent.change(screen.getByLabelText("profile for Ada"), { target: { value: "codex" } });
    expect(screen.getByRole("dialog", { name: "Confirm profile change" }).textContent).toContain(
      "Changer le moteur abandonne l'historique de conversation (le contexte et la mémoire sont conservés). Continuer ?",
    );
    fireEvent.click(screen.getByRole("button", { name: "cancel profile change" }));
    expect(backend.callsOf("agent.changeAgentProfile")).toEqual([]);
    expect((screen.getByLabelText("profile for Ada") as HTMLSelectElement).value).toBe("claude");
    fireEvent.change(screen.getByLabelText("profile for Ada"), { target: { value: "codex" } });
    fireEvent.click(screen.getByRole("button", { name: "confirm profile change" }));
    await flush();
    expect(backend.callsOf("agent.changeAgentProfile")).toEqual([["p", "a", "codex", 24, 80]]);
  });

  it("launches one agent in the panel at a time with its own cell id, and stops it through the live-agent command", async () => {
    const { backend } = panel();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "launch Ada" }));
    await flush(6);
    expect((screen.getByRole("button", { name: "launch Bob" }) as HTMLButtonElement).disabled).toBe(true);
    const [launch] = backend.callsOf("agent.launchAgent");
    const nodeId = (launch![2] as { nodeId: string }).nodeId;
    expect(nodeId).toMatch(/^[0-9a-f-]{36}$/);
    fireEvent.click(screen.getByRole("button", { name: "stop Ada" }));
    await flush();
    expect(backend.callsOf("agent.stopLiveAgent")).toEqual([["p", "a"]]);
    expect(backend.callsOf("terminal.closeTerminal")).toEqual([]);
    expect((screen.getByRole("button", { name: "launch Bob" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "launch Ada" }));
    await flush(6);
    expect((backend.callsOf("agent.launchAgent")[1]![2] as { nodeId: string }).nodeId).toBe(nodeId);
  });

  it("shows an agent whose session ended as ended until it is launched again", async () => {
    const { backend } = panel();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "launch Ada" }));
    await flush(6);
    const session = backend.terminal();
    expect(screen.getByText(`running in Kavo · ${session.sessionId}`)).toBeTruthy();

    session.closed = true;
    act(() => backend.emitDomainEvent({ type: "agentExited", agentId: "a", code: 2, sessionId: session.sessionId }));
    await flush(6);
    expect(screen.queryByText(/running in Kavo/)).toBeNull();
    expect(screen.getByLabelText("session ended Ada").textContent).toBe("session terminée (code 2)");
    expect(screen.queryByLabelText("session ended Bob")).toBeNull();

    act(() => backend.emitDomainEvent({ type: "agentLaunched", agentId: "a", sessionId: "next" }));
    await flush(6);
    expect(screen.queryByLabelText("session ended Ada")).toBeNull();
  });

  it("edits the selected agent's context", async () => {
    const { backend } = panel();
    backend.agentContext.set("p/a", "old text");
    await flush();
    fireEvent.click(screen.getByText("Ada"));
    await flush();
    const area = screen.getByLabelText("agent context") as HTMLTextAreaElement;
    expect(area.value).toBe("old text");
    expect(screen.getByText(".kavoi/agents/ada.md")).toBeTruthy();
    fireEvent.change(area, { target: { value: "new text" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await flush();
    expect(backend.agentContext.get("p/a")).toBe("new text");
  });
});
