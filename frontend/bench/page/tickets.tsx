// The tickets panel over 10,000 tickets in 10 sprints, beside a plain list
// of the same rows built straight in the DOM (chip, title, badges, sprint
// select): the time to the first paint, then to the last row painted (the
// frame after every row is in; for the panel, which first mounts only the
// rows in sight: after a short list has mounted its other rows, while a long
// one leaves the rows out of sight unmounted), then a scroll from top to
// bottom one viewport per frame. Both sides read the rows and sprints through
// the same gateways inside their time, and both scroll over the rows alone
// (the panel's filters above them are not scrolled), so each pays for the
// same reads and frames. At its start and at the last row painted a run
// calls the driver's checkpoint, where the driver reads the page's
// main-thread time: work done, whatever else the machine runs.
import { createRoot } from "react-dom/client";
import { DIProvider } from "../../src/gateways/DIProvider";
import type { TicketPriority, TicketStatus } from "../../src/gateways/records";
import { createFakeGateways } from "../../src/test-support/fakeGateways";
import { TicketsPanel } from "../../src/tickets/TicketsPanel";
import { fetchTicketPages, groupBySprint } from "../../src/tickets/useTicketsPanel";
import { priorityEntry, statusEntry } from "../../src/tickets/vocabulary";

const STATUSES: TicketStatus[] = ["open", "inProgress", "QA", "closed"];
const PRIORITIES: TicketPriority[] = ["low", "medium", "high", "critical"];
declare global {
  interface Window {
    /** The driver's, when it measures the page's main-thread time at these points. */
    ticketsCheckpoint?: (at: "start" | "painted") => Promise<void>;
  }
}
const checkpoint = (at: "start" | "painted") => window.ticketsCheckpoint?.(at) ?? Promise.resolve();
const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
// The first task after the next frame: its layout and paint are done, on either side.
const painted = () => frame().then(() => new Promise<void>((resolve) => setTimeout(resolve)));

export interface TicketsRun {
  rows: number;
  /** Until the first rows are in and painted. */
  paintMs: number;
  /** Until every row is mounted and painted; null while rows are left unmounted out of sight. */
  allRowsMs: number | null;
  scrollMs: number;
  p95FrameMs: number;
  frames: number;
}

// One backend per size, seeded once: each run then starts without the
// garbage of 10,000 new tickets, which a collection could charge to it.
const backends = new Map<string, ReturnType<typeof createFakeGateways>>();
function backend(count: number, limit: number | null) {
  const key = `${count} ${limit}`;
  const held = backends.get(key);
  if (held) return held;
  const fake = createFakeGateways();
  const sprints = fake.backend.seedSprints("p", ...Array.from({ length: 10 }, (_, i) => `Sprint ${i + 1}`));
  for (let i = 0; i < count; i++)
    fake.backend.seedTicket("p", {
      title: `Ticket number ${i + 1} about the part ${i % 37} of the build`,
      status: STATUSES[i % 4]!,
      priority: PRIORITIES[(i >> 2) % 4]!,
      sprintId: sprints[i % 10]!,
      assignedAgentIds: [],
    });
  if (limit !== null) fake.backend.preferences.set("tickets:listFilters:p", JSON.stringify({ limit }));
  backends.set(key, fake);
  return fake;
}

function box(): HTMLElement {
  const slot = document.createElement("div");
  slot.style.cssText = "position:absolute;inset:0;width:1200px;height:800px;overflow:auto";
  document.body.appendChild(slot);
  return slot;
}

async function scroll(slot: HTMLElement) {
  const scroller = slot.scrollHeight > slot.clientHeight ? slot : (slot.querySelector<HTMLElement>(".overflow-auto") ?? slot);
  scroller.scrollTop = 0;
  const rowsTop = slot.querySelector("section")!.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
  scroller.scrollTop = rowsTop;
  await frame();
  const frames: number[] = [];
  let last = await frame();
  const start = last;
  while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight) {
    scroller.scrollTop += scroller.clientHeight;
    const now = await frame();
    frames.push(now - last);
    last = now;
  }
  const sorted = [...frames].sort((a, b) => a - b);
  return { scrollMs: last - start, p95FrameMs: sorted[Math.floor(sorted.length * 0.95)] ?? 0, frames: frames.length };
}

const rowsOf = (slot: HTMLElement) => slot.querySelectorAll("select[aria-label^='sprint for ']").length;
// The panel mounts only the rows in sight: its sections' counts say how many it holds.
const heldOf = (slot: HTMLElement) =>
  [...slot.querySelectorAll("section[aria-label^='sprint section '] > h3 > span")].reduce((n, s) => n + Number(s.textContent), 0);

// Checked at each change of the slot's DOM rather than at each frame, so the
// panel ends at the same frame as the plain list: the first after its rows are in.
// Both then wait for that frame's layout and paint: a side that lays its rows
// out earlier, to read their places, pays no more than one that leaves it to the frame.
function settled(slot: HTMLElement, done: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    if (done()) return resolve();
    const watch = new MutationObserver(() => {
      if (!done()) return;
      watch.disconnect();
      resolve();
    });
    watch.observe(slot, { childList: true, subtree: true, characterData: true });
  });
}

export async function panelRun(count: number, limit: number | null): Promise<TicketsRun> {
  const fake = backend(count, limit);
  const want = Math.min(count, limit ?? 100);
  const slot = box();
  const root = createRoot(slot);
  await checkpoint("start");
  const start = performance.now();
  root.render(
    <DIProvider gateways={fake.gateways}>
      <TicketsPanel projectId="p" onOpen={() => {}} />
    </DIProvider>,
  );
  await settled(slot, () => heldOf(slot) >= want && rowsOf(slot) > 0);
  await painted();
  const paintMs = performance.now() - start;
  // A short list mounts its other rows after the first paint; a long one
  // keeps spacers for the rows out of sight. The scroll starts after either.
  await settled(slot, () => rowsOf(slot) >= want || slot.querySelector("li[aria-hidden]") !== null);
  await painted();
  const allRowsMs = rowsOf(slot) >= want ? performance.now() - start : null;
  await checkpoint("painted");
  const scrolled = await scroll(slot);
  const rows = heldOf(slot);
  root.unmount();
  slot.remove();
  return { rows, paintMs, allRowsMs, ...scrolled };
}

const el = (tag: string, className: string, text?: string) => {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

export async function plainRun(count: number, limit: number | null): Promise<TicketsRun> {
  const fake = backend(count, limit);
  const slot = box();
  await checkpoint("start");
  const start = performance.now();
  // The reads the panel makes, through the same gateways.
  const [list, sprints] = await Promise.all([
    fetchTicketPages(fake.gateways.ticket, "p", limit === null ? {} : { limit }),
    fake.gateways.ticket.listSprints("p"),
  ]);
  // Laid out as the panel lays out its sections: headings with their counts, 12 px apart.
  const sections = el("div", "flex flex-col gap-3");
  for (const section of groupBySprint(list.items, sprints)) {
    const s = el("section", "flex flex-col gap-1");
    const h = el("h3", "flex items-center gap-2 text-xs font-semibold text-muted [font-variant:small-caps]", section.heading);
    h.appendChild(el("span", "rounded-full bg-raised px-1.5 text-xs font-normal", String(section.tickets.length)));
    s.appendChild(h);
    const list = el("ul", "flex flex-col gap-1");
    for (const t of section.tickets) {
      const li = el("li", "flex flex-col gap-1 rounded-md border border-border px-2 py-1.5");
      const line = el("div", "flex items-start gap-2");
      line.appendChild(el("button", "rounded bg-raised px-1.5 py-0.5 font-mono text-xs", t.ref));
      line.appendChild(el("button", "min-w-0 flex-1 truncate text-left text-sm", t.title));
      const status = statusEntry(t.status);
      const priority = priorityEntry(t.priority);
      line.appendChild(el("span", `inline-flex rounded-full px-2 py-0.5 text-xs font-medium ${status.badge}`, status.label));
      line.appendChild(el("span", `inline-flex rounded-full px-2 py-0.5 text-xs font-medium ${priority.badge}`, priority.label));
      li.appendChild(line);
      const select = el("select", "h-7 self-start rounded-md border border-border bg-raised px-1 text-xs") as HTMLSelectElement;
      select.setAttribute("aria-label", `sprint for ${t.ref}`);
      select.appendChild(new Option("— No sprint —", ""));
      for (const sp of sprints) select.appendChild(new Option(sp.name, sp.id));
      select.value = t.sprintId ?? "";
      li.appendChild(select);
      list.appendChild(li);
    }
    s.appendChild(list);
    sections.appendChild(s);
  }
  slot.appendChild(sections);
  await painted();
  const paintMs = performance.now() - start;
  await checkpoint("painted");
  const scrolled = await scroll(slot);
  const rows = rowsOf(slot);
  slot.remove();
  return { rows, paintMs, allRowsMs: paintMs, ...scrolled };
}
