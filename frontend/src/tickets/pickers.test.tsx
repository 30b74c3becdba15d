import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import type { TicketListDto } from "../gateways/records";
import { createFakeGateways, type FakeBackend } from "../test-support/fakeGateways";
import { linkifyTicketRefs, TicketFilterBar } from "./components";
import { SprintPicker, TicketPicker, type TicketPickerProps } from "./pickers";

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

function setup() {
  const fake = createFakeGateways();
  fake.backend.seedTicket("p", { title: "One", status: "open" });
  fake.backend.seedTicket("p", { title: "Two", status: "QA", priority: "high" });
  fake.backend.seedTicket("p", { title: "Three", status: "closed" });
  return fake;
}

function renderPicker(props: Partial<TicketPickerProps> = {}, fake = setup()) {
  const onSelect = vi.fn();
  const onClose = vi.fn();
  render(
    <DIProvider gateways={fake.gateways}>
      <button>before</button>
      <TicketPicker open projectId="p" onSelect={onSelect} onClose={onClose} {...props} />
    </DIProvider>,
  );
  return { ...fake, onSelect, onClose };
}

const rows = () => Array.from(document.querySelectorAll('[aria-label^="select ticket "]')).map((b) => b.getAttribute("aria-label")!.slice(14));
const lists = (b: FakeBackend) => b.callsOf("ticket.list").map(([, q]) => q);

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe("linkifyTicketRefs", () => {
  it.each<[string, string[]]>([
    ["see #12 and #3.", ["see ", "[#12]", " and ", "[#3]", "."]],
    ["#1#2", ["[#1]", "[#2]"]],
    ["# 4, #x, ##5", ["# 4, #x, #", "[#5]"]],
    ["<b>#7</b>", ["<b>", "[#7]", "</b>"]],
    ["", []],
  ])("%j", (text, pieces) => {
    const out = linkifyTicketRefs(text, () => {}).map((p) =>
      typeof p === "string" ? p : `[${(p as { props: { ticketRef: string } }).props.ticketRef}]`,
    );
    expect(out).toEqual(pieces);
  });
});

describe("TicketFilterBar", () => {
  it("shows its labels, and the clear button only with a facet selected", () => {
    const props = {
      text: "",
      onTextChange: () => {},
      onToggleStatus: () => {},
      onTogglePriority: () => {},
      onClearFacets: () => {},
    };
    const { rerender } = render(<TicketFilterBar {...props} statuses={[]} priorities={[]} />);
    expect((screen.getByLabelText("search tickets") as HTMLInputElement).placeholder).toBe("Search title/description…");
    expect(screen.getByRole("group", { name: "filter by status" }).textContent).toBe("StatutOpenIn progressQAClosed");
    expect(screen.getByRole("group", { name: "filter by priority" }).textContent).toBe("PrioritéLowMediumHighCritical");
    expect(screen.queryByRole("group", { name: "sort tickets" })).toBeNull();
    expect(screen.queryByRole("button", { name: "clear filters" })).toBeNull();
    rerender(<TicketFilterBar {...props} statuses={[]} priorities={["low"]} sort={{ field: "status", direction: "desc" }} onSortChange={() => {}} />);
    expect(screen.getByRole("group", { name: "sort tickets" }).textContent).toBe("Trier parPar défautNuméroPrioritéStatutTitreDécroissant ↓");
    expect(screen.getByRole("button", { name: "clear filters" }).textContent).toBe("Effacer");
  });
});

describe("TicketPicker", () => {
  it("sends one request 200 ms after the last keystroke, and ignores an older answer arriving after a newer request", async () => {
    vi.useFakeTimers();
    const fake = setup();
    const first = fake.backend.hold<TicketListDto>("ticket.list");
    const { backend } = renderPicker({}, fake);
    await flush();
    for (const text of ["t", "tw", "two"]) {
      fireEvent.change(screen.getByLabelText("search tickets"), { target: { value: text } });
      await act(async () => {
        vi.advanceTimersByTime(150);
      });
    }
    expect(lists(backend)).toEqual([{}]);
    await act(async () => {
      vi.advanceTimersByTime(50);
    });
    await flush();
    expect(lists(backend)).toEqual([{}, { text: "two" }]);
    expect(rows()).toEqual(["#2"]);
    first.resolve({ items: [] });
    await flush();
    expect(rows()).toEqual(["#2"]);
    expect(backend.preferences.get("tickets:pickerFilters:p")).toBe('{"text":"two"}');
  });

  it("reads stored filters leniently: duplicates and unknown words dropped, a foreign sort ignored", async () => {
    const fake = setup();
    fake.backend.preferences.set("tickets:pickerFilters:p", JSON.stringify({ statuses: ["open", "open", "nope"], sort: { field: "age", direction: "asc" } }));
    renderPicker({}, fake);
    await flush();
    expect(lists(fake.backend)).toEqual([{ statuses: ["open"] }]);
    fireEvent.click(screen.getByLabelText("filter status Open"));
    await flush();
    expect(lists(fake.backend).at(-1)).toEqual({});
    expect(fake.backend.preferences.has("tickets:pickerFilters:p")).toBe(false);
  });

  it("removes a stored value that is not JSON and starts with no filters", async () => {
    const fake = setup();
    fake.backend.preferences.set("tickets:pickerFilters:p", "{not json");
    renderPicker({}, fake);
    await flush();
    expect(fake.backend.preferences.has("tickets:pickerFilters:p")).toBe(false);
    expect(lists(fake.backend)).toEqual([{}]);
  });

  it("an initial query wins over the stored filters; without persistence nothing is stored", async () => {
    const fake = setup();
    fake.backend.preferences.set("tickets:pickerFilters:p", JSON.stringify({ text: "stored", priorities: ["low"] }));
    renderPicker({ initialQuery: { text: "given", limit: 2 }, persistFilters: false }, fake);
    await flush();
    expect(lists(fake.backend)).toEqual([{ text: "given", limit: 2 }]);
    fireEvent.click(screen.getByLabelText("filter priority High"));
    await flush();
    expect(lists(fake.backend).at(-1)).toEqual({ priorities: ["high"], text: "given", limit: 2 });
    expect(fake.backend.preferences.get("tickets:pickerFilters:p")).toBe('{"text":"stored","priorities":["low"]}');
  });

  it("never shows an excluded ticket, and loads more through the cursor", async () => {
    const fake = setup();
    for (let i = 0; i < 3; i++) fake.backend.seedTicket("p", { title: `More ${i}` });
    renderPicker({ excludeRefs: ["#2"], initialQuery: { limit: 4 } }, fake);
    await flush();
    expect(rows()).toEqual(["#1", "#3", "#4"]);
    fireEvent.click(screen.getByRole("button", { name: "Load more" }));
    await flush();
    expect(rows()).toEqual(["#1", "#3", "#4", "#5", "#6"]);
    expect(screen.queryByRole("button", { name: "Load more" })).toBeNull();
  });

  it("single mode resolves the row, hands it over and closes; a failed resolution shows and re-enables", async () => {
    const { backend, onSelect, onClose } = renderPicker();
    await flush();
    backend.fail("ticket.read", { code: "NOT_FOUND", message: "issue #2 not found" });
    fireEvent.click(screen.getByRole("button", { name: "select ticket #2" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("issue #2 not found");
    expect(screen.getByRole("button", { name: "select ticket #2" }).hasAttribute("disabled")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "select ticket #2" }));
    await flush();
    expect(onSelect).toHaveBeenCalledWith({ ref: "#2", id: "ticket-2", number: 2, title: "Two", status: "QA", priority: "high" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("multi mode keeps the clicking order and names the count", async () => {
    const { onSelect } = renderPicker({ selectionMode: "multi", confirmLabel: "Ajouter au sprint" });
    await flush();
    const confirm = () => screen.getByRole("button", { name: "confirm ticket selection" });
    expect(confirm().textContent).toBe("Ajouter au sprint");
    expect(confirm().hasAttribute("disabled")).toBe(true);
    expect(screen.getByText("0 sélectionné")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "select ticket #3" }));
    expect(screen.getByText("1 sélectionné")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "select ticket #1" }));
    expect(screen.getByRole("checkbox", { name: "select ticket #1" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("2 sélectionnés")).toBeTruthy();
    expect(confirm().textContent).toBe("Ajouter au sprint (2)");
    fireEvent.click(confirm());
    await flush();
    expect(onSelect.mock.calls[0]![0].map((t: { ref: string }) => t.ref)).toEqual(["#3", "#1"]);
  });

  it("takes the focus, closes on Escape and gives the focus back", async () => {
    const fake = setup();
    const onClose = vi.fn();
    const { rerender } = render(
      <DIProvider gateways={fake.gateways}>
        <button>before</button>
        <TicketPicker open={false} projectId="p" onSelect={() => {}} onClose={onClose} />
      </DIProvider>,
    );
    screen.getByRole("button", { name: "before" }).focus();
    const again = (open: boolean) =>
      rerender(
        <DIProvider gateways={fake.gateways}>
          <button>before</button>
          <TicketPicker open={open} projectId="p" onSelect={() => {}} onClose={onClose} />
        </DIProvider>,
      );
    again(true);
    await flush();
    const dialog = screen.getByRole("dialog", { name: "Sélectionner un ticket" });
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    again(false);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "before" }));
  });
});

describe("SprintPicker", () => {
  it("offers 'Sans sprint', then the sprints by order with their counts; choosing hands the sprint over", async () => {
    const fake = createFakeGateways();
    const [a, b] = fake.backend.seedSprints("p", "Alpha", "Beta");
    fake.backend.ticketsOf("p").sprints[0]!.order = 9;
    fake.backend.seedTicket("p", { title: "x", sprintId: a });
    const onSelect = vi.fn();
    const onClose = vi.fn();
    render(
      <DIProvider gateways={fake.gateways}>
        <SprintPicker open projectId="p" selectedSprintId={b} onSelect={onSelect} onClose={onClose} />
      </DIProvider>,
    );
    await flush();
    const options = within(screen.getByRole("listbox")).getAllByRole("option");
    expect(options.map((o) => [o.getAttribute("aria-label"), o.getAttribute("aria-selected"), o.textContent])).toEqual([
      ["select no sprint", "false", "Sans sprint"],
      ["select sprint Beta", "true", "✓Beta0"],
      ["select sprint Alpha", "false", "Alpha1"],
    ]);
    fireEvent.click(options[0]!);
    expect(onSelect).toHaveBeenCalledWith(null);
    expect(onClose).toHaveBeenCalled();
  });

  it.each<[string, (b: FakeBackend) => void, string | null, string | null]>([
    ["a failed list still offers 'Sans sprint'", (b) => b.fail("ticket.listSprints", { code: "X", message: "sprints down" }), "sprints down", null],
    ["no sprints", () => {}, null, "No sprints yet."],
  ])("%s", async (_name, prepare, alert, empty) => {
    const fake = createFakeGateways();
    prepare(fake.backend);
    render(
      <DIProvider gateways={fake.gateways}>
        <SprintPicker open projectId="p" onSelect={() => {}} onClose={() => {}} />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByRole("option", { name: "select no sprint" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
    expect(screen.queryByText("No sprints yet.")?.textContent ?? null).toBe(empty);
  });
});
