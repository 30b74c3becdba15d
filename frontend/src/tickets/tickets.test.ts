import { describe, expect, it } from "vitest";
import type { ReplyChunk, SprintDto, TicketDto, TicketSummaryDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { listArgs, listForm, pickerForm, readStoredTicketFilters, toggleValue, type TicketFilters } from "./filters";
import { createLatest } from "../lib/latest";
import { applyChunk, type ChatTurn } from "./useTicketChat";
import { reconcileEdits, type EditTexts } from "./useTicketDetail";
import { fetchTicketPages, groupBySprint, reorderedIds } from "./useTicketsPanel";

describe("stored ticket filters", () => {
  it.each<[string, unknown, ReadonlySet<string> | undefined, TicketFilters]>([
    ["null", null, undefined, {}],
    ["a list", [{ text: "x" }], undefined, {}],
    ["a scalar", "open", undefined, {}],
    ["an empty text", { text: "" }, undefined, {}],
    ["a text that is no string", { text: 4 }, undefined, {}],
    ["statuses twice and unknown, sort outside the four", { statuses: ["open", "open", "done"], sort: { field: "updatedAt", direction: "asc" } }, undefined, { statuses: ["open"] }],
    ["facets in stored order", { statuses: ["closed", "QA"], priorities: ["critical", "low", 3] }, undefined, { statuses: ["closed", "QA"], priorities: ["critical", "low"] }],
    ["facets with nothing valid left", { statuses: ["nope"], priorities: "high" }, undefined, {}],
    ["an agent with no valid set", { assignedAgentId: "a1" }, undefined, { assignedAgentId: "a1" }],
    ["an agent in the valid set", { assignedAgentId: "a1" }, new Set(["a1"]), { assignedAgentId: "a1" }],
    ["an agent outside the valid set", { assignedAgentId: "gone" }, new Set(["a1"]), {}],
    ["an empty agent", { assignedAgentId: "" }, undefined, {}],
    ["a sort with a bad direction", { sort: { field: "title", direction: "up" } }, undefined, {}],
    ["a full sort", { sort: { field: "priority", direction: "desc", extra: 1 } }, undefined, { sort: { field: "priority", direction: "desc" } }],
    ["limits", { limit: 300 }, undefined, { limit: 300 }],
    ["a zero limit", { limit: 0 }, undefined, {}],
    ["a fractional limit", { limit: 2.5 }, undefined, {}],
    ["a limit as text", { limit: "200" }, undefined, {}],
  ])("reads %s", (_name, raw, valid, expected) => {
    expect(readStoredTicketFilters(raw, valid)).toEqual(expected);
  });

  it.each<[string, TicketFilters, TicketFilters | null, TicketFilters | null]>([
    ["nothing", {}, null, null],
    ["an empty text and empty lists", { text: "", statuses: [], priorities: [] }, null, null],
    ["every member", { text: "x", statuses: ["QA"], priorities: ["low"], assignedAgentId: "a", sort: { field: "title", direction: "asc" }, limit: 200 },
      { text: "x", statuses: ["QA"], priorities: ["low"], assignedAgentId: "a", sort: { field: "title", direction: "asc" }, limit: 200 },
      { text: "x", statuses: ["QA"], priorities: ["low"], sort: { field: "title", direction: "asc" } }],
    ["only an assignee and a limit", { assignedAgentId: "a", limit: 100 }, { assignedAgentId: "a", limit: 100 }, null],
  ])("writes %s in the list and picker forms", (_name, filters, list, picker) => {
    expect(listForm(filters)).toEqual(list);
    expect(pickerForm(filters)).toEqual(picker);
  });

  it.each<[string[] | undefined, string, string[] | undefined]>([
    [undefined, "open", ["open"]],
    [["open"], "QA", ["open", "QA"]],
    [["open", "QA"], "open", ["QA"]],
    [["QA"], "QA", undefined],
  ])("toggling %j with %s gives %j", (list, value, expected) => {
    expect(toggleValue(list, value)).toEqual(expected);
  });
});

describe("ticket_list arguments", () => {
  it.each<[string, TicketFilters, { limit?: number; cursor?: string } | undefined, unknown]>([
    ["no filters", {}, undefined, { statuses: [], priorities: [] }],
    ["every filter", { text: "bug", statuses: ["open"], priorities: ["high"], assignedAgentId: "a", sort: { field: "number", direction: "desc" }, limit: 700 }, undefined,
      { statuses: ["open"], priorities: ["high"], text: "bug", assignedAgentId: "a", sort: { field: "number", direction: "desc" } }],
    ["a page", { text: "x" }, { limit: 200, cursor: "c" }, { statuses: [], priorities: [], text: "x", limit: 200, cursor: "c" }],
  ])("%s", (_name, filters, page, expected) => {
    expect(listArgs(filters, page)).toEqual(expected);
  });

  function seeded(count: number) {
    const fake = createFakeGateways();
    for (let i = 0; i < count; i++) fake.backend.seedTicket("p", { title: `T${i + 1}` });
    return fake;
  }

  it.each<[string, number, TicketFilters, { limit?: number; cursor?: boolean }[], number, boolean]>([
    ["no limit: one page of the backend's default", 250, {}, [{}], 100, true],
    ["a limit of 200 in one page", 250, { limit: 200 }, [{ limit: 200 }], 200, true],
    ["past 500: pages follow the cursor up to the limit", 1200, { limit: 700 }, [{ limit: 500 }, { limit: 200, cursor: true }], 700, true],
    ["fewer tickets than wanted: pages end with the cursor", 520, { limit: 900 }, [{ limit: 500 }, { limit: 400, cursor: true }], 520, false],
    ["exactly the limit", 300, { limit: 300 }, [{ limit: 300 }], 300, false],
  ])("%s", async (_name, count, query, pages, rows, more) => {
    const { gateways, backend } = seeded(count);
    const answer = await fetchTicketPages(gateways.ticket, "p", query);
    const sent = backend.callsOf("ticket.list").map(([, q]) => q as { limit?: number; cursor?: string });
    expect(sent.map((q) => ({ ...(q.limit !== undefined && { limit: q.limit }), ...(q.cursor !== undefined && { cursor: true }) }))).toEqual(pages);
    expect(sent.every((q, i) => i === 0 || q.cursor === backend.listTickets("p", { ...listArgs(query), limit: sent[i - 1]!.limit, cursor: sent[i - 1]!.cursor }).nextCursor)).toBe(true);
    expect(answer.items.length).toBe(rows);
    expect(answer.items.map((t) => t.ref).slice(-1)).toEqual([`#${rows}`]);
    expect(answer.nextCursor !== undefined).toBe(more);
  });
});

describe("fake ticket service", () => {
  it("keeps tickets and sprints per project, counts each sprint's tickets and announces every change", async () => {
    const { gateways: g, backend } = createFakeGateways();
    const events: unknown[] = [];
    await g.system.onDomainEvent((e) => events.push(e));
    const [s1] = backend.seedSprints("p", "One");
    const a = await g.ticket.create("p", { title: "A", priority: "high" });
    const other = await g.ticket.create("q", { title: "Q" });
    expect([a.ref, other.ref]).toEqual(["#1", "#1"]);
    const moved = await g.ticket.setTicketSprint("p", "#1", s1!, a.version);
    expect((await g.ticket.listSprints("p")).map((s) => [s.name, s.ticketCount])).toEqual([["One", 1]]);
    expect((await g.ticket.listSprints("q"))).toEqual([]);
    await g.ticket.update("p", "#1", { status: "QA", expectedVersion: moved.version });
    await g.ticket.deleteSprint("p", s1!);
    await g.ticket.delete("p", "#1");
    expect(events).toEqual([
      { type: "issueCreated", issueRef: "#1" },
      { type: "issueCreated", issueRef: "#1" },
      { type: "issueSprintChanged", issueRef: "#1", from: null, to: s1 },
      { type: "issueStatusChanged", issueRef: "#1" },
      { type: "sprintDeleted", sprintId: s1 },
      { type: "issueDeleted", projectId: "p", issueRef: "#1", freedSprint: null },
    ]);
  });

  it.each<[string, (ids: string[]) => string[]]>([
    ["one missing", (ids) => ids.slice(1)],
    ["one twice", (ids) => [ids[0]!, ids[0]!, ids[1]!]],
    ["an unknown id", (ids) => [ids[0]!, ids[1]!, "zzz"]],
  ])("refuses a reorder with %s", async (_name, pick) => {
    const { gateways: g, backend } = createFakeGateways();
    const ids = backend.seedSprints("p", "A", "B", "C");
    await expect(g.ticket.reorderSprints("p", pick(ids))).rejects.toEqual({ code: "INVALID", message: "orderedIds must name every sprint exactly once" });
    expect((await g.ticket.listSprints("p")).map((s) => s.name)).toEqual(["A", "B", "C"]);
  });

  it("filters, sorts and refuses a cursor it did not give", async () => {
    const { gateways: g, backend } = createFakeGateways();
    backend.seedTicket("p", { title: "beta", priority: "low", status: "closed" });
    backend.seedTicket("p", { title: "Alpha", priority: "critical", description: "about #1" });
    backend.seedTicket("p", { title: "gamma", priority: "high", assignedAgentIds: ["a"] });
    const refs = async (q: object) => (await g.ticket.list("p", q)).items.map((t) => t.ref);
    expect(await refs({ sort: { field: "priority", direction: "desc" } })).toEqual(["#2", "#3", "#1"]);
    expect(await refs({ sort: { field: "title", direction: "asc" } })).toEqual(["#2", "#1", "#3"]);
    expect(await refs({ text: "#1" })).toEqual(["#2"]);
    expect(await refs({ statuses: ["open"], assignedAgentId: "a" })).toEqual(["#3"]);
    expect(await refs({ limit: 0 })).toEqual(["#1"]);
    await expect(g.ticket.list("p", { cursor: "nope" })).rejects.toMatchObject({ code: "INVALID" });
  });

  it("plays scripted chat chunks, or holds them until the test sends them", async () => {
    const { gateways: g, backend } = createFakeGateways();
    backend.chatReplies.push([{ kind: "final", content: "done" }]);
    const seen: ReplyChunk[] = [];
    await g.ticket.sendTicketChat("s", "hi", (c) => seen.push(c));
    const held = backend.holdChat();
    let settled = false;
    const sending = g.ticket.sendTicketChat("s", "again", (c) => seen.push(c)).then(() => (settled = true));
    await Promise.resolve();
    held.chunk({ kind: "textDelta", text: "x" });
    expect(settled).toBe(false);
    held.end();
    await sending;
    expect(seen).toEqual([{ kind: "final", content: "done" }, { kind: "textDelta", text: "x" }]);
  });
});

const sprint = (id: string, order: number, name = id): SprintDto => ({ id, order, name, status: "planned", ticketCount: 0, version: 1 });
const item = (ref: string, sprintId?: string): TicketSummaryDto => ({
  ref,
  path: "",
  title: ref,
  status: "open",
  priority: "medium",
  assignedAgentIds: [],
  updatedAt: "",
  ...(sprintId && { sprintId }),
});

describe("sections and sprint order", () => {
  it.each<[string, TicketSummaryDto[], SprintDto[], [string, string[]][]]>([
    ["no tickets", [], [sprint("a", 1)], []],
    ["sprints in list order, empty ones left out, then no sprint",
      [item("#1", "b"), item("#2"), item("#3", "a"), item("#4", "b")],
      [sprint("b", 2, "Two"), sprint("c", 3, "Empty"), sprint("a", 1, "One")],
      [["Two", ["#1", "#4"]], ["One", ["#3"]], ["Sans sprint", ["#2"]]]],
    ["a sprint deleted elsewhere counts as none", [item("#1", "gone")], [sprint("a", 1)], [["Sans sprint", ["#1"]]]],
  ])("%s", (_name, items, sprints, expected) => {
    expect(groupBySprint(items, sprints).map((s) => [s.heading, s.tickets.map((t) => t.ref)])).toEqual(expected);
  });

  const three = [sprint("c", 3), sprint("a", 1), sprint("b", 2)];
  it.each<[string, "up" | "down", string[] | null]>([
    ["b", "up", ["b", "a", "c"]],
    ["b", "down", ["a", "c", "b"]],
    ["a", "up", null],
    ["c", "down", null],
    ["zz", "up", null],
  ])("moving %s %s sends %j", (id, direction, expected) => {
    expect(reorderedIds(three, id, direction)).toEqual(expected);
  });
});

const ticket = (title: string, description: string, carnet?: string): TicketDto => ({
  id: "t",
  ref: "#3",
  number: 3,
  title,
  description,
  status: "open",
  priority: "medium",
  links: [],
  assignedAgentIds: [],
  createdAt: "",
  updatedAt: "",
  version: 2,
  ...(carnet !== undefined && { carnet }),
});
const texts = (title: string, description: string, carnet: string): EditTexts => ({ title, description, carnet });

describe("edit fields across reloads", () => {
  it.each<[string, EditTexts | null, EditTexts, TicketDto, EditTexts]>([
    ["first load takes the ticket, an absent notebook as empty", null, texts("", "", ""), ticket("T", "D"), texts("T", "D", "")],
    ["untouched fields take the new values", texts("T", "D", "n"), texts("T", "D", "n"), ticket("T2", "D2", "n2"), texts("T2", "D2", "n2")],
    ["a typed description survives a status reload", texts("T", "D", "n"), texts("T", "typed", "n"), ticket("T", "D", "n"), texts("T", "typed", "n")],
    ["after a conflict the typed title stays, the others move on", texts("T", "D", "n"), texts("mine", "D", "n"), ticket("theirs", "D2", "n"), texts("mine", "D2", "n")],
    ["a typed notebook survives", texts("T", "D", "n"), texts("T", "D", "typed"), ticket("T", "D", "other"), texts("T", "D", "typed")],
  ])("%s", (_name, snapshot, edits, reloaded, expected) => {
    expect(reconcileEdits(snapshot, edits, reloaded)).toEqual(expected);
  });
});

describe("chat transcript", () => {
  const start: ChatTurn[] = [
    { role: "user", text: "hi" },
    { role: "assistant", text: "", pending: true },
  ];
  const run = (chunks: ReplyChunk[], from = start) => chunks.reduce(applyChunk, from);
  it.each<[string, ReplyChunk[], ChatTurn]>([
    ["deltas add up while pending", [{ kind: "textDelta", text: "Hel" }, { kind: "textDelta", text: "lo" }], { role: "assistant", text: "Hello", pending: true }],
    ["a tool activity adds a line", [{ kind: "textDelta", text: "a" }, { kind: "toolActivity", label: "read file" }], { role: "assistant", text: "a\n· read file", pending: true }],
    ["the final content replaces everything streamed",
      [{ kind: "textDelta", text: "a" }, { kind: "toolActivity", label: "t" }, { kind: "textDelta", text: "b" }, { kind: "final", content: "Answer" }],
      { role: "assistant", text: "Answer", pending: false }],
    ["an error replaces the text with a warning", [{ kind: "textDelta", text: "a" }, { kind: "error", message: "quota" }], { role: "assistant", text: "⚠️ quota", pending: false }],
  ])("%s", (_name, chunks, last) => {
    expect(run(chunks)).toEqual([start[0], last]);
  });

  it("leaves a transcript that does not end with an assistant turn as it is", () => {
    const turns: ChatTurn[] = [{ role: "user", text: "hi" }];
    expect(run([{ kind: "final", content: "x" }], turns)).toEqual(turns);
  });
});

describe("latest request", () => {
  it("only the newest request applies; dropping makes every earlier one stale", () => {
    const latest = createLatest();
    const first = latest.next();
    const second = latest.next();
    expect([first(), second()]).toEqual([false, true]);
    latest.reset();
    expect(second()).toBe(false);
  });
});
