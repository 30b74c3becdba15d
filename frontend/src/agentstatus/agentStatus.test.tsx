import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { DIProvider } from "../gateways/DIProvider";
import type { DomainEventDto, ModelServerStatus, ResolvedSystemPermissionsDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { formatTimeLeft, LaunchStatusChip, NetworkChip, resumeTimeFrom, SessionLimitChip } from "./chips";
import { downloadProgress, formatBytes, overlayLabel } from "./modelServerStatus";
import { applyLimitEvent, statusFor, useAgents, type SessionLimit } from "./useAgents";

const flush = () => act(async () => {});

describe("model-server status helpers", () => {
  it.each([
    [1_500_000, "1.5 Mo"],
    [999, "999 o"],
    [1000, "1.0 Ko"],
    [0, "0 o"],
    [-5, "0 o"],
    [Number.NaN, "0 o"],
    ["12", "0 o"],
    [2.5e15, "2500.0 To"],
  ])("%s bytes read %s", (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });

  const dl = (extra: object) => ({ state: "downloading", ...extra }) as ModelServerStatus;
  it.each([
    [dl({ percent: 140, downloadedBytes: 1500, totalBytes: 3_000_000, source: "hf" }), { percent: 100, byteLabel: "1.5 Ko / 3.0 Mo", source: "hf" }],
    [dl({ percent: -3, downloadedBytes: 10 }), { percent: 0, byteLabel: "10 o", source: null }],
    [dl({}), { percent: null, byteLabel: null, source: null }],
    [{ state: "starting" } as ModelServerStatus, null],
  ])("progress of %j", (status, progress) => {
    expect(downloadProgress(status)).toEqual(progress);
  });

  it.each([
    ["downloading", "Téléchargement du modèle…"],
    ["starting", "Chargement du serveur…"],
    ["probing", "Chargement du serveur…"],
    ["ready", null],
    ["failed", null],
    ["notConfigured", null],
  ])("overlay label of %s", (state, label) => {
    expect(overlayLabel({ state } as ModelServerStatus)).toBe(label);
  });

  it("finds an agent's status through its profile's local server", () => {
    const profiles = [{ id: "oc", name: "OC", opencode: { localModelServerId: "srv" } }, { id: "plain", name: "P" }];
    const statuses = { srv: { state: "starting" } as ModelServerStatus };
    expect(statusFor({ profileId: "oc" }, profiles, statuses)).toEqual({ state: "starting" });
    expect(statusFor({ profileId: "plain" }, profiles, statuses)).toBeUndefined();
    expect(statusFor({ profileId: "nobody" }, profiles, statuses)).toBeUndefined();
  });
});

describe("session-limit records", () => {
  const run = (events: DomainEventDto[]) => events.reduce(applyLimitEvent, {} as Record<string, SessionLimit>).a;
  it.each<[string, DomainEventDto[], SessionLimit | undefined]>([
    ["limited then scheduled", [{ type: "agentRateLimited", agentId: "a", resetsAtMs: 100 }, { type: "agentResumeScheduled", agentId: "a", fireAtMs: 200 }], { limitedUntil: 100, resumeFireAt: 200, suspected: false }],
    ["then cancelled", [{ type: "agentRateLimited", agentId: "a", resetsAtMs: 100 }, { type: "agentResumeScheduled", agentId: "a", fireAtMs: 200 }, { type: "agentResumeCancelled", agentId: "a" }], { limitedUntil: 100, suspected: false }],
    ["then resumed", [{ type: "agentRateLimited", agentId: "a", resetsAtMs: 100 }, { type: "agentResumed", agentId: "a" }], undefined],
    ["scheduled alone", [{ type: "agentResumeScheduled", agentId: "a", fireAtMs: 200 }], { resumeFireAt: 200, suspected: false }],
    ["cancel without record", [{ type: "agentResumeCancelled", agentId: "a" }], undefined],
    ["suspected without time", [{ type: "agentRateLimitSuspected", agentId: "a" }], { suspected: true }],
    ["suspected keeps the planned resume", [{ type: "agentResumeScheduled", agentId: "a", fireAtMs: 200 }, { type: "agentRateLimitSuspected", agentId: "a", resetsAtMs: 150 }], { limitedUntil: 150, resumeFireAt: 200, suspected: true }],
    ["a new limit clears suspicion, keeps the resume", [{ type: "agentRateLimitSuspected", agentId: "a" }, { type: "agentResumeScheduled", agentId: "a", fireAtMs: 9 }, { type: "agentRateLimited", agentId: "a" }], { resumeFireAt: 9, suspected: false }],
    ["other agents untouched", [{ type: "agentRateLimited", agentId: "b", resetsAtMs: 1 }], undefined],
  ])("%s", (_name, events, record) => {
    expect(run(events)).toEqual(record);
  });
});

describe("time helpers", () => {
  it.each([
    [58_500, "59s"],
    [59_200, "1m 0s"],
    [125_000, "2m 5s"],
    [-4_000, "0s"],
    [0, "0s"],
  ])("%s ms left read %s", (ms, text) => {
    expect(formatTimeLeft(ms)).toBe(text);
  });

  const now = new Date(2025, 4, 10, 12, 30, 15, 500);
  it.each([
    ["7:05", new Date(2025, 4, 11, 7, 5).getTime()],
    [" 13:00 ", new Date(2025, 4, 10, 13, 0).getTime()],
    ["12:30", new Date(2025, 4, 11, 12, 30).getTime()],
    ["23:59", new Date(2025, 4, 10, 23, 59).getTime()],
    ["24:00", null],
    ["7:60", null],
    ["7:5", null],
    ["123:00", null],
    ["", null],
  ])("%j from 12:30:15 schedules %s", (text, at) => {
    expect(resumeTimeFrom(text, now)).toBe(at);
  });
});

describe("SessionLimitChip", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 4, 10, 6, 0, 0));
  });
  afterEach(() => vi.useRealTimers());

  it("shows the limit, its title and a countdown redrawn every second", () => {
    const state = { limitedUntil: new Date(2025, 4, 10, 9, 7).getTime(), resumeFireAt: Date.now() + 61_000, suspected: false };
    render(<SessionLimitChip state={state} onCancelResume={() => {}} onSetResumeAt={() => {}} />);
    const chip = screen.getByLabelText("session limit");
    expect(chip.textContent).toBe("limité jusqu'à 09:07");
    expect(chip.getAttribute("title")).toBe("Limite de session atteinte");
    expect(screen.getByLabelText("resume countdown").textContent).toBe("reprise dans 1m 1s");
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByLabelText("resume countdown").textContent).toBe("reprise dans 59s");
    expect(screen.queryByLabelText("resume time form")).toBeNull();
  });

  it("asks for a time when suspected without one; a valid time is scheduled, an invalid one is not", () => {
    const set = vi.fn();
    render(<SessionLimitChip state={{ suspected: true }} onCancelResume={() => {}} onSetResumeAt={set} />);
    expect(screen.getByLabelText("session limit").textContent).toBe("limité");
    expect(screen.getByLabelText("session limit").getAttribute("title")).toBe("Limite de session détectée sans heure fiable");
    expect(screen.getByText("heure inconnue")).toBeTruthy();
    const field = screen.getByLabelText("resume time") as HTMLInputElement;
    const button = screen.getByRole("button", { name: "schedule resume" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "24:00" } });
    fireEvent.submit(screen.getByLabelText("resume time form"));
    expect(set).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "7:05" } });
    fireEvent.click(button);
    expect(set).toHaveBeenCalledWith(new Date(2025, 4, 10, 7, 5).getTime());
    expect(field.value).toBe("");
    // Already past today: the next 05:30 is tomorrow's.
    fireEvent.change(field, { target: { value: "5:30" } });
    fireEvent.click(button);
    expect(set).toHaveBeenLastCalledWith(new Date(2025, 4, 11, 5, 30).getTime());
  });
});

describe("LaunchStatusChip and NetworkChip", () => {
  it.each<[ModelServerStatus | undefined, string | null]>([
    [undefined, null],
    [{ state: "notConfigured" }, null],
    [{ state: "probing" }, "vérification du serveur…"],
    [{ state: "starting" }, "démarrage du serveur…"],
    [{ state: "downloading", downloadedBytes: 1, totalBytes: null, percent: null, source: "" }, "téléchargement du modèle…"],
    [{ state: "ready", reused: true }, "serveur prêt (réutilisé)"],
    [{ state: "ready", reused: false }, "serveur prêt"],
  ])("status %j", (status, text) => {
    const { container } = render(<LaunchStatusChip status={status} />);
    if (text === null) expect(container.textContent).toBe("");
    else expect(screen.getByLabelText("model server status").textContent).toBe(text);
  });

  it("shows a failure with its toggled detail, the failure input before a failed status", () => {
    render(
      <LaunchStatusChip
        status={{ state: "failed", code: "X", message: "status message" }}
        failure={{ cause: "modelServer", code: "MODEL_SERVER", message: "port taken" }}
      />,
    );
    expect(screen.getByRole("alert").textContent).toBe("Échec du lancement : port taken");
    expect(screen.queryByLabelText("launch failure detail")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "toggle launch failure detail" }));
    expect(screen.getByLabelText("launch failure detail").textContent).toBe("code MODEL_SERVER · cause modelServer");
  });

  it("reads a failed status without a cause", () => {
    render(<LaunchStatusChip status={{ state: "failed", code: "X", message: "gone" }} />);
    fireEvent.click(screen.getByRole("button", { name: "toggle launch failure detail" }));
    expect(screen.getByLabelText("launch failure detail").textContent).toBe("code X");
  });

  const net = (effective: string, lock?: { state: "locked" | "none"; reason?: string }) =>
    ({ effective, runtimeLock: lock ?? { state: "none" } }) as ResolvedSystemPermissionsDto;
  it.each([
    [net("allow"), "Réseau: Autorisé", "network Autorisé", "État effectif : Autorisé"],
    [net("deny"), "Réseau: Interdit", "network Interdit", "État effectif : Interdit"],
    [net("ask"), "Réseau: Demande", "network Demande", "État effectif : Demande"],
    [net("allow", { state: "locked", reason: "sandboxed" }), "Réseau: Verrouillé", "network Verrouillé", "sandboxed"],
    [net("deny", { state: "locked" }), "Réseau: Verrouillé", "network Verrouillé", "Réseau verrouillé par le runtime"],
  ])("network chip %#", (state, text, label, title) => {
    render(<NetworkChip state={state} />);
    const chip = screen.getByLabelText(label);
    expect([chip.textContent, chip.getAttribute("title")]).toEqual([text, title]);
  });
});

function agentsHook() {
  const fake = createFakeGateways();
  fake.backend.agents.set("p", [
    { id: "a", name: "Ada", contextPath: ".kavoi/agents/a.md", profileId: "claude", skills: [] },
    { id: "b", name: "Bob", contextPath: "", profileId: "codex", skills: [] },
  ]);
  const wrapper = ({ children }: { children: ReactNode }) => <DIProvider gateways={fake.gateways}>{children}</DIProvider>;
  const hook = renderHook(() => useAgents("p"), { wrapper });
  return { ...fake, hook };
}

describe("useAgents", () => {
  it("stops a live agent through the live-agent command, never by closing its terminal", async () => {
    const { backend, hook } = agentsHook();
    await flush();
    await act(async () => {
      await hook.result.current.launchAgent("a", { rows: 24, cols: 80, nodeId: "cell-1" }, () => {});
    });
    await flush();
    expect(hook.result.current.runningAgentId).toBe("a");
    expect(hook.result.current.liveAgents.map((l) => l.agentId)).toEqual(["a"]);
    await act(() => hook.result.current.stopAgent());
    expect(backend.callsOf("agent.stopLiveAgent")).toEqual([["p", "a"]]);
    expect(backend.callsOf("terminal.closeTerminal")).toEqual([]);
    expect(hook.result.current.liveAgents).toEqual([]);
    expect(hook.result.current.runningAgentId).toBeNull();
  });

  it("shows a failed stop and lists the live agents again", async () => {
    const { backend, hook } = agentsHook();
    await flush();
    await act(async () => {
      await hook.result.current.launchAgent("b", { rows: 24, cols: 80 }, () => {});
    });
    await flush();
    backend.fail("agent.stopLiveAgent", { code: "INTERNAL", message: "cannot stop" });
    const listed = backend.callsOf("agent.listLiveAgents").length;
    await act(() => hook.result.current.stopAgent("b"));
    await flush();
    expect(hook.result.current.error).toBe("cannot stop");
    expect(backend.callsOf("agent.listLiveAgents").length).toBe(listed + 1);
  });

  it("passes a failed launch on to the caller and keeps its message", async () => {
    const { backend, hook } = agentsHook();
    await flush();
    backend.fail("agent.launchAgent", { code: "AGENT_ALREADY_RUNNING", message: "busy elsewhere" });
    let thrown: unknown;
    await act(async () => {
      await hook.result.current.launchAgent("a", { rows: 1, cols: 1 }, () => {}).catch((e: unknown) => (thrown = e));
    });
    expect(thrown).toEqual({ code: "AGENT_ALREADY_RUNNING", message: "busy elsewhere" });
    expect(hook.result.current.error).toBe("busy elsewhere");
  });

  it("keeps a launch failure until that agent's next launch, and follows the other events", async () => {
    const { backend, hook } = agentsHook();
    await flush();
    const emit = (event: DomainEventDto) => act(() => backend.emitDomainEvent(event));
    emit({ type: "agentLaunchFailed", agentId: "a", cause: "spawn", code: "PTY", message: "no pty" });
    emit({ type: "agentExited", agentId: "a" });
    emit({ type: "agentLaunched", agentId: "b", sessionId: "s" });
    emit({ type: "orchestratorRequestProcessed", requesterId: "a", action: "ask", ok: true, source: "mcp" });
    emit({ type: "orchestratorRequestProcessed", requesterId: "b", action: "ask", ok: true });
    emit({ type: "modelServerStatusChanged", serverId: "srv", status: { state: "starting" } });
    await flush();
    expect(hook.result.current.launchFailureByAgent).toEqual({ a: { cause: "spawn", code: "PTY", message: "no pty" } });
    expect(hook.result.current.delegationSourceByRequester).toEqual({ a: "mcp" });
    expect(hook.result.current.modelServerStatusByServer).toEqual({ srv: { state: "starting" } });
    emit({ type: "agentLaunched", agentId: "a", sessionId: "s2" });
    await flush();
    expect(hook.result.current.launchFailureByAgent).toEqual({});
  });

  it("removes the countdown before the serving side answers a cancel", async () => {
    const { backend, hook } = agentsHook();
    await flush();
    act(() => backend.emitDomainEvent({ type: "agentResumeScheduled", agentId: "a", fireAtMs: 5 }));
    const held = backend.hold<boolean>("input.cancelResume");
    let answer: Promise<boolean>;
    act(() => {
      answer = hook.result.current.cancelResume("a");
    });
    expect(hook.result.current.limitByAgent.a).toEqual({ suspected: false });
    held.resolve(true);
    await act(async () => {
      expect(await answer).toBe(true);
    });
  });

  it("changes a profile, deletes the selected agent and saves its context", async () => {
    const { backend, hook } = agentsHook();
    await flush();
    await act(async () => {
      await hook.result.current.selectAgent("a");
    });
    await act(() => hook.result.current.saveContext("be brief"));
    expect(backend.agentContext.get("p/a")).toBe("be brief");
    expect(hook.result.current.context).toBe("be brief");
    await act(async () => {
      await hook.result.current.changeAgentProfile("b", "opencode", 24, 80);
    });
    expect(hook.result.current.agents.find((a) => a.id === "b")?.profileId).toBe("opencode");
    await act(async () => {
      await hook.result.current.deleteAgent("a");
    });
    expect(hook.result.current.agents.map((a) => a.id)).toEqual(["b"]);
    expect([hook.result.current.selectedAgentId, hook.result.current.context]).toEqual([null, ""]);
  });
});
