import { beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import type { GitFileStatusDto, GraphCommitDto } from "../gateways/records";
import { createFakeGateways, type Held } from "../test-support/fakeGateways";
import { buildFileTree, type FileTreeNode } from "./fileTree";
import { GitGraphView, graphWidth } from "./GitGraphView";
import { GitPanel } from "./GitPanel";
import { ageText, assignLanes, LANE_COLORS } from "./lanes";

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("file tree", () => {
  const shape = (nodes: FileTreeNode[]): unknown[] =>
    nodes.map((n) => (n.isDir ? { [`${n.path}/`]: shape(n.children) } : `${n.path}${n.staged ? " (staged)" : ""}`));
  const change = (path: string, staged = false): GitFileStatusDto => ({ path, staged });
  const cases: [string, GitFileStatusDto[], unknown[]][] = [
    ["directories first, then by name", [change("src/a.txt"), change("src/lib/b.txt"), change("README.md")], [{ "src/": [{ "src/lib/": ["src/lib/b.txt"] }, "src/a.txt"] }, "README.md"]],
    ["doubled and trailing slashes", [change("src//lib/b.txt/"), change("/src/a.txt")], [{ "src/": [{ "src/lib/": ["src/lib/b.txt"] }, "src/a.txt"] }]],
    ["a file and a folder of one name", [change("x/y"), change("x", true)], [{ "x/": ["x/y"] }, "x (staged)"]],
    ["the change that creates a node gives its flag", [change("d/a", true), change("d/b")], [{ "d/": ["d/a (staged)", "d/b"] }]],
    ["no changes", [], []],
  ];
  it.each(cases)("%s", (_name, changes, tree) => {
    expect(shape(buildFileTree(changes))).toEqual(tree);
  });
});

describe("lanes", () => {
  const c = (hash: string, ...parents: string[]): GraphCommitDto => ({ hash, summary: hash, parents, refs: [], author: "a", timestamp: 0 });
  const edges = (list: { fromLane: number; toLane: number }[]) => list.map((e) => `${e.fromLane}>${e.toLane}`).join(" ");
  type Row = [lane: number, incoming: string, outgoing: string, laneCount: number];
  const cases: [string, GraphCommitDto[], Row[]][] = [
    ["linear", [c("c3", "c2"), c("c2", "c1"), c("c1")], [
      [0, "", "0>0", 1],
      [0, "0>0", "0>0", 1],
      [0, "0>0", "", 1],
    ]],
    ["a merge opens a lane that rejoins at the fork point", [c("m", "a", "b"), c("a", "f"), c("b", "f"), c("f")], [
      [0, "", "0>0 0>1", 2],
      [0, "0>0 1>1", "0>0 1>1", 2],
      [1, "0>0 1>1", "0>0 1>1", 2],
      [0, "0>0 1>0", "", 2],
    ]],
    ["a freed lane is reused by the next branch", [c("m", "a", "b"), c("b", "a"), c("a", "r"), c("n", "x", "y"), c("y"), c("x")], [
      [0, "", "0>0 0>1", 2],
      [1, "0>0 1>1", "0>0 1>1", 2],
      [0, "0>0 1>0", "0>0", 2],
      [1, "0>0", "0>0 1>1 1>2", 3],
      [2, "0>0 1>1 2>2", "0>0 1>1", 3],
      [1, "0>0 1>1", "0>0", 3],
    ]],
    ["a root commit ends its lane; the next one takes the first free slot", [c("b2", "b1"), c("b1"), c("a1")], [
      [0, "", "0>0", 1],
      [0, "0>0", "", 1],
      [0, "", "", 1],
    ]],
  ];
  it.each(cases)("%s", (_name, commits, expected) => {
    const rows = assignLanes(commits);
    expect(rows.map((r): Row => [r.lane, edges(r.incoming), edges(r.outgoing), r.laneCount])).toEqual(expected);
    for (const r of rows) {
      expect(r.color).toBe(LANE_COLORS[r.lane]);
      for (const e of r.incoming) expect(e.color).toBe(LANE_COLORS[e.fromLane]);
      for (const e of r.outgoing) expect(e.color).toBe(LANE_COLORS[e.toLane]);
    }
  });

  it("draws a linear history 24 px wide", () => {
    expect(graphWidth(assignLanes([c("b", "a"), c("a")]))).toBe(24);
    expect(graphWidth([])).toBe(24);
  });
});

describe("age", () => {
  const now = 1_000_000_000_000;
  const t = Math.floor(now / 1000);
  const cases: [number, string][] = [
    [0, "just now"],
    [59, "just now"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [90 * 60, "1h ago"],
    [86399, "23h ago"],
    [86400, "1d ago"],
    [30 * 86400 - 1, "29d ago"],
    [30 * 86400, "1mo ago"],
    [364 * 86400, "12mo ago"],
    [365 * 86400, "1y ago"],
    [3 * 365 * 86400 + 5, "3y ago"],
  ];
  it.each(cases)("%i seconds → %s", (seconds, text) => {
    expect(ageText(t - seconds, now)).toBe(text);
  });
});

function gitPanel(before?: (fake: ReturnType<typeof createFakeGateways>) => void) {
  const fake = createFakeGateways();
  const repo = fake.backend.git.repo("p");
  fake.backend.git.commit("p", "initial");
  repo.files = [
    { path: "src/a.txt", staged: false },
    { path: "README.md", staged: false },
  ];
  before?.(fake);
  const view = (projectId: string) => (
    <DIProvider gateways={fake.gateways}>
      <GitPanel projectId={projectId} />
    </DIProvider>
  );
  const r = render(view("p"));
  return { ...fake, rerender: (id: string) => r.rerender(view(id)) };
}

describe("GitPanel", () => {
  it("stages a file, commits it and shows the commit first in the log", async () => {
    const { backend } = gitPanel();
    await flush();
    const commitButton = screen.getByRole("button", { name: "Commit" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("commit message"), { target: { value: "  Add a  " } });
    expect(commitButton.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "stage src/a.txt" }));
    await flush();
    expect(within(screen.getByLabelText("Staged")).getByText("a.txt")).toBeTruthy();
    expect(commitButton.disabled).toBe(false);
    fireEvent.click(commitButton);
    await flush();
    expect(backend.callsOf("git.commit")).toEqual([["p", "Add a"]]);
    expect((screen.getByLabelText("commit message") as HTMLInputElement).value).toBe("");
    expect(screen.queryByLabelText("Staged")).toBeNull();
    const log = within(screen.getByLabelText("Log")).getAllByRole("listitem").map((li) => li.textContent);
    expect(log).toEqual([`${backend.git.repo("p").commits[0]!.hash.slice(0, 7)}Add a`, `${backend.git.repo("p").commits[1]!.hash.slice(0, 7)}initial`]);
  });

  it("after a commit lists a file that was staged and changed again, as the status reads it then", async () => {
    const { gateways } = gitPanel((f) => {
      const repo = f.backend.git.repo("p");
      repo.files = [{ path: "tracked.txt", staged: true }];
      repo.changedAgain.add("tracked.txt");
    });
    await flush();
    expect(within(screen.getByLabelText("Staged")).getByText("tracked.txt")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("commit message"), { target: { value: "part" } });
    fireEvent.click(screen.getByRole("button", { name: "Commit" }));
    await flush();
    expect(screen.queryByText("No changes.")).toBeNull();
    expect(screen.queryByLabelText("Staged")).toBeNull();
    expect(screen.getByRole("button", { name: "stage tracked.txt" })).toBeTruthy();
    expect(await gateways.git.status("p")).toEqual([{ path: "tracked.txt", staged: false }]);
  });

  it("keeps at most 20 commits in the log after a commit", async () => {
    const { backend } = gitPanel((f) => {
      for (let i = 0; i < 25; i++) f.backend.git.commit("p", `c${i}`);
      f.backend.git.repo("p").files[0]!.staged = true;
    });
    await flush();
    fireEvent.change(screen.getByLabelText("commit message"), { target: { value: "newest" } });
    fireEvent.click(screen.getByRole("button", { name: "Commit" }));
    await flush();
    const log = within(screen.getByLabelText("Log")).getAllByRole("listitem");
    expect(log).toHaveLength(20);
    expect(log[0]!.textContent).toContain("newest");
    expect(backend.callsOf("git.log")).toEqual([["p", 20]]);
  });

  it("keeps the message and the branch name when the call fails, and shows why beside the form that sent it", async () => {
    const scrolled: string[] = [];
    // jsdom lays nothing out and has no scrollIntoView.
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.textContent ?? "");
    };
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    const { backend } = gitPanel((f) => {
      f.backend.git.repo("p").files[0]!.staged = true;
    });
    await flush();
    // Where each alert sits: the section around it.
    const alertIn = () => screen.getAllByRole("alert").map((a) => [a.closest("section")?.getAttribute("aria-label"), a.textContent]);
    backend.fail("git.commit", { code: "GIT", message: "nothing to commit" });
    fireEvent.change(screen.getByLabelText("commit message"), { target: { value: "Fix" } });
    fireEvent.click(screen.getByRole("button", { name: "Commit" }));
    await flush();
    expect(alertIn()).toEqual([["Commit", "nothing to commit"]]);
    expect((screen.getByLabelText("commit message") as HTMLInputElement).value).toBe("Fix");

    fireEvent.change(screen.getByLabelText("new branch name"), { target: { value: "two words" } });
    fireEvent.click(screen.getByRole("button", { name: "Create & checkout" }));
    await flush();
    expect(alertIn()).toEqual([["Branches", "'two words' is not a valid branch name"]]);
    expect((screen.getByLabelText("new branch name") as HTMLInputElement).value).toBe("two words");
    expect(within(screen.getByLabelText("Branches")).queryAllByText("two words")).toEqual([]);

    backend.fail("git.stage", { code: "GIT", message: "index locked" });
    fireEvent.click(screen.getByRole("button", { name: "stage README.md" }));
    await flush();
    expect(alertIn()).toEqual([["Changes", "index locked"]]);
    expect(scrolled).toEqual(["nothing to commit", "'two words' is not a valid branch name", "index locked"]);
  });

  it("checks out a listed branch, creates a new one, and makes a listed name current without listing it twice", async () => {
    const { backend } = gitPanel((f) => {
      f.backend.git.repo("p").tips.set("dev", null);
    });
    await flush();
    expect(screen.getByText("Current: main")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "checkout dev" }));
    await flush();
    expect(screen.getByText("Current: dev")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("new branch name"), { target: { value: " main " } });
    fireEvent.click(screen.getByRole("button", { name: "Create & checkout" }));
    await flush();
    expect(screen.getByText("Current: main")).toBeTruthy();
    expect(within(screen.getByLabelText("Branches")).getAllByRole("listitem").map((li) => li.firstChild!.textContent)).toEqual(["main", "dev"]);
    expect((screen.getByLabelText("new branch name") as HTMLInputElement).value).toBe("");
    fireEvent.change(screen.getByLabelText("new branch name"), { target: { value: "fix/checkout" } });
    fireEvent.click(screen.getByRole("button", { name: "Create & checkout" }));
    await flush();
    expect(screen.getByText("Current: fix/checkout")).toBeTruthy();
    expect(backend.git.repo("p").tips.get("fix/checkout")).toBe(backend.git.repo("p").tips.get("main"));
    expect(screen.queryAllByRole("alert")).toEqual([]);
  });

  it("drops the status of a project the panel left", async () => {
    let late!: Held<GitFileStatusDto[]>;
    const { rerender } = gitPanel((f) => {
      late = f.backend.hold("git.status");
    });
    await flush();
    rerender("q");
    await flush();
    late.resolve([{ path: "other-project.txt", staged: true }]);
    await flush();
    expect(screen.getByText("No changes.")).toBeTruthy();
    expect(screen.queryByText("other-project.txt")).toBeNull();
  });
});

describe("GitGraphView", () => {
  const now = Date.now();
  const commit = (hash: string, parents: string[], refs: string[] = [], ageSeconds = 30): GraphCommitDto => ({
    hash: hash.repeat(40).slice(0, 40),
    summary: `summary ${hash}`,
    parents: parents.map((p) => p.repeat(40).slice(0, 40)),
    refs,
    author: "Ada",
    timestamp: Math.floor(now / 1000) - ageSeconds,
  });

  function graph(commits: GraphCommitDto[] | null, before?: (fake: ReturnType<typeof createFakeGateways>) => void) {
    const fake = createFakeGateways();
    if (commits) fake.backend.answer("git.graph", commits);
    before?.(fake);
    const view = (projectId: string) => (
      <DIProvider gateways={fake.gateways}>
        <GitGraphView projectId={projectId} />
      </DIProvider>
    );
    const r = render(view("p"));
    return { ...fake, rerender: (id: string) => r.rerender(view(id)) };
  }

  it("lists the commits with chips, age and detail, and keeps the selection over a refresh", async () => {
    const commits = [commit("b", ["a"], ["main", "tag: v1"], 90 * 60), commit("a", [])];
    const { backend } = graph(commits);
    await flush();
    expect(backend.callsOf("git.graph")).toEqual([["p", 200]]);
    const row = screen.getByRole("listitem", { name: "commit bbbbbbbb: summary b" });
    expect(row.textContent).toBe("maintag: v1bbbbbbbbsummary bAda1h ago");
    expect([...row.querySelectorAll("[data-kind]")].map((e) => e.getAttribute("data-kind"))).toEqual(["branch", "tag"]);
    fireEvent.click(row);
    const detail = screen.getByLabelText("commit detail");
    expect(within(detail).getByRole("heading").textContent).toBe("summary b");
    expect(within(detail).getByText("Parents").nextSibling!.textContent).toBe("aaaaaaaa");
    backend.answer("git.graph", commits);
    fireEvent.click(screen.getByRole("button", { name: "refresh git graph" }));
    await flush();
    expect(screen.getByLabelText("commit detail")).toBeTruthy();
    backend.answer("git.graph", [commits[1]]);
    fireEvent.click(screen.getByRole("button", { name: "refresh git graph" }));
    await flush();
    expect(screen.queryByLabelText("commit detail")).toBeNull();
    fireEvent.click(screen.getByRole("listitem", { name: "commit aaaaaaaa: summary a" }));
    fireEvent.click(screen.getByRole("button", { name: "close commit detail" }));
    expect(screen.queryByLabelText("commit detail")).toBeNull();
  });

  it("keeps the rows on a failed refresh and shows why; reads 'No commits found.' when empty", async () => {
    const { backend } = graph([commit("a", [])]);
    await flush();
    backend.fail("git.graph", { code: "GIT", message: "repository is locked" });
    fireEvent.click(screen.getByRole("button", { name: "refresh git graph" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("repository is locked");
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    backend.answer("git.graph", []);
    fireEvent.click(screen.getByRole("button", { name: "refresh git graph" }));
    await flush();
    expect(screen.getByText("No commits found.")).toBeTruthy();
  });

  it("draws the merge in two lanes", async () => {
    graph([commit("m", ["a", "b"]), commit("a", ["f"]), commit("b", ["f"]), commit("f", [])]);
    await flush();
    const svg = screen.getByRole("listitem", { name: /^commit mmmmmmmm/ }).querySelector("svg")!;
    expect(svg.getAttribute("width")).toBe("40");
    expect([...svg.querySelectorAll("path")].map((p) => p.getAttribute("d"))).toEqual(["M8 18L8 36", "M8 18C8 27 24 27 24 36"]);
  });

  it("drops a graph that answers after the project changed", async () => {
    let late!: Held<GraphCommitDto[]>;
    const { rerender } = graph(null, (f) => {
      late = f.backend.hold("git.graph");
    });
    await flush();
    rerender("q");
    await flush();
    late.resolve([commit("z", [])]);
    await flush();
    expect(screen.queryAllByRole("listitem")).toHaveLength(0);
  });
});
