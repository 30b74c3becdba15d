import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import { gatewayError } from "../gateways/errors";
import type { AgentWorkState, ProjectDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { fakeSockets } from "../test-support/fakeSocket";
import { RemoteSocketClient } from "../transport/remote/socketClient";
import { registerPageRemote } from "../transport/pageRemote";
import { WebWorkspace } from "./WebWorkspace";

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

const project = (id: string, name = `Projet ${id}`): ProjectDto => ({ id, name, root: `/srv/${id}`, remote: false, createdAt: "" });

function agent(agentId: string, over: Partial<AgentWorkState> = {}): AgentWorkState {
  return { agentId, name: `Agent ${agentId}`, profileId: "p", busy: { state: "idle" }, tickets: [], inbox: [], inboxDepth: 0, backgroundTasks: [], ...over };
}

function mount(projects: ProjectDto[] = [project("p1")]) {
  const fake = createFakeGateways();
  fake.backend.projects = projects;
  render(
    <DIProvider gateways={fake.gateways}>
      <WebWorkspace />
    </DIProvider>,
  );
  return fake;
}

const chooser = () => screen.getByRole("button", { name: /^Panneaux : / });

async function openProject(name = "Projet p1") {
  await flush();
  fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${name}`) }));
  await flush();
}

function choosePanel(label: string) {
  fireEvent.click(chooser());
  fireEvent.click(within(screen.getByRole("dialog", { name: "Panneaux" })).getByRole("button", { name: label }));
}

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => registerPageRemote({ session: null, socket: null }));

describe("web workspace", () => {
  it("lists the panels and locks all but Projets until a project is open", async () => {
    mount();
    await flush();
    expect(chooser().textContent).toBe("Panneaux : Projets");
    fireEvent.click(chooser());
    const sheet = screen.getByRole("dialog", { name: "Panneaux" });
    expect(within(sheet).getByText("Ouvrir un projet pour utiliser ce panneau.")).toBeTruthy();
    const entries = within(sheet).getAllByRole("button").slice(1);
    expect(entries.map((e) => e.textContent?.replace("●", ""))).toEqual([
      "Contexte projet",
      "Travail",
      "Tickets",
      "Sprints",
      "Agents",
      "Templates",
      "Skills",
      "Permissions",
      "Mémoire",
      "Git",
      "Projets",
    ]);
    expect(entries.map((e) => e.getAttribute("aria-disabled"))).toEqual([...Array(10).fill("true"), null]);
    expect(entries[0]!.getAttribute("title")).toBe("Ouvrir un projet pour utiliser ce panneau.");
    expect(entries[10]!.getAttribute("aria-current")).toBe("true");
  });

  it("lists projects, and opening one switches to Travail", async () => {
    const fake = mount([project("p1"), project("p2")]);
    await flush();
    const list = screen.getByTestId("web-project-list");
    expect(within(list).getAllByRole("button").map((b) => b.textContent)).toEqual(["Projet p1/srv/p1", "Projet p2/srv/p2"]);
    await openProject("Projet p2");
    expect(fake.backend.callsOf("project.openProject")).toEqual([["p2"]]);
    expect(chooser().textContent).toBe("Panneaux : Travail");
    expect(screen.getByText("État live")).toBeTruthy();
    choosePanel("Projets");
    expect(screen.getByRole("button", { name: /^Projet p2/ }).getAttribute("aria-pressed")).toBe("true");
  });

  it.each([
    ["an empty list", [], "Aucun projet."],
  ])("shows %s", async (_what, projects, text) => {
    mount(projects);
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("shows a failed load, and a failed open, in the error panel", async () => {
    const fake = createFakeGateways();
    fake.backend.fail("project.listProjects", gatewayError("STORE", "store error: gone"));
    render(
      <DIProvider gateways={fake.gateways}>
        <WebWorkspace />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("store error: gone");
    fake.backend.projects = [project("p1")];
    fireEvent.click(screen.getByRole("button", { name: "Rafraîchir" }));
    await flush();
    fake.backend.fail("project.openProject", gatewayError("NOT_FOUND", "project p1 not found"));
    await openProject();
    expect(screen.getByRole("alert").textContent).toBe("project p1 not found");
    expect(chooser().textContent).toBe("Panneaux : Projets");
  });

  it.each([
    ["", "/srv/x"],
    ["Nom", "   "],
    ["  ", "/srv/x"],
  ])("keeps Créer le projet disabled with name %j and path %j", async (name, path) => {
    mount();
    await flush();
    fireEvent.change(screen.getByLabelText("Nom du projet"), { target: { value: name } });
    fireEvent.change(screen.getByLabelText("Chemin du projet"), { target: { value: path } });
    expect((screen.getByRole("button", { name: "Créer le projet" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("creates a project with trimmed texts, empties the form and opens it", async () => {
    const fake = mount([]);
    await flush();
    fireEvent.change(screen.getByLabelText("Nom du projet"), { target: { value: "  Site  " } });
    fireEvent.change(screen.getByLabelText("Chemin du projet"), { target: { value: " /srv/site " } });
    fireEvent.click(screen.getByRole("button", { name: "Créer le projet" }));
    await flush();
    expect(fake.backend.callsOf("project.createProject")).toEqual([["Site", "/srv/site"]]);
    const created = fake.backend.projects[0]!;
    expect(fake.backend.callsOf("project.openProject")).toEqual([[created.id]]);
    expect(chooser().textContent).toBe("Panneaux : Travail");
    choosePanel("Projets");
    expect((screen.getByLabelText("Nom du projet") as HTMLInputElement).value).toBe("");
  });

  it("shows a failed creation in the error panel and under the form, keeping the texts", async () => {
    const fake = mount([]);
    fake.backend.fail("project.createProject", gatewayError("UNKNOWN_COMMAND", "unknown command: create_project"));
    await flush();
    fireEvent.change(screen.getByLabelText("Nom du projet"), { target: { value: "Site" } });
    fireEvent.change(screen.getByLabelText("Chemin du projet"), { target: { value: "/srv/site" } });
    fireEvent.click(screen.getByRole("button", { name: "Créer le projet" }));
    await flush();
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["unknown command: create_project", "unknown command: create_project"]);
    expect((screen.getByLabelText("Nom du projet") as HTMLInputElement).value).toBe("Site");
  });

  it("shows the reconnect banner only while the socket is reconnecting", async () => {
    const sockets = fakeSockets();
    const socket = new RemoteSocketClient({ wsUrl: "ws://kavo.test", socketFactory: sockets.factory, timers: { setTimeout: () => 0, clearTimeout: () => {} } });
    registerPageRemote({ session: null, socket });
    mount();
    await flush();
    const connecting = socket.ensureConnected();
    act(() => sockets.last().open());
    await act(() => connecting);
    socket.setDomainEventHandler(() => {});
    expect(screen.queryByTestId("web-reconnect-banner")).toBeNull();
    act(() => sockets.last().close());
    expect(screen.getByTestId("web-reconnect-banner").textContent).toBe("Connexion perdue — reconnexion en cours…");
    expect(screen.getByTestId("web-reconnect-banner").getAttribute("role")).toBe("status");
    act(() => socket.disconnect());
    expect(screen.queryByTestId("web-reconnect-banner")).toBeNull();
  });
});

describe("live state", () => {
  async function work(agents: AgentWorkState[]) {
    const fake = mount();
    fake.backend.workStates.set("p1", { agents, conversations: [] });
    await openProject();
    return fake;
  }

  it("says when no agent is active", async () => {
    await work([]);
    expect(screen.getByText("Aucun agent actif.")).toBeTruthy();
  });

  it("shows each agent's chips and its inbox oldest first", async () => {
    await work([
      agent("a1", {
        live: { nodeId: "", sessionId: "s", kind: "pty" },
        busy: { state: "busy", ticket: "#1", sinceMs: 1 },
        inbox: [
          { id: "i2", agentId: "a1", source: "x", kind: "message", body: "second <b>", createdAtMs: 20, priority: 0 },
          { id: "i1", agentId: "a1", source: "x", kind: "delegation", body: "first", createdAtMs: 10, priority: 0 },
        ],
      }),
      agent("a2"),
    ]);
    const rows = within(screen.getByTestId("web-workstate")).getAllByRole("listitem").filter((li) => li.parentElement === screen.getByTestId("web-workstate"));
    expect(rows.map((r) => r.firstElementChild!.textContent)).toEqual(["Agent a1LiveBusyOuvrir", "Agent a2OfflineIdleOuvrir"]);
    const inbox = screen.getByRole("list", { name: "Agent a1 inbox" });
    expect(within(inbox).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["delegationfirst", "messagesecond <b>"]);
  });

  it("orders tasks newest first, ties by id, and enables Cancel and Retry by status", async () => {
    const task = (taskId: string, status: string, updatedAtMs: number) =>
      ({ taskId, ownerAgentId: "a1", projectId: "p1", kind: `k-${taskId}`, status, exitCode: null, summary: null, stdoutTail: null, stderrTail: null, updatedAtMs }) as AgentWorkState["backgroundTasks"][number];
    const fake = await work([
      agent("a1", {
        backgroundTasks: [task("t3", "failed", 5), task("t1", "running", 9), task("t2", "pending", 5), task("t4", "delivered", 1), task("t5", "cancelled", 0), task("t6", "completed", 0)],
      }),
    ]);
    const toggle = screen.getByRole("button", { name: "Afficher les background tasks de Agent a1" });
    expect(toggle.textContent).toBe("▸Background tasks6");
    fireEvent.click(toggle);
    expect(screen.getByRole("button", { name: "Masquer les background tasks de Agent a1" }).textContent).toBe("▾Background tasks6");
    const items = screen.getAllByText(/^k-t/).map((k) => k.closest("li")!);
    const shown = items.map((li) => {
      const [cancel, retry] = within(li).getAllByRole("button") as HTMLButtonElement[];
      return [li.textContent!.replace(/CancelRetry$/, ""), !cancel!.disabled, !retry!.disabled];
    });
    expect(shown).toEqual([
      ["Runningk-t1", true, false],
      ["Pendingk-t2", true, false],
      ["Failedk-t3", false, true],
      ["Deliveredk-t4", false, false],
      ["Cancelledk-t5", false, true],
      ["Completedk-t6", false, false],
    ]);
    const reads = fake.backend.callsOf("workState.getProjectWorkState").length;
    fake.backend.fail("workState.retryBackgroundTask", gatewayError("NOT_FOUND", "task t3 not found"));
    fireEvent.click(within(items[2]!).getByRole("button", { name: "Retry" }));
    await flush();
    expect(within(items[2]!).getByRole("alert").textContent).toBe("task t3 not found");
    fireEvent.click(within(items[0]!).getByRole("button", { name: "Cancel" }));
    await flush();
    expect(fake.backend.callsOf("workState.cancelBackgroundTask")).toEqual([["t1"]]);
    expect(fake.backend.callsOf("workState.getProjectWorkState").length).toBe(reads + 1);
  });

  it("opens one agent at a time in a terminal whose key bar sends Ctrl-C as one byte", async () => {
    const fake = await work([agent("a1"), agent("a2")]);
    fireEvent.click(screen.getAllByRole("button", { name: "Ouvrir" })[0]!);
    await flush();
    expect(screen.getAllByTestId("web-agent-cell")).toHaveLength(1);
    expect(fake.backend.callsOf("agent.launchAgent")[0]!.slice(0, 2)).toEqual(["p1", "a1"]);
    const bar = screen.getByRole("toolbar", { name: "Touches du terminal" });
    expect(within(bar).getAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent)).toEqual([
      "Esc",
      "Tab",
      "Ctrl-C (interrompre)",
      "Ctrl-D (fin de saisie)",
      "Flèche haut",
      "Flèche bas",
      "Flèche gauche",
      "Flèche droite",
    ]);
    fireEvent.click(within(bar).getByRole("button", { name: "Ctrl-C (interrompre)" }));
    fireEvent.click(within(bar).getByRole("button", { name: "Flèche haut" }));
    await flush();
    expect([...fake.backend.terminal().written]).toEqual([0x03, 0x1b, 0x5b, 0x41]);
    fireEvent.click(screen.getAllByRole("button", { name: "Ouvrir" })[0]!);
    await flush();
    expect(screen.getAllByRole("button", { name: /^(Ouvrir|Fermer)$/ }).map((b) => [b.textContent, b.getAttribute("aria-pressed")])).toEqual([
      ["Ouvrir", "false"],
      ["Fermer", "true"],
      ["Fermer", null],
    ]);
    expect(screen.getAllByTestId("web-agent-cell")).toHaveLength(1);
    expect(fake.backend.callsOf("agent.launchAgent").at(-1)!.slice(0, 2)).toEqual(["p1", "a2"]);
  });

  it("reloads the work state when the socket comes back", async () => {
    const sockets = fakeSockets();
    const timers: (() => void)[] = [];
    const socket = new RemoteSocketClient({
      wsUrl: "ws://kavo.test",
      socketFactory: sockets.factory,
      timers: { setTimeout: (run) => timers.push(run), clearTimeout: () => {} },
    });
    registerPageRemote({ session: null, socket });
    const fake = await work([agent("a1")]);
    const connecting = socket.ensureConnected();
    act(() => sockets.last().open());
    await act(() => connecting);
    socket.setDomainEventHandler(() => {});
    const reads = fake.backend.callsOf("workState.getProjectWorkState").length;
    act(() => sockets.last().close());
    await flush();
    expect(fake.backend.callsOf("workState.getProjectWorkState").length).toBe(reads);
    act(() => timers.shift()!());
    act(() => sockets.last().open());
    await flush();
    expect(fake.backend.callsOf("workState.getProjectWorkState").length).toBe(reads + 1);
  });
});
