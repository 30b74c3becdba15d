import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { DIProvider } from "../gateways/DIProvider";
import type { SprintDto, TicketListDto, TicketSummaryDto } from "../gateways/records";
import { createFakeGateways, type FakeBackend } from "../test-support/fakeGateways";
import { ViewWindowRoot } from "../roots/ViewWindowRoot";
import { TicketsPanel, TicketsPanelHost } from "./TicketsPanel";

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

function setup(prepare?: (b: FakeBackend) => void) {
  const fake = createFakeGateways();
  fake.backend.agents.set("p", [{ id: "agent-ada-0001", name: "Ada", contextPath: "", profileId: "x", skills: [] }]);
  prepare?.(fake.backend);
  return fake;
}

function renderPanel(fake = setup(), projectId = "p") {
  const opened: string[] = [];
  const view = render(
    <DIProvider gateways={fake.gateways}>
      <TicketsPanel projectId={projectId} onOpen={(r) => opened.push(r)} />
    </DIProvider>,
  );
  return { ...fake, opened, view };
}

// Roles over hundreds of rows are slow in jsdom; the labels say the same.
const rowCount = () => document.querySelectorAll('[aria-label^="open ticket "]').length;
const listCalls = (b: FakeBackend) => b.callsOf("ticket.list");
const sectionRefs = () =>
  screen.queryAllByRole("region").map((s) => [
    s.getAttribute("aria-label"),
    within(s)
      .queryAllByRole("button", { name: /^open ticket / })
      .map((b) => b.textContent),
  ]);

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("TicketsPanel", () => {
  it("lists by sprint in the sprint list's order, then the tickets of no sprint", async () => {
    const fake = setup((b) => {
      const [one, two] = b.seedSprints("p", "One", "Two");
      b.seedTicket("p", { title: "in two", sprintId: two });
      b.seedTicket("p", { title: "loose", assignedAgentIds: ["agent-ada-0001", "deadbeef-cafe"] });
      b.seedTicket("p", { title: "in one", sprintId: one });
    });
    renderPanel(fake);
    await flush();
    expect(sectionRefs()).toEqual([
      ["sprint section One", ["#3"]],
      ["sprint section Two", ["#1"]],
      ["sprint section Sans sprint", ["#2"]],
    ]);
    expect(screen.getByText("Ada, deadbeef…")).toBeTruthy();
    expect(Array.from((screen.getByLabelText("sprint for #2") as HTMLSelectElement).options).map((o) => o.text)).toEqual([
      "— No sprint —",
      "One",
      "Two",
    ]);
  });

  it("shows 'Loading' until the list and its sprints are both in, then the sections at once", async () => {
    const fake = setup((b) => {
      const [one] = b.seedSprints("p", "One");
      b.seedTicket("p", { title: "in one", sprintId: one });
    });
    const sprints = fake.backend.hold<SprintDto[]>("ticket.listSprints");
    renderPanel(fake);
    expect(screen.getByText("Loading tickets…")).toBeTruthy();
    await flush();
    expect(listCalls(fake.backend)).toHaveLength(1);
    expect(screen.getByText("Loading tickets…")).toBeTruthy();
    expect(sectionRefs()).toEqual([]);
    sprints.resolve(fake.backend.sprintList("p"));
    await flush();
    expect(sectionRefs()).toEqual([["sprint section One", ["#1"]]]);
  });

  it("a failed sprint read still shows the list, under 'Sans sprint', with the message", async () => {
    const fake = setup((b) => {
      b.seedSprints("p", "One");
      b.seedTicket("p", { title: "loose" });
    });
    fake.backend.fail("ticket.listSprints", { code: "INTERNAL", message: "sprints unreadable" });
    renderPanel(fake);
    await flush();
    expect(sectionRefs()).toEqual([["sprint section Sans sprint", ["#1"]]]);
    expect(screen.getByRole("alert").textContent).toBe("sprints unreadable");
  });

  it("applies only the newest query's answer, whatever order the answers come in", async () => {
    const fake = setup();
    const first = fake.backend.hold<TicketListDto>("ticket.list");
    const typedA = fake.backend.hold<TicketListDto>("ticket.list");
    const typedAb = fake.backend.hold<TicketListDto>("ticket.list");
    renderPanel(fake);
    await flush();
    fireEvent.change(screen.getByLabelText("search tickets"), { target: { value: "a" } });
    await flush();
    fireEvent.change(screen.getByLabelText("search tickets"), { target: { value: "ab" } });
    await flush();
    expect(listCalls(fake.backend).map(([, q]) => (q as { text?: string }).text)).toEqual([undefined, "a", "ab"]);
    const row = (ref: string, title: string): TicketSummaryDto => ({ ref, path: "", title, status: "open", priority: "low", assignedAgentIds: [], updatedAt: "" });
    typedAb.resolve({ items: [row("#9", "newest")] });
    await flush();
    typedA.resolve({ items: [row("#1", "older")] });
    first.resolve({ items: [row("#2", "oldest")] });
    await flush();
    expect(screen.getByText("newest")).toBeTruthy();
    expect(screen.queryByText("older")).toBeNull();
    expect(screen.queryByText("oldest")).toBeNull();
    expect(screen.queryByRole("status", { name: "Loading" })).toBeNull();
  });

  // Paging past the backend's 500 is fetchTicketPages' (tested with the
  // arguments); here the panel grows the rows wanted and shows them all.
  it("'Load more' asks for 100 rows more each time, stores the rows wanted and shows every row fetched", async () => {
    const fake = setup((b) => {
      for (let i = 0; i < 250; i++) b.seedTicket("p", { title: `T${i + 1}` });
    });
    renderPanel(fake);
    await flush();
    expect(rowCount()).toBe(100);
    fireEvent.click(screen.getByText("Load more"));
    await flush();
    expect(listCalls(fake.backend).at(-1)).toEqual(["p", { statuses: [], priorities: [], limit: 200 }]);
    expect(rowCount()).toBe(200);
    expect(fake.backend.preferences.get("tickets:listFilters:p")).toBe('{"limit":200}');
    fireEvent.click(screen.getByText("Load more"));
    await flush();
    expect(listCalls(fake.backend).at(-1)).toEqual(["p", { statuses: [], priorities: [], limit: 300 }]);
    expect(rowCount()).toBe(250);
    expect(screen.queryByText("Load more")).toBeNull();
  }, 30_000);

  // Laid out as a 768 px window: rows of 66 px, 4 px apart, with 480 px
  // more below what shows make 18 rows in sight.
  it.each([
    ["two pages mount every row", 200, 200],
    ["past two pages only the rows in sight mount", 201, 18],
  ])("%s", async (_, count, mountedRows) => {
    const box = { top: 0, bottom: 768, left: 0, right: 800, width: 800, height: 768, x: 0, y: 0, toJSON: () => ({}) };
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(box as DOMRect);
    const fake = setup((b) => {
      for (let i = 0; i < count; i++) b.seedTicket("p", { title: `T${i + 1}` });
      b.preferences.set("tickets:listFilters:p", JSON.stringify({ limit: 300 }));
    });
    renderPanel(fake);
    await flush();
    expect(rowCount()).toBe(mountedRows);
    expect(screen.getByText(String(count))).toBeTruthy();
    rect.mockRestore();
  }, 30_000);

  // jsdom's window is 768 px high: 11 rows of 66 px, 4 px apart, show.
  it.each([
    ["laid out: the others mount after that paint", { width: 800, height: 600 }, 11],
    ["hidden: the others mount at once", { width: 0, height: 0 }, 30],
  ])("a short list's first paint holds the rows a window shows; %s", async (_, size, beforeTimer) => {
    const observers: { report: ResizeObserverCallback; targets: Element[] }[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        entry: { report: ResizeObserverCallback; targets: Element[] };
        constructor(report: ResizeObserverCallback) {
          this.entry = { report, targets: [] };
          observers.push(this.entry);
        }
        observe(el: Element) {
          this.entry.targets.push(el);
        }
        unobserve() {}
        disconnect() {}
      },
    );
    const fake = setup((b) => {
      for (let i = 0; i < 30; i++) b.seedTicket("p", { title: `T${i + 1}` });
    });
    renderPanel(fake);
    await flush();
    expect(rowCount()).toBe(11);
    expect(within(screen.getByRole("region", { name: "sprint section Sans sprint" })).getByText("30")).toBeTruthy();
    const body = observers.find((o) => o.targets.some((t) => t.tagName === "DIV"))!;
    act(() => body.report([{ contentRect: size }] as unknown as ResizeObserverEntry[], {} as ResizeObserver));
    expect(rowCount()).toBe(beforeTimer);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(rowCount()).toBe(30);
    vi.unstubAllGlobals();
  });

  it("a project switch reads the other project's stored query before anything is written", async () => {
    const fake = setup();
    fake.backend.preferences.set("tickets:listFilters:p", JSON.stringify({ text: "mine", statuses: ["QA"] }));
    fake.backend.preferences.set("tickets:listFilters:q", JSON.stringify({ priorities: ["high"] }));
    let switchTo: (id: string) => void = () => {};
    function Switcher() {
      const [id, setId] = useState("p");
      switchTo = setId;
      return <TicketsPanel projectId={id} onOpen={() => {}} />;
    }
    render(
      <DIProvider gateways={fake.gateways}>
        <Switcher />
      </DIProvider>,
    );
    await flush();
    act(() => switchTo("q"));
    await flush();
    expect(listCalls(fake.backend)).toEqual([
      ["p", { statuses: ["QA"], priorities: [], text: "mine" }],
      ["q", { statuses: [], priorities: ["high"] }],
    ]);
    fireEvent.click(screen.getByLabelText("filter status Open"));
    await flush();
    expect(fake.backend.preferences.get("tickets:listFilters:p")).toBe('{"text":"mine","statuses":["QA"]}');
    expect(fake.backend.preferences.get("tickets:listFilters:q")).toBe('{"statuses":["open"],"priorities":["high"]}');
  });

  it("stores each query change in the list form; clearing the last facet removes the key", async () => {
    const { backend } = renderPanel();
    await flush();
    const stored = () => backend.preferences.get("tickets:listFilters:p");
    fireEvent.click(screen.getByLabelText("filter status QA"));
    fireEvent.change(screen.getByLabelText("sort tickets by"), { target: { value: "title" } });
    await flush();
    expect(stored()).toBe('{"statuses":["QA"],"sort":{"field":"title","direction":"asc"}}');
    fireEvent.click(screen.getByRole("button", { name: "sort direction ascending" }));
    expect(screen.getByRole("button", { name: "sort direction descending" }).textContent).toBe("Décroissant ↓");
    fireEvent.change(screen.getByLabelText("sort tickets by"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "clear filters" }));
    await flush();
    expect(stored()).toBeUndefined();
    expect(listCalls(backend).at(-1)).toEqual(["p", { statuses: [], priorities: [] }]);
  });

  it("drops a stored assignee once the agents show it was deleted", async () => {
    const fake = setup();
    fake.backend.preferences.set("tickets:listFilters:p", JSON.stringify({ assignedAgentId: "gone", text: "x" }));
    renderPanel(fake);
    await flush();
    expect(fake.backend.preferences.get("tickets:listFilters:p")).toBe('{"text":"x"}');
    expect(listCalls(fake.backend).at(-1)).toEqual(["p", { statuses: [], priorities: [], text: "x" }]);
  });

  it("creates with a sprint chosen: two changes, then it opens the new ticket", async () => {
    const fake = setup((b) => b.seedSprints("p", "One"));
    const { backend, opened } = renderPanel(fake);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    expect(screen.getByRole("button", { name: "Create" }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(screen.getByLabelText("new ticket title"), { target: { value: "  Fix it  " } });
    fireEvent.change(screen.getByLabelText("new ticket priority"), { target: { value: "high" } });
    fireEvent.click(screen.getByRole("button", { name: "choose sprint for new ticket" }));
    await flush();
    expect(screen.getByRole("dialog", { name: "Sprint du nouveau ticket" })).toBeTruthy();
    fireEvent.click(screen.getByRole("option", { name: "select sprint One" }));
    expect(screen.getByRole("button", { name: "choose sprint for new ticket" }).textContent).toBe("One");
    const assigned = backend.hold("ticket.setTicketSprint");
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await flush();
    expect(backend.callsOf("ticket.create")).toEqual([["p", { title: "Fix it", priority: "high" }]]);
    expect(opened).toEqual([]);
    assigned.resolve({});
    await flush();
    expect(backend.callsOf("ticket.setTicketSprint")).toEqual([["p", "#1", "sprint-1", 1]]);
    expect(opened).toEqual(["#1"]);
    expect(screen.queryByLabelText("new ticket title")).toBeNull();
  });

  it("a refused creation keeps the form and shows the message", async () => {
    const { backend, opened } = renderPanel();
    await flush();
    backend.fail("ticket.create", { code: "INVALID", message: "title too long" });
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    fireEvent.change(screen.getByLabelText("new ticket title"), { target: { value: "<b>x</b>" } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("title too long");
    expect((screen.getByLabelText("new ticket title") as HTMLInputElement).value).toBe("<b>x</b>");
    expect(opened).toEqual([]);
  });

  it("moves a ticket from its row with the version it reads; a conflict shows and the list stays", async () => {
    const fake = setup((b) => {
      b.seedSprints("p", "One", "Two");
      b.seedTicket("p", { title: "A", version: 4 });
    });
    const { backend } = renderPanel(fake);
    await flush();
    fireEvent.change(screen.getByLabelText("sprint for #1"), { target: { value: "sprint-2" } });
    await flush();
    expect(backend.callsOf("ticket.read")).toEqual([["p", "#1", false]]);
    expect(backend.callsOf("ticket.setTicketSprint")).toEqual([["p", "#1", "sprint-2", 4]]);
    expect(sectionRefs()).toEqual([["sprint section Two", ["#1"]]]);
    backend.fail("ticket.setTicketSprint", { code: "INVALID", message: "issue version conflict: expected 5, actual 6" });
    fireEvent.change(screen.getByLabelText("sprint for #1"), { target: { value: "" } });
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("issue version conflict: expected 5, actual 6");
    expect(sectionRefs()).toEqual([["sprint section Two", ["#1"]]]);
  });

  // A row's select follows the sprints and its ticket wherever they change; names stay text.
  it.each([
    ["a sprint renamed elsewhere", (f: ReturnType<typeof setup>) => f.gateways.ticket.renameSprint("p", "sprint-1", "Uno", 1), ["— No sprint —", "Uno", "Two"], "sprint-1"],
    [
      "a sprint renamed to markup",
      (f: ReturnType<typeof setup>) => f.gateways.ticket.renameSprint("p", "sprint-1", `<img src=x onerror=alert(1)>&"</option>`, 1),
      ["— No sprint —", `<img src=x onerror=alert(1)>&"</option>`, "Two"],
      "sprint-1",
    ],
    ["the ticket moved elsewhere", (f: ReturnType<typeof setup>) => f.gateways.ticket.setTicketSprint("p", "#1", "sprint-2", 1), ["— No sprint —", "One", "Two"], "sprint-2"],
    ["its sprint deleted elsewhere", (f: ReturnType<typeof setup>) => f.gateways.ticket.deleteSprint("p", "sprint-1"), ["— No sprint —", "Two"], ""],
    [
      "a move from the row refused",
      (f: ReturnType<typeof setup>) => {
        f.backend.fail("ticket.setTicketSprint", { code: "INVALID", message: "refused" });
        fireEvent.change(screen.getByLabelText("sprint for #1"), { target: { value: "sprint-2" } });
      },
      ["— No sprint —", "One", "Two"],
      "sprint-1",
    ],
  ])("a row's sprint select after %s", async (_, change, options, value) => {
    const fake = setup((b) => {
      const [one] = b.seedSprints("p", "One", "Two");
      b.seedTicket("p", { title: "A", sprintId: one });
    });
    renderPanel(fake);
    await flush();
    await act(async () => void (await change(fake)));
    await flush();
    const select = screen.getByLabelText("sprint for #1") as HTMLSelectElement;
    expect([Array.from(select.options).map((o) => o.text), select.value]).toEqual([options, value]);
    expect(document.querySelector("img")).toBeNull();
  });

  it("an issueSprintChanged event reloads both the list and the sprints", async () => {
    const { backend } = renderPanel();
    await flush();
    backend.calls.length = 0;
    backend.emitDomainEvent({ type: "issueSprintChanged", issueRef: "#1", from: null, to: "s" });
    backend.emitDomainEvent({ type: "sprintRenamed" });
    backend.emitDomainEvent({ type: "issueUpdated" });
    await flush();
    expect(backend.calls.map((c) => c.op).sort()).toEqual(["ticket.list", "ticket.list", "ticket.listSprints", "ticket.listSprints"]);
  });

  it("shows titles as text and only #digits as chips", async () => {
    const fake = setup((b) => b.seedTicket("p", { title: "<img src=x onerror=alert(1)> #x" }));
    renderPanel(fake);
    await flush();
    expect(screen.getByText("<img src=x onerror=alert(1)> #x")).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
  });

  it.each([
    ["a failing list", (b: FakeBackend) => b.fail("ticket.list", { code: "X", message: "list down" }), "list down", "No tickets."],
    ["no tickets", () => {}, null, "No tickets."],
  ])("%s", async (_name, prepare, alert, body) => {
    const fake = setup();
    prepare(fake.backend);
    renderPanel(fake);
    await flush();
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
    expect(screen.getByText(body)).toBeTruthy();
  });
});

describe("TicketsPanelHost", () => {
  it("opens a ticket's detail from its row and switches to a ticket named in its description", async () => {
    const fake = setup((b) => {
      b.seedTicket("p", { title: "First", description: "see #2 and #99x" });
      b.seedTicket("p", { title: "Second" });
    });
    render(
      <DIProvider gateways={fake.gateways}>
        <TicketsPanelHost projectId="p" />
      </DIProvider>,
    );
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "First" }));
    await flush();
    const detail = screen.getByRole("dialog", { name: "ticket #1" });
    expect(within(detail).getByTestId("description-preview").textContent).toBe("see #2 and #99x");
    fireEvent.click(within(detail).getByRole("button", { name: "open ticket #2" }));
    await flush();
    expect(screen.getByRole("dialog", { name: "ticket #2" })).toBeTruthy();
    expect((screen.getByLabelText("Title") as HTMLInputElement).value).toBe("Second");
  });
});

describe("tickets in a detached window", () => {
  it("lists the focused project's tickets and follows a project switch", async () => {
    const fake = setup((b) => {
      b.seedTicket("p", { title: "in p" });
      b.seedTicket("q", { title: "in q" });
    });
    fake.backend.focused = { id: "p", name: "P", root: "/p" };
    render(
      <DIProvider gateways={fake.gateways}>
        <ViewWindowRoot panel="tickets" />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByText("in p")).toBeTruthy();
    act(() => fake.backend.emitFocusedProject({ id: "q", name: "Q", root: "/q" }));
    await flush();
    expect(screen.getByText("in q")).toBeTruthy();
    expect(screen.queryByText("in p")).toBeNull();
  });
});
