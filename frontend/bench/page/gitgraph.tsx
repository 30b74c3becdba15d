// GitGraphView over the fake backend with generated histories, beside the same
// rows and lane pictures built straight in the DOM. Each run ends at the first
// frame after the last row is in the document.
import { createRoot } from "react-dom/client";
import { DIProvider } from "../../src/gateways/DIProvider";
import type { GraphCommitDto } from "../../src/gateways/records";
import { GitGraphView, graphWidth, LANE_WIDTH, ROW_HEIGHT } from "../../src/git/GitGraphView";
import { ageText, assignLanes, type Edge } from "../../src/git/lanes";
import { createFakeGateways } from "../../src/test-support/fakeGateways";

const SIDE_BRANCHES = 7;
const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/** `n` commits, newest first: main and up to seven side branches, a merge every tenth commit. */
export function generateHistory(n: number): GraphCommitDto[] {
  const hash = (i: number) => i.toString(16).padStart(8, "0").repeat(5);
  const sides: (string | null)[] = Array(SIDE_BRANCHES).fill(null);
  let main: string | null = null;
  const out: GraphCommitDto[] = [];
  for (let i = 0; i < n; i++) {
    const h = hash(i + 1);
    let parents: string[];
    if (i % 10 === 9 && sides[Math.floor(i / 10) % SIDE_BRANCHES]) {
      const k = Math.floor(i / 10) % SIDE_BRANCHES;
      parents = [main!, sides[k]!];
      sides[k] = null;
      main = h;
    } else if (i % 2 === 0 || main === null) {
      parents = main ? [main] : [];
      main = h;
    } else {
      const k = i % SIDE_BRANCHES;
      parents = [sides[k] ?? main];
      sides[k] = h;
    }
    out.push({ hash: h, summary: `change ${i}: generated commit`, parents, refs: i === n - 1 ? ["main"] : [], author: "Bench", timestamp: 1_700_000_000 + i * 60 });
  }
  return out.reverse();
}

/** Resolves as soon as `check` holds after a change below `node`. */
function until(node: Node, check: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!check()) return;
      observer.disconnect();
      resolve();
    });
    observer.observe(node, { childList: true, subtree: true });
  });
}

export async function viewGraphRun(commits: GraphCommitDto[]): Promise<{ ms: number; rows: number }> {
  const slot = document.getElementById("view")!;
  const fake = createFakeGateways();
  fake.backend.answer("git.graph", commits);
  const root = createRoot(slot);
  const start = performance.now();
  const done = until(slot, () => slot.querySelectorAll('[role="listitem"]').length === commits.length);
  root.render(
    <DIProvider gateways={fake.gateways}>
      <GitGraphView projectId="bench" />
    </DIProvider>,
  );
  await done;
  await frame();
  const ms = performance.now() - start;
  root.unmount();
  return { ms, rows: commits.length };
}

const SVG = "http://www.w3.org/2000/svg";

function path(svg: SVGElement, e: Edge, y0: number, y1: number) {
  const x0 = e.fromLane * LANE_WIDTH + LANE_WIDTH / 2;
  const x1 = e.toLane * LANE_WIDTH + LANE_WIDTH / 2;
  const p = document.createElementNS(SVG, "path");
  const ym = (y0 + y1) / 2;
  p.setAttribute("d", x0 === x1 ? `M${x0} ${y0}L${x1} ${y1}` : `M${x0} ${y0}C${x0} ${ym} ${x1} ${ym} ${x1} ${y1}`);
  p.setAttribute("stroke", e.color);
  p.setAttribute("stroke-width", "2");
  p.setAttribute("fill", "none");
  svg.appendChild(p);
}

export async function bareGraphRun(commits: GraphCommitDto[]): Promise<{ ms: number; rows: number }> {
  const slot = document.getElementById("bare")!;
  const start = performance.now();
  const rows = assignLanes(commits);
  const width = graphWidth(rows);
  const now = Date.now();
  const list = document.createElement("div");
  list.className = "min-w-0 flex-1 overflow-auto";
  for (const row of rows) {
    const c = row.commit;
    const item = document.createElement("div");
    item.className = "flex cursor-pointer items-center gap-2 pr-2 text-xs";
    item.style.height = `${ROW_HEIGHT}px`;
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("width", String(width));
    svg.setAttribute("height", String(ROW_HEIGHT));
    svg.setAttribute("class", "shrink-0");
    for (const e of row.incoming) path(svg, e, 0, ROW_HEIGHT / 2);
    for (const e of row.outgoing) path(svg, e, ROW_HEIGHT / 2, ROW_HEIGHT);
    const x = String(row.lane * LANE_WIDTH + LANE_WIDTH / 2);
    for (const [r, fill] of [["6", "#0e1116"], ["4.5", row.color]] as const) {
      const dot = document.createElementNS(SVG, "circle");
      dot.setAttribute("cx", x);
      dot.setAttribute("cy", String(ROW_HEIGHT / 2));
      dot.setAttribute("r", r);
      dot.setAttribute("fill", fill);
      svg.appendChild(dot);
    }
    item.appendChild(svg);
    const cells: [string, string][] = [
      ...c.refs.map((r): [string, string] => [r.startsWith("tag:") ? "shrink-0 rounded px-1 text-[10px] bg-warning/20 text-warning" : "shrink-0 rounded px-1 text-[10px] bg-primary/20 text-primary", r]),
      ["shrink-0 text-faint", c.hash.slice(0, 8)],
      ["min-w-0 flex-1 truncate", c.summary],
      ["shrink-0 text-muted", c.author],
      ["shrink-0 text-faint", ageText(c.timestamp, now)],
    ];
    for (const [className, text] of cells) {
      const span = document.createElement(className === "shrink-0 text-faint" && text === c.hash.slice(0, 8) ? "code" : "span");
      span.className = className;
      span.textContent = text;
      item.appendChild(span);
    }
    list.appendChild(item);
  }
  slot.appendChild(list);
  await frame();
  const ms = performance.now() - start;
  slot.replaceChildren();
  return { ms, rows: rows.length };
}

/** Lane assignment alone, `repeats` times over, in ms per pass, and the widest row. */
export function lanesRun(commits: GraphCommitDto[], repeats: number): { ms: number; lanes: number } {
  let lanes = 0;
  const start = performance.now();
  for (let i = 0; i < repeats; i++) lanes = Math.max(...assignLanes(commits).map((r) => r.laneCount));
  return { ms: (performance.now() - start) / repeats, lanes };
}
