// The in-memory gateway set: every gateway interface, answering from state it
// keeps, from scripted answers, or from answers a test holds and settles later.
import type * as G from "../gateways/gateways";
import type * as R from "../gateways/records";
import { gatewayError } from "../gateways/errors";
import { FakeTerminal } from "./fakeTerminal";
import { applyLayoutOperation } from "./fakeLayout";
import { FakeEmbedderState, fakeEmbedderGateway } from "./fakeEmbedder";
import { FakeGitState, fakeGitGateway } from "./fakeGit";
import { FakeKnowledgeState, fakeMemoryGateway, fakeSkillGateway, UUID } from "./fakeKnowledge";
import { FakePermissionState, fakePermissionGateway } from "./fakePermissions";
import { FakeSettings, settingsGateways } from "./fakeSettings";
import { recorded, recordedSet, type Fake } from "./fakeOp";

type Step =
  | { kind: "value"; value: unknown }
  | { kind: "error"; error: unknown }
  | { kind: "hold"; held: Held<unknown> }
  | { kind: "pass" };

export interface Held<T> {
  readonly called: boolean;
  args: unknown[];
  resolve(value: T): void;
  reject(error: unknown): void;
}

export interface TicketSpace {
  tickets: Map<string, R.TicketDto>;
  sprints: R.SprintDto[];
  /** The last ticket number given. */
  counter: number;
}

export interface HeldChat {
  sink: ((chunk: R.ReplyChunk) => void) | null;
  readonly done: Promise<void>;
  chunk(chunk: R.ReplyChunk): void;
  end(): void;
  fail(error: unknown): void;
}

export interface Call {
  op: string;
  args: unknown[];
}

type Listener<T> = Set<(payload: T) => void>;

function subscribe<T>(set: Listener<T>, handler: (payload: T) => void): Promise<G.Unsubscribe> {
  set.add(handler);
  return Promise.resolve(() => {
    set.delete(handler);
  });
}

const clone = <T>(value: T): T => structuredClone(value);

export class FakeBackend {
  readonly calls: Call[] = [];
  readonly terminals: FakeTerminal[] = [];
  private readonly queued = new Map<string, Step[]>();
  private nextId = 1;

  readonly domainListeners: Listener<R.DomainEventDto> = new Set();
  readonly exitGuardListeners: Listener<R.AppExitWorkGuardStateDto> = new Set();
  readonly viewClosedListeners: Listener<{ panel: R.DetachablePanel }> = new Set();
  readonly focusedListeners: Listener<R.FocusedProject | null> = new Set();

  // State that views write and read back.
  projects: R.ProjectDto[] = [];
  projectContext = new Map<string, string>();
  agents = new Map<string, R.AgentDto[]>();
  agentContext = new Map<string, string>();
  profiles: R.AgentProfile[] = [];
  firstRun = true;
  modelServers: R.ModelServerConfigDto[] = [];
  templates: R.TemplateDto[] = [];
  knowledge = new FakeKnowledgeState();
  permissions = new FakePermissionState();
  git = new FakeGitState();
  embedders = new FakeEmbedderState();
  /** Tickets and sprints, one space per project. */
  readonly ticketSpaces = new Map<string, TicketSpace>();
  /** Replies of the next ticket chat sends, in order; a send without one answers an empty final. */
  readonly chatReplies: (R.ReplyChunk[] | HeldChat)[] = [];
  /** Milliseconds of the fake's own clock, for `updatedAt`. */
  clock = Date.UTC(2026, 0, 1);
  workStates = new Map<string, R.ProjectWorkState>();
  focused: R.FocusedProject | null = null;
  preferences = new Map<string, string>();
  exposure: R.ServerExposureSettingsDto = {
    mode: "localOnly",
    autoStart: false,
    port: 17373,
    publicOrigin: null,
    lanBindAddress: null,
    trustedProxies: [],
  };
  serverStatus: R.EmbeddedServerStatusDto = { state: "stopped" };
  /** Catalogues, secrets, plugins, devices and the embedded server. */
  readonly settings: FakeSettings = new FakeSettings(this);
  referenceProfiles: R.AgentProfile[] = [];
  /** Profile ids whose programs the detection finds. */
  installed = new Set<string>();
  /** Conversation turns, oldest first, served in pages. */
  conversations = new Map<string, R.ConversationTurn[]>();
  pageSize = 50;
  /** The tree a project's first layout starts with (one empty leaf when unset). */
  initialLayout: (() => R.LayoutTreeDto) | null = null;
  /** The conversation the next agent launch starts, when set. */
  nextAssignedConversationId: string | null = null;
  openWindows: R.OpenViewWindowDto[] = [];

  id(prefix: string): string {
    return `${prefix}-${this.nextId++}`;
  }

  /** Queue answers for the next calls of `op` ("agent.listAgents"); each is used once. */
  answer(op: string, ...values: unknown[]): this {
    this.queue(op).push(...values.map((value) => ({ kind: "value", value }) as Step));
    return this;
  }

  /** The next call of `op` rejects with `error`. */
  fail(op: string, error: unknown = gatewayError("INTERNAL", `${op} failed`)): this {
    this.queue(op).push({ kind: "error", error });
    return this;
  }

  /** The next call of `op` answers as the fake's state does (to script a later call). */
  pass(op: string, times = 1): this {
    for (let i = 0; i < times; i++) this.queue(op).push({ kind: "pass" });
    return this;
  }

  /** The next call of `op` stays pending until the test settles it. */
  hold<T = unknown>(op: string): Held<T> {
    let resolve!: (value: T) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const held = {
      called: false,
      args: [] as unknown[],
      resolve,
      reject,
      promise,
    };
    this.queue(op).push({ kind: "hold", held: held as unknown as Held<unknown> });
    return held;
  }

  callsOf(op: string): unknown[][] {
    return this.calls.filter((c) => c.op === op).map((c) => c.args);
  }

  run<T>(op: string, args: unknown[], fallback: () => T | Promise<T>): Promise<T> {
    this.calls.push({ op, args });
    const step = this.queued.get(op)?.shift();
    if (!step || step.kind === "pass") return Promise.resolve().then(fallback);
    if (step.kind === "value") return Promise.resolve(step.value as T);
    if (step.kind === "error") return Promise.reject(step.error);
    const held = step.held as Held<T> & { called: boolean; promise: Promise<T> };
    held.called = true;
    held.args = args;
    return held.promise;
  }

  ticketsOf(projectId: string): TicketSpace {
    let space = this.ticketSpaces.get(projectId);
    if (!space) {
      space = { tickets: new Map(), sprints: [], counter: 0 };
      this.ticketSpaces.set(projectId, space);
    }
    return space;
  }

  /** Adds sprints named `names` (orders 1, 2, …), without events; answers their ids. */
  seedSprints(projectId: string, ...names: string[]): string[] {
    const space = this.ticketsOf(projectId);
    return names.map((name) => {
      const sprint: R.SprintDto = { id: this.id("sprint"), order: space.sprints.length + 1, name, status: "planned", ticketCount: 0, version: 1 };
      space.sprints.push(sprint);
      return sprint.id;
    });
  }

  /** Adds a ticket numbered after the last one, without events; answers it. */
  seedTicket(projectId: string, fields: Partial<R.TicketDto> & { title: string }): R.TicketDto {
    const space = this.ticketsOf(projectId);
    const number = fields.number ?? ++space.counter;
    space.counter = Math.max(space.counter, number);
    const t: R.TicketDto = {
      id: this.id("ticket"),
      ref: `#${number}`,
      number,
      description: "",
      status: "open",
      priority: "medium",
      links: [],
      assignedAgentIds: [],
      createdAt: new Date(this.clock).toISOString(),
      updatedAt: new Date(this.clock).toISOString(),
      version: 1,
      carnet: "",
      ...fields,
    };
    space.tickets.set(t.ref, t);
    return t;
  }

  /** A change saved by another window: the version moves on and the change's event goes out. */
  changeTicketElsewhere(projectId: string, ref: string, change: Partial<R.TicketDto>, type = "issueUpdated"): R.TicketDto {
    const t = this.ticketsOf(projectId).tickets.get(ref);
    if (!t) throw new Error(`no ticket ${ref} in ${projectId}`);
    Object.assign(t, change, { version: t.version + 1 });
    this.emitDomainEvent({ type: type as `issue${string}`, issueRef: ref });
    return structuredClone(t);
  }

  sprintList(projectId: string): R.SprintDto[] {
    const space = this.ticketsOf(projectId);
    // One pass over the tickets, not one per sprint: benchmarks hold 10,000.
    const counts = new Map<string, number>();
    for (const t of space.tickets.values()) if (t.sprintId) counts.set(t.sprintId, (counts.get(t.sprintId) ?? 0) + 1);
    return [...space.sprints].sort((a, b) => a.order - b.order).map((s) => ({ ...s, ticketCount: counts.get(s.id) ?? 0 }));
  }

  /** `ticket_list` as the backend serves it: filters, sort, then opaque cursor pages. */
  listTickets(projectId: string, query: R.TicketQuery): R.TicketListDto {
    const text = query.text?.toLowerCase();
    const rank = (list: readonly string[], v: string) => list.indexOf(v);
    const STATUS_ORDER = ["open", "inProgress", "QA", "closed"];
    const PRIORITY_ORDER = ["low", "medium", "high", "critical"];
    const chosen = [...this.ticketsOf(projectId).tickets.values()].filter(
      (t) =>
        (!query.statuses?.length || query.statuses.includes(t.status)) &&
        (!query.priorities?.length || query.priorities.includes(t.priority)) &&
        (!text || t.title.toLowerCase().includes(text) || t.description.toLowerCase().includes(text)) &&
        (!query.assignedAgentId || t.assignedAgentIds.includes(query.assignedAgentId)) &&
        (!query.sprintId || t.sprintId === query.sprintId),
    );
    const field = query.sort?.field ?? "number";
    const sign = query.sort?.direction === "desc" ? -1 : 1;
    const key = (t: R.TicketDto): number | string =>
      field === "status" ? rank(STATUS_ORDER, t.status) : field === "priority" ? rank(PRIORITY_ORDER, t.priority) : field === "title" ? t.title : t.number;
    chosen.sort((a, b) => {
      const ka = key(a);
      const kb = key(b);
      const c = typeof ka === "string" ? ka.localeCompare(kb as string) : ka - (kb as number);
      return c !== 0 ? sign * c : a.number - b.number;
    });
    let start = 0;
    if (query.cursor !== undefined) {
      let decoded = "";
      try {
        decoded = atob(query.cursor);
      } catch {
        // not one of ours: refused below
      }
      const match = /^after:(\d+)$/.exec(decoded);
      if (!match) throw gatewayError("INVALID", "invalid cursor");
      start = Number(match[1]);
    }
    const size = query.limit === undefined ? 100 : Math.min(500, Math.max(1, query.limit));
    const page = chosen.slice(start, start + size).map((t) => {
      const item: R.TicketSummaryDto = {
        ref: t.ref,
        path: `.kavoi/tickets/${t.number}.md`,
        title: t.title,
        status: t.status,
        priority: t.priority,
        assignedAgentIds: [...t.assignedAgentIds],
        updatedAt: t.updatedAt,
      };
      if (t.sprintId) item.sprintId = t.sprintId;
      return item;
    });
    const end = start + page.length;
    return end < chosen.length ? { items: page, nextCursor: btoa(`after:${end}`) } : { items: page };
  }

  /** A chat reply the test plays chunk by chunk; the send settles at `end` or `fail`. */
  holdChat(): HeldChat {
    let settle!: (error?: unknown) => void;
    const held: HeldChat = {
      sink: null,
      done: new Promise<void>((resolve, reject) => {
        settle = (error) => (error === undefined ? resolve() : reject(error));
      }),
      chunk(c) {
        held.sink?.(c);
      },
      end() {
        settle();
      },
      fail(error) {
        settle(error);
      },
    };
    this.chatReplies.push(held);
    return held;
  }

  playChat(onChunk: (chunk: R.ReplyChunk) => void): Promise<void> | void {
    const next = this.chatReplies.shift();
    if (!next) return onChunk({ kind: "final", content: "" });
    if (Array.isArray(next)) {
      for (const chunk of next) onChunk(chunk);
      return;
    }
    next.sink = onChunk;
    return next.done;
  }

  emitDomainEvent(event: R.DomainEventDto): void {
    for (const h of [...this.domainListeners]) h(event);
  }
  emitExitGuard(state: R.AppExitWorkGuardStateDto): void {
    for (const h of [...this.exitGuardListeners]) h(state);
  }
  emitViewWindowClosed(panel: R.DetachablePanel): void {
    for (const h of [...this.viewClosedListeners]) h({ panel });
  }
  emitFocusedProject(project: R.FocusedProject | null): void {
    this.focused = project;
    for (const h of [...this.focusedListeners]) h(project);
  }

  terminal(sessionId?: string): FakeTerminal {
    const found = sessionId
      ? this.terminals.find((t) => t.sessionId === sessionId)
      : this.terminals[this.terminals.length - 1];
    if (!found) throw new Error(`no fake terminal ${sessionId ?? ""}`);
    return found;
  }

  private queue(op: string): Step[] {
    const list = this.queued.get(op) ?? [];
    this.queued.set(op, list);
    return list;
  }
}

export interface FakeGateways {
  gateways: G.GatewaySet;
  backend: FakeBackend;
}

const notFound = (what: string) => gatewayError("NOT_FOUND", `${what} not found`);

export function createFakeGateways(backend = new FakeBackend()): FakeGateways {
  const b = backend;
  const openSession = (cwd: string, rows: number, cols: number, sink: G.OutputSink, agentId?: string) => {
    const terminal = new FakeTerminal(b.id("session"), cwd, rows, cols, sink, agentId);
    b.terminals.push(terminal);
    return terminal;
  };
  // The agent's re-attach is the terminal's, recorded as "terminal.reattach".
  const { reattach } = recorded<Pick<G.TerminalGateway, "reattach">>(b, "terminal", {
    reattach: (sessionId, onData) => {
      const terminal = b.terminals.find((t) => t.sessionId === sessionId && !t.closed);
      if (!terminal) throw gatewayError("NOT_FOUND", `session ${sessionId} is not alive`);
      return terminal.reattach(onData);
    },
  });
  const agentsOf = (projectId: string) => b.agents.get(projectId) ?? [];
  const settingsSide = settingsGateways(b, b.settings);

  const system: Fake<G.SystemGateway> = {
    health: (note?: string) => ({
      version: "0.0.0-fake",
      alive: true,
      timeMillis: Date.now(),
      correlationId: b.id("health"),
      note: note ?? null,
    }),
    onDomainEvent: (handler) => subscribe(b.domainListeners, handler),
    pickFolder: () => null,
    pickArchiveFile: () => null,
    onAppExitWorkGuard: (handler) => subscribe(b.exitGuardListeners, handler),
    confirmAppExit: () => undefined,
  };

  const terminal: Fake<G.TerminalGateway> = {
    openTerminal: (request: G.OpenTerminalRequest, onData: G.OutputSink) =>
      openSession(request.cwd, request.rows, request.cols, onData).handle(),
    reattach,
    closeTerminal: (sessionId: string) => {
      const t = b.terminals.find((x) => x.sessionId === sessionId);
      if (t) t.closed = true;
    },
  };

  const agent: Fake<G.AgentGateway> = {
    listAgents: (projectId: string) => clone(agentsOf(projectId)),
    listLiveAgents: (projectId: string) =>
      b.terminals
        .filter((t) => t.agentId && !t.closed && agentsOf(projectId).some((a) => a.id === t.agentId))
        .map((t) => ({ agentId: t.agentId!, nodeId: t.nodeId, sessionId: t.sessionId, kind: "pty" as const })),
    listResumableAgents: () => [] as R.ResumableAgentDto[],
    attachLiveAgent: (_p: string, agentId: string, nodeId: string) => {
      const t = b.terminals.find((x) => x.agentId === agentId && !x.closed);
      if (!t) throw notFound(`live agent ${agentId}`);
      t.nodeId = nodeId;
      return { agentId, nodeId, sessionId: t.sessionId, kind: "pty" as const };
    },
    stopLiveAgent: (_p: string, agentId: string) => {
      const t = b.terminals.find((x) => x.agentId === agentId && !x.closed);
      if (!t) throw notFound(`live agent ${agentId}`);
      t.closed = true;
      return { agentId, sessionId: t.sessionId, kind: "pty" as const };
    },
    createAgent: (projectId: string, input: { name: string; profileId: string }) => {
      // The profile id is read before the name is checked; an unknown profile is no error.
      if (!UUID.test(input.profileId)) throw gatewayError("INVALID", `invalid profile id: ${input.profileId}`);
      if (!input.name.trim()) throw gatewayError("INVALID", "invalid input: field `agent.name` must not be empty");
      const created: R.AgentDto = {
        id: b.id("agent"),
        name: input.name,
        contextPath: "",
        profileId: input.profileId,
        synchronized: false,
        skills: [],
      };
      b.agents.set(projectId, [...agentsOf(projectId), created]);
      return clone(created);
    },
    changeAgentProfile: (projectId: string, agentId: string, profileId: string) => {
      const found = agentsOf(projectId).find((a) => a.id === agentId);
      if (!found) throw notFound(`agent ${agentId}`);
      found.profileId = profileId;
      return { agent: clone(found) };
    },
    readContext: (projectId: string, agentId: string) =>
      b.agentContext.get(`${projectId}/${agentId}`) ?? "",
    updateContext: (projectId: string, agentId: string, content: string) => {
      b.agentContext.set(`${projectId}/${agentId}`, content);
    },
    deleteAgent: (projectId: string, agentId: string) => {
      b.agents.set(
        projectId,
        agentsOf(projectId).filter((a) => a.id !== agentId),
      );
    },
    launchAgent: (_projectId: string, agentId: string, options: G.LaunchOptions, onData: G.OutputSink) => {
        const live = b.terminals.find((t) => t.agentId === agentId && !t.closed);
        if (live && live.nodeId !== (options.nodeId ?? "")) throw gatewayError("AGENT_ALREADY_RUNNING", `agent ${agentId} is running in another cell`);
        if (live) return live.reattach(onData).handle;
        const session = openSession("", options.rows, options.cols, onData, agentId);
        session.nodeId = options.nodeId ?? "";
        const assigned = b.nextAssignedConversationId;
        b.nextAssignedConversationId = null;
        return session.handle(assigned ?? undefined);
      },
    reattach,
    inspectConversation: () => ({}) as R.InspectConversationDto,
  };

  const input: Fake<G.InputGateway> = {
    interrupt: () => undefined,
    delegationDelivered: () => undefined,
    setFrontAttached: () => undefined,
    cancelResume: () => false,
    setResumeAt: () => undefined,
  };

  const project: Fake<G.ProjectGateway> = {
    listProjects: () => clone(b.projects),
    createProject: (name: string, root: string) => {
      const created = { id: b.id("project"), name, root, remote: false, createdAt: new Date(0).toISOString() };
      b.projects.push(created);
      return clone(created);
    },
    openProject: (projectId: string) => {
      const found = b.projects.find((p) => p.id === projectId);
      if (!found) throw notFound(`project ${projectId}`);
      return clone(found);
    },
    closeProject: () => undefined,
    readProjectContext: (projectId: string) => b.projectContext.get(projectId) ?? "",
    updateProjectContext: (projectId: string, content: string) => {
      b.projectContext.set(projectId, content);
    },
  };

  const leaf = (): R.LayoutTreeDto => ({ root: { type: "leaf", node: { id: b.id("cell"), session: null, agent: null } } });
  const layouts = new Map<string, { list: R.LayoutSummaryDto[]; activeId: string; trees: Map<string, R.LayoutTreeDto> }>();
  const layoutsOf = (projectId: string) => {
    let entry = layouts.get(projectId);
    if (!entry) {
      const id = b.id("layout");
      entry = { list: [{ id, name: "Main", kind: "terminal" }], activeId: id, trees: new Map([[id, b.initialLayout?.() ?? leaf()]]) };
      layouts.set(projectId, entry);
    }
    return entry;
  };
  const layoutEntry = (projectId: string, layoutId?: string | null) => {
    const entry = layoutsOf(projectId);
    const id = layoutId ?? entry.activeId;
    const tree = entry.trees.get(id);
    if (!tree) throw notFound(`layout ${id}`);
    return { entry, id, tree };
  };

  const layout: Fake<G.LayoutGateway> = {
    loadLayout: (projectId: string, layoutId?: string | null) =>
      clone(layoutEntry(projectId, layoutId).tree),
    mutateLayout: (projectId: string, operation: R.LayoutOperationDto, layoutId?: string | null) => {
      const { entry, id, tree } = layoutEntry(projectId, layoutId);
      const next = applyLayoutOperation(tree, operation);
      entry.trees.set(id, next);
      return clone(next);
    },
    listLayouts: (projectId: string) => {
      const entry = layoutsOf(projectId);
      return { layouts: clone(entry.list), activeId: entry.activeId };
    },
    createLayout: (projectId: string, name: string, kind: R.LayoutKind) => {
      if (!name.trim()) throw gatewayError("INVALID", "layout name is empty");
      const entry = layoutsOf(projectId);
      const id = b.id("layout");
      entry.list.push({ id, name, kind });
      entry.trees.set(id, leaf());
      return { layoutId: id };
    },
    renameLayout: (projectId: string, layoutId: string, name: string) => {
      if (!name.trim()) throw gatewayError("INVALID", "layout name is empty");
      const found = layoutsOf(projectId).list.find((l) => l.id === layoutId);
      if (!found) throw notFound(`layout ${layoutId}`);
      found.name = name;
    },
    deleteLayout: (projectId: string, layoutId: string) => {
      const entry = layoutsOf(projectId);
      if (!entry.trees.has(layoutId)) throw notFound(`layout ${layoutId}`);
      if (entry.list.length === 1) throw gatewayError("INVALID", "cannot delete the last layout");
      entry.list = entry.list.filter((l) => l.id !== layoutId);
      entry.trees.delete(layoutId);
      if (entry.activeId === layoutId) entry.activeId = entry.list[0]!.id;
      return { activeId: entry.activeId };
    },
    setActiveLayout: (projectId: string, layoutId: string) => {
      const entry = layoutsOf(projectId);
      if (!entry.trees.has(layoutId)) throw notFound(`layout ${layoutId}`);
      entry.activeId = layoutId;
      return { activeId: layoutId };
    },
  };

  const git = fakeGitGateway(b);

  const remote: Fake<G.RemoteGateway> = {
    connect: (): never => {
      throw gatewayError("NOT_IMPLEMENTED", "RemoteGateway.connect is not implemented yet (fake)");
    },
  };

  const upsert = <T extends { id: string }>(list: T[], item: T): T[] =>
    list.some((x) => x.id === item.id) ? list.map((x) => (x.id === item.id ? item : x)) : [...list, item];

  const profile: Fake<G.ProfileGateway> = {
    firstRunState: () => ({ isFirstRun: b.firstRun, referenceProfiles: clone(b.referenceProfiles) }),
    referenceProfiles: () => clone(b.referenceProfiles),
    detectProfiles: (candidates: R.AgentProfile[]) =>
      candidates.map((p) => ({ profile: p, available: b.installed.has(p.id) })),
    listProfiles: () => clone(b.profiles),
    saveProfile: (p: R.AgentProfile) => {
      b.profiles = upsert(b.profiles, clone(p));
      return clone(p);
    },
    deleteProfile: (profileId: string) => {
      b.profiles = b.profiles.filter((p) => p.id !== profileId);
    },
    // Saves the profiles given and answers them; the others stay stored.
    configureProfiles: (profiles: R.AgentProfile[]) => {
      for (const p of profiles) b.profiles = upsert(b.profiles, clone(p));
      b.firstRun = false;
      return clone(profiles);
    },
    // Stored as it is made, named after the seed unless named.
    cloneOpenCodeProfileFromSeed: (input: { name?: string; opencode?: R.AgentProfile["opencode"] }) => {
      if (input.name !== undefined && input.name !== null && !input.name.trim()) throw gatewayError("INVALID", "invalid input: profile.name must not be empty");
      const created: R.AgentProfile = {
        id: b.id("profile"),
        name: input.name ?? "OpenCode + llama.cpp copy",
        command: "opencode",
        args: [],
        structuredAdapter: "openCode",
        opencode: input.opencode ?? { baseURL: "http://localhost:8080/v1", model: "qwen3-coder-30b" },
      };
      b.profiles.push(created);
      return clone(created);
    },
    ...settingsSide.providers,
  };

  const { modelServer, desktopServer } = settingsSide;

  const template: Fake<G.TemplateGateway> = {
    listTemplates: () => clone(b.templates),
    createTemplate: (input: { name: string; content: string; defaultProfileId: string }) => {
      if (!UUID.test(input.defaultProfileId)) throw gatewayError("INVALID", `invalid profile id: "${input.defaultProfileId}"`);
      const created = { id: b.id("template"), name: input.name, contentMd: input.content, version: 1, defaultProfileId: input.defaultProfileId };
      b.templates.push(created);
      return clone(created);
    },
    updateTemplate: (templateId: string, content: string) => {
      const found = b.templates.find((t) => t.id === templateId);
      if (!found) throw notFound(`template ${templateId}`);
      found.contentMd = content;
      found.version += 1;
      return clone(found);
    },
    deleteTemplate: (templateId: string) => {
      b.templates = b.templates.filter((t) => t.id !== templateId);
    },
    createAgentFromTemplate: (projectId: string, templateId: string, options?: { name?: string | null }) => {
        const found = b.templates.find((t) => t.id === templateId);
        if (!found) throw notFound(`template ${templateId}`);
        const created: R.AgentDto = {
          id: b.id("agent"),
          name: options?.name ?? found.name,
          contextPath: "",
          profileId: found.defaultProfileId,
          skills: [],
        };
        b.agents.set(projectId, [...agentsOf(projectId), created]);
        return clone(created);
      },
    detectDrift: () => [] as R.DriftDto[],
    syncAgent: () => ({ synced: true, version: 1 }),
  };

  const skill = fakeSkillGateway(b);
  const memory = fakeMemoryGateway(b);
  const embedder = fakeEmbedderGateway(b);

  const { device } = settingsSide;

  const permission = fakePermissionGateway(b);

  const workState: Fake<G.WorkStateGateway> = {
    getProjectWorkState: (projectId: string) =>
      clone(b.workStates.get(projectId) ?? { agents: [], conversations: [] }),
    cancelBackgroundTask: () => undefined,
    retryBackgroundTask: () => undefined,
  };

  const conversation: Fake<G.ConversationGateway> = {
    readPage: (_p: string, conversationId: string, options?: { anchor?: string; direction?: "backward" | "forward"; limit?: number }): R.ConversationPage => {
        const turns = b.conversations.get(conversationId) ?? [];
        const limit = options?.limit ?? b.pageSize;
        const at = options?.anchor === undefined ? -1 : turns.findIndex((t) => t.id === options.anchor);
        if (options?.anchor !== undefined && at < 0) throw notFound(`turn ${options.anchor}`);
        if ((options?.direction ?? "backward") === "backward") {
          const end = at < 0 ? turns.length : at;
          const start = Math.max(0, end - limit);
          return { turns: clone(turns.slice(start, end)), hasMore: start > 0 };
        }
        const start = at + 1;
        return { turns: clone(turns.slice(start, start + limit)), hasMore: start + limit < turns.length };
      },
  };

  const requireTicket = (projectId: string, ref: string, expectedVersion?: number) => {
    const found = b.ticketsOf(projectId).tickets.get(ref);
    if (!found) throw gatewayError("NOT_FOUND", `issue ${ref} not found`);
    if (expectedVersion !== undefined && expectedVersion !== found.version)
      throw gatewayError("INVALID", `issue version conflict: expected ${expectedVersion}, actual ${found.version}`);
    return found;
  };
  const requireSprint = (projectId: string, sprintId: string) => {
    const found = b.ticketsOf(projectId).sprints.find((s) => s.id === sprintId);
    if (!found) throw notFound(`sprint ${sprintId}`);
    return found;
  };
  const bump = (t: R.TicketDto, change: Partial<R.TicketDto>) => {
    Object.assign(t, change, { version: t.version + 1, updatedAt: new Date(b.clock++).toISOString() });
    const answer = clone(t);
    delete answer.carnet;
    return answer;
  };
  const changed = (type: string, ref: string) => b.emitDomainEvent({ type: type as `issue${string}`, issueRef: ref });

  const ticket: Fake<G.TicketGateway> = {
    create: (projectId: string, fields: R.TicketFields & { title: string }) => {
      const space = b.ticketsOf(projectId);
      if (!fields.title.trim()) throw gatewayError("INVALID", "title is empty");
      const number = ++space.counter;
      const created: R.TicketDto = {
        id: b.id("ticket"),
        ref: `#${number}`,
        number,
        title: fields.title,
        description: fields.description ?? "",
        status: fields.status ?? "open",
        priority: fields.priority ?? "medium",
        links: fields.links ?? [],
        assignedAgentIds: fields.assignedAgentIds ?? [],
        createdAt: new Date(b.clock).toISOString(),
        updatedAt: new Date(b.clock++).toISOString(),
        version: 1,
        carnet: "",
      };
      space.tickets.set(created.ref, created);
      changed("issueCreated", created.ref);
      const answer = clone(created);
      delete answer.carnet;
      return answer;
    },
    read: (projectId: string, ref: string, includeCarnet?: boolean) => {
      const answer = clone(requireTicket(projectId, ref));
      if (!includeCarnet) delete answer.carnet;
      else answer.carnet ??= "";
      return answer;
    },
    list: (projectId: string, query: R.TicketQuery) => b.listTickets(projectId, query),
    update: (projectId: string, ref: string, fields: R.TicketUpdateFields) => {
      const { expectedVersion, ...change } = fields;
      const t = requireTicket(projectId, ref, expectedVersion);
      const answer = bump(t, change);
      changed(
        change.status !== undefined ? "issueStatusChanged" : change.priority !== undefined ? "issuePriorityChanged" : "issueUpdated",
        ref,
      );
      return answer;
    },
    delete: (projectId: string, ref: string) => {
      const t = requireTicket(projectId, ref);
      b.ticketsOf(projectId).tickets.delete(ref);
      b.emitDomainEvent({ type: "issueDeleted", projectId, issueRef: ref, freedSprint: t.sprintId ?? null });
    },
    readCarnet: (projectId: string, ref: string) => {
      const t = requireTicket(projectId, ref);
      return { ref, carnet: t.carnet ?? "", version: t.version };
    },
    updateCarnet: (projectId: string, ref: string, carnet: string, expectedVersion: number) => {
      const answer = bump(requireTicket(projectId, ref, expectedVersion), { carnet });
      changed("issueCarnetUpdated", ref);
      return answer;
    },
    link: (projectId: string, ref: string, targetRef: string, kind: R.TicketLinkKind, expectedVersion: number) => {
        const t = requireTicket(projectId, ref, expectedVersion);
        requireTicket(projectId, targetRef);
        if (targetRef === ref) throw gatewayError("INVALID", "a ticket cannot link to itself");
        const answer = bump(t, { links: [...t.links.filter((l) => !(l.targetRef === targetRef && l.kind === kind)), { targetRef, kind }] });
        changed("issueLinked", ref);
        return answer;
      },
    unlink: (projectId: string, ref: string, targetRef: string, expectedVersion: number, kind: R.TicketLinkKind) => {
        const t = requireTicket(projectId, ref, expectedVersion);
        const answer = bump(t, { links: t.links.filter((l) => !(l.targetRef === targetRef && l.kind === kind)) });
        changed("issueUnlinked", ref);
        return answer;
      },
    assign: (projectId: string, ref: string, agentId: string, assigned: boolean, expectedVersion: number) => {
        const t = requireTicket(projectId, ref, expectedVersion);
        const others = t.assignedAgentIds.filter((a) => a !== agentId);
        const answer = bump(t, { assignedAgentIds: assigned ? [...others, agentId] : others });
        changed(assigned ? "issueAgentAssigned" : "issueAgentUnassigned", ref);
        return answer;
      },
    listSprints: (projectId: string) => b.sprintList(projectId),
    setTicketSprint: (projectId: string, ref: string, sprintId: string | null, expectedVersion: number) => {
        const t = requireTicket(projectId, ref, expectedVersion);
        if (sprintId !== null) requireSprint(projectId, sprintId);
        const from = t.sprintId ?? null;
        const answer = bump(t, { sprintId });
        if (sprintId === null) delete t.sprintId;
        b.emitDomainEvent({ type: "issueSprintChanged", issueRef: ref, from, to: sprintId });
        return answer;
      },
    createSprint: (projectId: string, name: string) => {
      const space = b.ticketsOf(projectId);
      const order = Math.max(0, ...space.sprints.map((x) => x.order)) + 1;
      const created: R.SprintDto = { id: b.id("sprint"), order, name, status: "planned", ticketCount: 0, version: 1 };
      space.sprints.push(created);
      b.emitDomainEvent({ type: "sprintCreated", sprintId: created.id });
      return b.sprintList(projectId).find((x) => x.id === created.id)!;
    },
    renameSprint: (projectId: string, sprintId: string, name: string, expectedVersion: number) => {
      const s = requireSprint(projectId, sprintId);
      if (s.version !== expectedVersion)
        throw gatewayError("INVALID", `sprint version conflict: expected ${expectedVersion}, actual ${s.version}`);
      Object.assign(s, { name, version: s.version + 1 });
      b.emitDomainEvent({ type: "sprintRenamed", sprintId });
      return b.sprintList(projectId).find((x) => x.id === sprintId)!;
    },
    reorderSprints: (projectId: string, orderedIds: string[]) => {
      const space = b.ticketsOf(projectId);
      const once = new Set(orderedIds);
      if (once.size !== orderedIds.length || orderedIds.length !== space.sprints.length || space.sprints.some((x) => !once.has(x.id)))
        throw gatewayError("INVALID", "orderedIds must name every sprint exactly once");
      space.sprints = orderedIds.map((id, i) => ({ ...space.sprints.find((x) => x.id === id)!, order: i + 1 }));
      b.emitDomainEvent({ type: "sprintReordered" });
      return b.sprintList(projectId);
    },
    deleteSprint: (projectId: string, sprintId: string) => {
      const space = b.ticketsOf(projectId);
      requireSprint(projectId, sprintId);
      space.sprints = space.sprints.filter((x) => x.id !== sprintId);
      for (const t of space.tickets.values()) if (t.sprintId === sprintId) delete t.sprintId;
      b.emitDomainEvent({ type: "sprintDeleted", sprintId });
    },
    openTicketChat: () => ({ sessionId: b.id("chat") }),
    closeTicketChat: () => undefined,
    sendTicketChat: (_s: string, _prompt: string, onChunk: (chunk: R.ReplyChunk) => void) =>
      b.playChat(onChunk),
  };

  const window: Fake<G.WindowGateway> = {
    openViewWindow: (panel: R.DetachablePanel) => {
      if (!b.openWindows.some((w) => w.panel === panel)) b.openWindows.push({ panel, label: `view-${panel}`, visible: true });
    },
    closeViewWindow: (panel: R.DetachablePanel) => {
      b.openWindows = b.openWindows.filter((w) => w.panel !== panel);
      b.emitViewWindowClosed(panel);
    },
    listOpenViewWindows: () => clone(b.openWindows),
    onViewWindowClosed: (handler) => subscribe(b.viewClosedListeners, handler),
  };

  const focusedProject: Fake<G.FocusedProjectGateway> = {
    setFocusedProject: (p: R.FocusedProject | null) => b.emitFocusedProject(p),
    getFocusedProject: () => clone(b.focused),
    onFocusedProjectChanged: (handler) => subscribe(b.focusedListeners, handler),
  };

  const uiPreferences: Fake<G.UiPreferencesGateway> = {
    read<T>(key: string): T | null {
      const raw = b.preferences.get(key);
      if (raw === undefined) return null;
      try {
        return JSON.parse(raw) as T;
      } catch {
        b.preferences.delete(key);
        return null;
      }
    },
    write: (key, value) => {
      const raw = JSON.stringify(value);
      if (raw !== undefined) b.preferences.set(key, raw);
    },
    remove: (key) => {
      b.preferences.delete(key);
    },
  };

  const plugin: Fake<G.PluginGateway> = {
    ...settingsSide.plugin,
    listRuntimeContributions: () => ({ plugins: [] }) as R.PluginRuntimeContributionsDto,
  };

  const gateways = recordedSet(b, {
    system,
    agent,
    input,
    terminal,
    project,
    layout,
    git,
    remote,
    profile,
    modelServer,
    desktopServer,
    template,
    skill,
    memory,
    embedder,
    device,
    permission,
    workState,
    conversation,
    ticket,
    window,
    focusedProject,
    uiPreferences,
    plugin,
  });
  return { gateways, backend };
}
