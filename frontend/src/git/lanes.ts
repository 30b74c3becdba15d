// Lane assignment of the git graph: one pass over the commits, newest first,
// keeping per lane the hash it waits for.
import type { GraphCommitDto } from "../gateways/records";

export const LANE_COLORS = ["#4f9cf9", "#a78bfa", "#34d399", "#fbbf24", "#f87171", "#38bdf8", "#fb923c", "#c084fc", "#f472b6", "#2dd4bf"] as const;

export const laneColor = (lane: number) => LANE_COLORS[lane % LANE_COLORS.length]!;

export interface Edge {
  fromLane: number;
  toLane: number;
  color: string;
}

export interface GraphRow {
  commit: GraphCommitDto;
  lane: number;
  color: string;
  incoming: Edge[];
  outgoing: Edge[];
  laneCount: number;
}

function takeSlot(lanes: (string | null)[], hash: string): number {
  const free = lanes.indexOf(null);
  if (free >= 0) {
    lanes[free] = hash;
    return free;
  }
  lanes.push(hash);
  return lanes.length - 1;
}

export function assignLanes(commits: readonly GraphCommitDto[]): GraphRow[] {
  const lanes: (string | null)[] = [];
  const rows: GraphRow[] = [];
  for (const commit of commits) {
    const before = lanes.slice();
    let a = lanes.indexOf(commit.hash);
    if (a < 0) a = takeSlot(lanes, commit.hash);
    for (let f = 0; f < before.length; f++) if (f !== a && before[f] === commit.hash) lanes[f] = null;
    const parentLanes: number[] = [];
    if (commit.parents.length === 0) {
      lanes[a] = null;
    } else {
      lanes[a] = commit.parents[0]!;
      parentLanes.push(a);
      for (const parent of commit.parents.slice(1)) {
        const waiting = lanes.indexOf(parent);
        parentLanes.push(waiting >= 0 ? waiting : takeSlot(lanes, parent));
      }
    }
    const after = lanes.slice();
    const incoming: Edge[] = [];
    before.forEach((h, f) => {
      if (h === null) return;
      incoming.push({ fromLane: f, toLane: f === a || h === commit.hash ? a : f, color: laneColor(f) });
    });
    const outgoing: Edge[] = [];
    after.forEach((h, f) => {
      if (h === null) return;
      outgoing.push({ fromLane: parentLanes.includes(f) ? a : f, toLane: f, color: laneColor(f) });
    });
    rows.push({ commit, lane: a, color: laneColor(a), incoming, outgoing, laneCount: Math.max(before.length, after.length, a + 1) });
  }
  return rows;
}

export function ageText(timestamp: number, nowMs: number): string {
  const s = Math.floor(nowMs / 1000) - timestamp;
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 30 * 86400) return `${Math.floor(s / 86400)}d ago`;
  if (s < 365 * 86400) return `${Math.floor(s / (30 * 86400))}mo ago`;
  return `${Math.floor(s / (365 * 86400))}y ago`;
}
