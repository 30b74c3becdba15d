// What the views of one open project share: its agents, live agents, profiles
// and layouts, kept current by one domain-event subscription however many
// cells, panels and tabs read them. A list is fetched only while something
// reads it, and fetched once per event any of its readers wants it fresh after.
import { errorMessage } from "../gateways/errors";
import type { GatewaySet, Subscription } from "../gateways/gateways";
import type { AgentDto, AgentProfile, DomainEventDto, DomainEventType, LayoutListDto, LiveAgentDto, ModelServerStatus } from "../gateways/records";
import { hold } from "../gateways/subscription";

export interface Lists {
  agents: AgentDto[];
  liveAgents: LiveAgentDto[];
  profiles: AgentProfile[];
  layouts: LayoutListDto;
}

export type ListName = keyof Lists;

export interface ListState<T> {
  /** Undefined until the first answer since the list got a reader. */
  data: T | undefined;
  loading: boolean;
  /** The last load's failure; a new object for each failure, null after a success. */
  failure: { message: string; error: unknown } | null;
}

type EventHandler = (event: DomainEventDto) => void;

/** The events after which a reader wants a list fetched again; "layoutChanged" means this project's. */
export type RefreshOn = ReadonlySet<DomainEventType>;

interface ListSlot<T> {
  state: ListState<T>;
  /** One entry per reader: the events it wants the list fresh after. */
  readers: RefreshOn[];
  /** Bumped when the list loses its last reader, so answers asked for before are dropped. */
  life: number;
  issued: number;
  applied: number;
  inFlight: number;
}

const idle = <T>(): ListState<T> => ({ data: undefined, loading: false, failure: null });
const slot = <T>(): ListSlot<T> => ({ state: idle(), readers: [], life: 0, issued: 0, applied: 0, inFlight: 0 });

export class ProjectStore {
  private readonly lists: { [K in ListName]: ListSlot<Lists[K]> } = {
    agents: slot(),
    liveAgents: slot(),
    profiles: slot(),
    layouts: slot(),
  };
  private readonly handlers = new Set<EventHandler>();
  private readonly watchers = new Set<() => void>();
  private statuses: Record<string, ModelServerStatus> = {};
  private users = 0;
  private release: (() => void) | null = null;
  private session: symbol | null = null;
  private live: Promise<void> = Promise.resolve();

  constructor(
    private readonly gateways: GatewaySet,
    readonly projectId: string,
  ) {}

  /** True while something reads the store, which then holds its event subscription. */
  get open(): boolean {
    return this.release !== null;
  }

  read<K extends ListName>(name: K): ListState<Lists[K]> {
    return this.lists[name].state as ListState<Lists[K]>;
  }

  /** The model-server statuses heard since the store opened. */
  modelServerStatuses(): Record<string, ModelServerStatus> {
    return this.statuses;
  }

  /** Calls `listener` after any change; does not keep the store open. */
  watch(listener: () => void): () => void {
    this.watchers.add(listener);
    return () => {
      this.watchers.delete(listener);
    };
  }

  /** Reads `name` until the returned function is called: the first reader loads it. */
  retain(name: ListName, refreshOn: RefreshOn): () => void {
    this.use();
    const list = this.lists[name];
    list.readers.push(refreshOn);
    if (list.readers.length === 1) void this.load(name).catch(() => {});
    let done = false;
    return () => {
      if (done) return;
      done = true;
      list.readers.splice(list.readers.indexOf(refreshOn), 1);
      // Nobody keeps it current from here on: forget it.
      if (list.readers.length === 0) this.reset(name);
      this.unuse();
    };
  }

  /**
   * The domain events, over the store's one subscription; resolves once that
   * subscription is active.
   */
  onDomainEvent(handler: EventHandler): Subscription {
    this.use();
    this.handlers.add(handler);
    let done = false;
    const stop = () => {
      if (done) return;
      done = true;
      this.handlers.delete(handler);
      this.unuse();
    };
    return this.live.then(
      () => stop,
      (error: unknown) => {
        stop();
        throw error;
      },
    );
  }

  /** Fetches `name` again; the answer is the list, or the failure. */
  reload<K extends ListName>(name: K): Promise<Lists[K]> {
    return this.load(name);
  }

  /** Changes `name` as a command's answer told, without asking the backend again. */
  update<K extends ListName>(name: K, change: (current: Lists[K] | undefined) => Lists[K] | undefined): void {
    const list = this.lists[name] as ListSlot<Lists[K]>;
    if (list.readers.length === 0) return;
    list.state = { ...list.state, data: change(list.state.data) };
    this.changed();
  }

  private fetch(name: ListName): Promise<Lists[ListName]> {
    const { agent, profile, layout } = this.gateways;
    switch (name) {
      case "agents":
        return agent.listAgents(this.projectId);
      case "liveAgents":
        return agent.listLiveAgents(this.projectId);
      case "profiles":
        return profile.listProfiles();
      case "layouts":
        return layout.listLayouts(this.projectId);
    }
  }

  private async load<K extends ListName>(name: K): Promise<Lists[K]> {
    const list = this.lists[name] as ListSlot<Lists[K]>;
    const life = list.life;
    const request = ++list.issued;
    list.inFlight += 1;
    if (!list.state.loading) {
      list.state = { ...list.state, loading: true };
      this.changed();
    }
    // Overlapping loads: an answer older than one already applied is dropped.
    const settle = (next: Partial<ListState<Lists[K]>>) => {
      if (life !== list.life || list.readers.length === 0 || request <= list.applied) return;
      list.applied = request;
      list.state = { ...list.state, ...next };
    };
    try {
      const data = (await this.fetch(name)) as Lists[K];
      settle({ data, failure: null });
      return data;
    } catch (error) {
      settle({ failure: { message: errorMessage(error), error } });
      throw error;
    } finally {
      if (life === list.life) {
        list.inFlight -= 1;
        if (list.inFlight === 0) list.state = { ...list.state, loading: false };
        this.changed();
      }
    }
  }

  private reset(name: ListName) {
    const list = this.lists[name] as ListSlot<unknown>;
    list.life += 1;
    list.inFlight = 0;
    list.state = idle();
    this.changed();
  }

  private use() {
    this.users += 1;
    if (this.users > 1) return;
    // A subscription let go before it answered may still deliver for a moment;
    // only the current one's events count.
    const session = Symbol("subscription");
    this.session = session;
    const subscription = this.gateways.system.onDomainEvent((event) => {
      if (this.session === session) this.dispatch(event);
    });
    this.live = subscription.then(() => undefined);
    this.live.catch(() => {});
    this.release = hold(subscription);
  }

  private unuse() {
    this.users -= 1;
    if (this.users > 0) return;
    this.session = null;
    this.release?.();
    this.release = null;
    this.statuses = {};
  }

  private dispatch(event: DomainEventDto) {
    const elsewhere = event.type === "layoutChanged" && event.projectId !== this.projectId;
    if (!elsewhere)
      for (const name of Object.keys(this.lists) as ListName[])
        if (this.lists[name].readers.some((wants) => wants.has(event.type))) void this.load(name).catch(() => {});
    if (event.type === "modelServerStatusChanged") {
      this.statuses = { ...this.statuses, [event.serverId]: event.status };
      this.changed();
    }
    for (const handler of [...this.handlers]) handler(event);
  }

  private changed() {
    for (const watcher of [...this.watchers]) watcher();
  }
}

const stores = new WeakMap<GatewaySet, Map<string, ProjectStore>>();

/** The one store of `projectId` over these gateways. */
export function projectStore(gateways: GatewaySet, projectId: string): ProjectStore {
  let byProject = stores.get(gateways);
  if (!byProject) {
    byProject = new Map();
    stores.set(gateways, byProject);
  }
  let store = byProject.get(projectId);
  if (!store) {
    store = new ProjectStore(gateways, projectId);
    byProject.set(projectId, store);
  }
  return store;
}
