// @vitest-environment jsdom
// Figures, not assertions: what a layout grid of plain cells costs the backend
// over the fake gateways the client tests use, for the client as it is and as
// it was before its views shared one store per project (that client is taken
// from git into .bench-before/, so both run in the same process). Per grid:
// domain-event listeners, calls of each list at mount and after one
// layoutChanged and one agentLaunched event, and for agentLaunched the
// renders of the grid and the time until every answer it caused is applied
// and rendered.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { createElement, Profiler, type ComponentType, type ReactNode } from "react";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, it } from "vitest";

/** The last commit whose client had no project store. */
const BEFORE = "dcf16259ea9e9ae125e6de35f04e950c69975b10";
const SIZES = [1, 16, 64];
const EVENTS = 15;
const ROUNDS = 3;
const LISTS = ["agent.listAgents", "agent.listLiveAgents", "profile.listProfiles", "layout.listLayouts"] as const;

// jsdom has neither a canvas nor media queries; the emulator copes without both.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
window.matchMedia ??= ((media: string) => ({
  matches: false,
  media,
  onchange: null,
  addListener() {},
  removeListener() {},
  addEventListener() {},
  removeEventListener() {},
  dispatchEvent: () => false,
})) as unknown as typeof window.matchMedia;
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
console.info = () => {};

interface Backend {
  calls: { op: string }[];
  domainListeners: Set<unknown>;
  initialLayout: (() => unknown) | null;
  agents: Map<string, unknown[]>;
  emitDomainEvent(event: unknown): void;
  callsOf(op: string): unknown[][];
}
interface Client {
  name: string;
  createFakeGateways(): { gateways: unknown; backend: Backend };
  DIProvider: ComponentType<{ gateways: unknown; children: ReactNode }>;
  LayoutGrid: ComponentType<{ projectId: string; cwd: string }>;
}

async function client(name: string, src: string): Promise<Client> {
  const [fakes, di, grid] = await Promise.all([
    import(/* @vite-ignore */ join(src, "test-support/fakeGateways.ts")),
    import(/* @vite-ignore */ join(src, "gateways/DIProvider.tsx")),
    import(/* @vite-ignore */ join(src, "layout/LayoutGrid.tsx")),
  ]);
  return { name, createFakeGateways: fakes.createFakeGateways, DIProvider: di.DIProvider, LayoutGrid: grid.LayoutGrid };
}

/** The client of BEFORE, or null where git or that commit is missing. */
function beforeSource(): string | null {
  const root = join(process.cwd(), ".bench-before");
  const src = join(root, BEFORE.slice(0, 12), "frontend", "src");
  if (existsSync(src)) return src;
  try {
    mkdirSync(join(root, BEFORE.slice(0, 12)), { recursive: true });
    const archive = execFileSync("git", ["archive", BEFORE, "--", "src"], { cwd: process.cwd(), maxBuffer: 64 << 20 });
    execFileSync("tar", ["-x", "--transform=s,^,frontend/,", "-C", join(root, BEFORE.slice(0, 12))], { input: archive });
    return src;
  } catch {
    rmSync(join(root, BEFORE.slice(0, 12)), { recursive: true, force: true });
    return null;
  }
}

const gridOf = (cells: number) => () => {
  const columns = Math.ceil(Math.sqrt(cells));
  const rows = Math.ceil(cells / columns);
  return {
    root: {
      type: "grid",
      node: {
        id: "grid",
        colWeights: Array(columns).fill(1),
        rowWeights: Array(rows).fill(1),
        cells: Array.from({ length: cells }, (_, i) => ({
          node: { type: "leaf", node: { id: `cell-${i}`, session: null, agent: null } },
          row: Math.floor(i / columns),
          col: i % columns,
          rowSpan: 1,
          colSpan: 1,
        })),
      },
    },
  };
};

const settle = async () => {
  for (let i = 0; i < 4; i++) await act(async () => {});
};
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const counts = (backend: Backend) => LISTS.map((op) => backend.callsOf(op).length);

interface Figures {
  listeners: number;
  mount: number[];
  perEvent: number[];
  perLayoutChange: number[];
  commits: number;
  eventMs: number[];
}

async function measure(c: Client, cells: number): Promise<Figures> {
  const { gateways, backend } = c.createFakeGateways();
  backend.initialLayout = gridOf(cells);
  backend.agents.set("bench", [{ id: "ada", name: "Ada", contextPath: "", profileId: "claude", skills: [] }]);
  let commits = 0;
  const grid = createElement(c.LayoutGrid, { projectId: "bench", cwd: "/bench" });
  const counted = createElement(Profiler, { id: "grid", onRender: () => void (commits += 1), children: grid });
  const view = render(createElement(c.DIProvider, { gateways, children: counted }));
  for (let i = 0; i < 4; i++) await settle();
  const listeners = backend.domainListeners.size;
  const mount = counts(backend);
  const times: number[] = [];
  let perEvent: number[] = [];
  let perEventCommits = 0;
  for (let i = 0; i < EVENTS; i++) {
    const before = counts(backend);
    const commitsBefore = commits;
    const start = performance.now();
    await act(async () => backend.emitDomainEvent({ type: "agentLaunched", agentId: "ada", sessionId: `s-${i}` }));
    await settle();
    times.push(performance.now() - start);
    perEvent = counts(backend).map((n, k) => n - before[k]!);
    perEventCommits = commits - commitsBefore;
  }
  const before = counts(backend);
  await act(async () => backend.emitDomainEvent({ type: "layoutChanged", projectId: "bench" }));
  await settle();
  const perLayoutChange = counts(backend).map((n, k) => n - before[k]!);
  view.unmount();
  return { listeners, mount, perEvent, perLayoutChange, commits: perEventCommits, eventMs: times };
}

afterEach(() => cleanup());

describe("project store", () => {
  it("reports listeners, list calls and one agentLaunched event for grids of 1, 16 and 64 cells, before and after", async () => {
    const clients: Client[] = [];
    const old = beforeSource();
    if (old) clients.push(await client(`before (${BEFORE.slice(0, 7)})`, old));
    clients.push(await client("after", join(process.cwd(), "src")));
    // One unrecorded grid per client first, so neither pays for the other's warm-up.
    for (const c of clients) await measure(c, 16);
    const lines = [
      `[bench] project store: a grid of plain cells over the fake backend; list calls as agents / live agents / profiles / layouts; event time over ${ROUNDS} x ${EVENTS} events`,
    ];
    if (!old) lines.push(`  (no "before": git or commit ${BEFORE.slice(0, 7)} is not at hand)`);
    for (const cells of SIZES) {
      // Rounds alternate between the clients, so a busy moment of the machine falls on both.
      const rounds: Figures[][] = clients.map(() => []);
      for (let r = 0; r < ROUNDS; r++) for (const [k, c] of clients.entries()) rounds[k]!.push(await measure(c, cells));
      for (const [k, c] of clients.entries()) {
        const f = rounds[k]![0]!;
        const all = rounds[k]!.flatMap((x) => x.eventMs);
        lines.push(
          `${`${cells} cells`.padStart(9)}  ${c.name.padEnd(17)} listeners ${String(f.listeners).padStart(3)}  ` +
            `mount ${f.mount.join("/").padEnd(11)} per layoutChanged ${f.perLayoutChange.join("/").padEnd(10)} ` +
            `per agentLaunched ${f.perEvent.join("/").padEnd(10)} grid renders ${f.commits}, median ${median(all).toFixed(1).padStart(5)} ms, best ${Math.min(...all).toFixed(1).padStart(5)} ms`,
        );
      }
    }
    console.log(lines.join("\n"));
  }, 600_000);
});
