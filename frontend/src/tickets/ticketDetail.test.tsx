import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import type { TicketDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { TicketDetail } from "./TicketDetail";
import { useTicketDetail, type TicketDetailVm } from "./useTicketDetail";

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

function setup() {
  const fake = createFakeGateways();
  const b = fake.backend;
  b.agents.set("p", [
    { id: "ada", name: "Ada", contextPath: "", profileId: "x", skills: [] },
    { id: "bob", name: "Bob", contextPath: "", profileId: "x", skills: [] },
  ]);
  b.seedSprints("p", "One");
  b.seedTicket("p", { title: "Title", description: "Desc", carnet: "notes", version: 5, links: [{ targetRef: "#2", kind: "blocks" }] });
  b.seedTicket("p", { title: "Other" });
  b.seedTicket("p", { title: "Third" });
  return fake;
}

function renderDetail(fake = setup()) {
  const onClose = vi.fn();
  const onOpenRef = vi.fn();
  render(
    <DIProvider gateways={fake.gateways}>
      <TicketDetail projectId="p" ticketRef="#1" onClose={onClose} onOpenRef={onOpenRef} />
    </DIProvider>,
  );
  return { ...fake, onClose, onOpenRef };
}

const value = (label: string) => (screen.getByLabelText(label) as HTMLInputElement).value;
const type = (label: string, text: string) => fireEvent.change(screen.getByLabelText(label), { target: { value: text } });

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("useTicketDetail", () => {
  function hook(fake = setup()) {
    const box: { vm: TicketDetailVm | null } = { vm: null };
    function Probe() {
      box.vm = useTicketDetail("p", "#1");
      return null;
    }
    render(
      <DIProvider gateways={fake.gateways}>
        <Probe />
      </DIProvider>,
    );
    return { ...fake, vm: () => box.vm! };
  }

  it.each<[string, (vm: TicketDetailVm) => Promise<boolean>, string, unknown[], string]>([
    ["updateFields", (vm) => vm.updateFields({ title: "T2" }), "ticket.update", ["p", "#1", { title: "T2", expectedVersion: 5 }], "notes"],
    ["saveCarnet", (vm) => vm.saveCarnet("new notes"), "ticket.updateCarnet", ["p", "#1", "new notes", 5], "new notes"],
    ["link", (vm) => vm.link("#3", "dependsOn"), "ticket.link", ["p", "#1", "#3", "dependsOn", 5], "notes"],
    ["unlink", (vm) => vm.unlink("#2", "blocks"), "ticket.unlink", ["p", "#1", "#2", 5, "blocks"], "notes"],
    ["assign", (vm) => vm.assign("ada", true), "ticket.assign", ["p", "#1", "ada", true, 5], "notes"],
    ["setSprint", (vm) => vm.setSprint("sprint-1"), "ticket.setTicketSprint", ["p", "#1", "sprint-1", 5], "notes"],
    ["setSprint to none", (vm) => vm.setSprint(null), "ticket.setTicketSprint", ["p", "#1", null, 5], "notes"],
  ])("%s sends its command with the loaded version and keeps the notebook", async (_name, act_, op, args, carnet) => {
    const { backend, vm } = hook();
    await flush();
    // No event after the change: the answer itself must be taken in.
    backend.domainListeners.clear();
    let ok = false;
    await act(async () => {
      ok = await act_(vm());
    });
    expect(ok).toBe(true);
    expect(backend.callsOf(op)).toEqual([args]);
    expect(vm().ticket?.version).toBe(6);
    expect(vm().ticket?.carnet).toBe(carnet);
  });

  it("remove sends no version; a refused change shows its message and leaves the ticket as loaded", async () => {
    const { backend, vm } = hook();
    await flush();
    backend.fail("ticket.update", { code: "INVALID", message: "title is empty" });
    await act(async () => {
      await vm().updateFields({ title: "" });
    });
    expect(vm().error).toBe("title is empty");
    expect(vm().ticket?.title).toBe("Title");
    await act(async () => {
      await vm().remove();
    });
    expect(backend.callsOf("ticket.delete")).toEqual([["p", "#1"]]);
    expect(vm().deleted).toBe(true);
  });

  it("a conflict under any code reloads, says so, and counts as a reload", async () => {
    const { backend, vm } = hook();
    await flush();
    const before = vm().reloadCount;
    backend.fail("ticket.update", { code: "CONFLICT", message: "issue version conflict: expected 5, actual 7" });
    backend.ticketsOf("p").tickets.get("#1")!.title = "Theirs";
    await act(async () => {
      await vm().updateFields({ title: "Mine" });
    });
    expect(vm().error).toBe("This ticket was modified elsewhere. It has been reloaded — re-apply your change.");
    expect(vm().conflict).toBe(true);
    expect(vm().ticket?.title).toBe("Theirs");
    expect(vm().reloadCount).toBe(before + 1);
  });

  it("ignores an older load's answer that arrives after a newer one", async () => {
    const fake = setup();
    const first = fake.backend.hold<TicketDto>("ticket.read");
    const { backend, vm } = hook(fake);
    await flush();
    backend.emitDomainEvent({ type: "issueStatusChanged", issueRef: "#1" });
    await flush();
    expect(vm().ticket?.title).toBe("Title");
    first.resolve({ ...vm().ticket!, title: "stale" });
    await flush();
    expect(vm().ticket?.title).toBe("Title");
  });

  it.each<[string, Record<string, unknown>, "deleted" | "reload" | "nothing"]>([
    ["its deletion in this project", { type: "issueDeleted", projectId: "p", issueRef: "#1" }, "deleted"],
    ["a deletion of #1 in another project", { type: "issueDeleted", projectId: "q", issueRef: "#1" }, "nothing"],
    ["a change of this reference", { type: "issueCarnetUpdated", issueRef: "#1" }, "reload"],
    ["a link made from another ticket", { type: "issueLinked", issueRef: "#2" }, "nothing"],
    ["a sprint event", { type: "sprintRenamed", issueRef: "#1" }, "nothing"],
  ])("on %s", async (_name, event, outcome) => {
    const { backend, vm } = hook();
    await flush();
    const reads = backend.callsOf("ticket.read").length;
    backend.emitDomainEvent(event as never);
    await flush();
    expect(vm().deleted).toBe(outcome === "deleted");
    expect(backend.callsOf("ticket.read").length - reads).toBe(outcome === "reload" ? 1 : 0);
  });
});

describe("TicketDetail", () => {
  it("typing in the description while another window changes the status keeps the text, and the untouched title moves on", async () => {
    const { backend } = renderDetail();
    await flush();
    type("Description", "typed");
    backend.changeTicketElsewhere("p", "#1", { status: "QA", title: "Renamed" }, "issueStatusChanged");
    await flush();
    expect(value("Description")).toBe("typed");
    expect(value("Title")).toBe("Renamed");
    expect((screen.getByLabelText("ticket status") as HTMLSelectElement).value).toBe("QA");
  });

  it("a save that meets a conflict shows the banner, keeps the typed title; 'Reset' shows the stored; a second save succeeds", async () => {
    const { backend } = renderDetail();
    await flush();
    type("Title", "Mine");
    // Another window saves first, and its event has not come yet.
    const t = backend.ticketsOf("p").tickets.get("#1")!;
    Object.assign(t, { title: "Theirs", description: "Their desc", version: 6 });
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("This ticket was modified elsewhere and reloaded. Re-apply your change.");
    expect(value("Title")).toBe("Mine");
    expect(value("Description")).toBe("Their desc");
    expect(backend.callsOf("ticket.update")).toEqual([["p", "#1", { title: "Mine", description: "Desc", expectedVersion: 5 }]]);
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await flush();
    expect(backend.callsOf("ticket.update").at(-1)).toEqual(["p", "#1", { title: "Mine", description: "Their desc", expectedVersion: 6 }]);
    expect(t.title).toBe("Mine");
    expect(screen.queryByRole("alert")).toBeNull();
    type("Title", "again");
    fireEvent.click(screen.getByRole("button", { name: "Reset" }));
    expect(value("Title")).toBe("Mine");
  });

  it("sends a status change at once", async () => {
    const { backend } = renderDetail();
    await flush();
    fireEvent.change(screen.getByLabelText("ticket status"), { target: { value: "closed" } });
    await flush();
    expect(backend.callsOf("ticket.update")).toEqual([["p", "#1", { status: "closed", expectedVersion: 5 }]]);
  });

  type Flow = [string, (() => void) | null, string, "closed" | "asks", [string, unknown[]][]];
  it.each<Flow>([
    ["nothing dirty closes at once", null, "close ticket #1", "closed", []],
    ["dirty fields, 'Sauvegarder' saves them and closes", () => type("Title", "T2"), "save and close", "closed",
      [["ticket.update", ["p", "#1", { title: "T2", description: "Desc", expectedVersion: 5 }]]]],
    ["a dirty notebook alone writes the notebook alone", () => type("ticket carnet", "n2"), "save and close", "closed",
      [["ticket.updateCarnet", ["p", "#1", "n2", 5]]]],
    ["both: fields first, then the notebook", () => { type("Description", "D2"); type("ticket carnet", "n2"); }, "save and close", "closed",
      [["ticket.update", ["p", "#1", { title: "Title", description: "D2", expectedVersion: 5 }]], ["ticket.updateCarnet", ["p", "#1", "n2", 6]]]],
    ["'Fermer sans sauvegarder' closes without writing", () => type("Title", "T2"), "close without saving", "closed", []],
    ["'Annuler' goes back to editing", () => type("Title", "T2"), "cancel close", "asks", []],
  ])("close: %s", async (_name, edit, button, outcome, writes) => {
    const { backend, onClose } = renderDetail();
    await flush();
    edit?.();
    fireEvent.click(screen.getByRole("button", { name: "close ticket #1" }));
    if (edit) {
      const dialog = screen.getByRole("dialog", { name: "unsaved changes" });
      expect(dialog.textContent).toBe(
        "Modifications non sauvegardéesVous avez des modifications non sauvegardées. Voulez-vous les sauvegarder avant de fermer\u00a0?AnnulerFermer sans sauvegarderSauvegarder",
      );
      fireEvent.click(within(dialog).getByRole("button", { name: button }));
    }
    await flush();
    expect(onClose).toHaveBeenCalledTimes(outcome === "closed" ? 1 : 0);
    const sent = backend.calls.filter((c) => c.op === "ticket.update" || c.op === "ticket.updateCarnet").map((c) => [c.op, c.args]);
    expect(sent).toEqual(writes);
  });

  it.each([
    ["clean, at once", null, null, true, []],
    ["typed in the description, asks and stays on 'Annuler'", () => type("Description", "D2 see #2"), "cancel close", false, []],
    ["typed in the notebook, drops it on 'Fermer sans sauvegarder'", () => type("ticket carnet", "n2"), "close without saving", true, []],
    ["typed in the description, saves it first on 'Sauvegarder'", () => type("Description", "D2"), "save and close", true,
      [["ticket.update", ["p", "#1", { title: "Title", description: "D2", expectedVersion: 5 }]]]],
  ] as const)("following a linked ticket: %s", async (_name, edit, button, opened, writes) => {
    const { backend, onClose, onOpenRef } = renderDetail();
    await flush();
    edit?.();
    // The description's own "#2" when it has one, else the link's chip.
    fireEvent.click(screen.getAllByRole("button", { name: "open ticket #2" })[0]!);
    if (button) fireEvent.click(within(screen.getByRole("dialog", { name: "unsaved changes" })).getByRole("button", { name: button }));
    await flush();
    expect(onOpenRef.mock.calls).toEqual(opened ? [["#2"]] : []);
    expect(onClose).not.toHaveBeenCalled();
    const sent = backend.calls.filter((c) => c.op === "ticket.update" || c.op === "ticket.updateCarnet").map((c) => [c.op, c.args]);
    expect(sent).toEqual(writes);
    if (!opened) expect(value("Description")).toBe("D2 see #2");
  });

  it("a failed save from the close dialog keeps the detail open", async () => {
    const { backend, onClose } = renderDetail();
    await flush();
    type("Title", "T2");
    backend.fail("ticket.update", { code: "INTERNAL", message: "disk full" });
    fireEvent.click(screen.getByRole("button", { name: "close ticket #1" }));
    fireEvent.click(screen.getByRole("button", { name: "save and close" }));
    await flush();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toContain("disk full");
  });

  it("links through the picker, which never offers the ticket itself or one already linked", async () => {
    const { backend } = renderDetail();
    await flush();
    expect(screen.getByRole("button", { name: "open ticket #2" }).parentElement!.textContent).toBe("blocks#2Remove");
    fireEvent.change(screen.getByLabelText("link kind"), { target: { value: "duplicates" } });
    fireEvent.click(screen.getByRole("button", { name: "add link" }));
    await flush();
    const picker = screen.getByRole("dialog", { name: "Lier un ticket" });
    expect(within(picker).getAllByRole("button", { name: /^select ticket / }).map((b) => b.getAttribute("aria-label"))).toEqual([
      "select ticket #3",
    ]);
    fireEvent.click(within(picker).getByRole("button", { name: "select ticket #3" }));
    await flush();
    expect(backend.callsOf("ticket.link")).toEqual([["p", "#1", "#3", "duplicates", 5]]);
    expect(screen.queryByRole("dialog", { name: "Lier un ticket" })).toBeNull();
  });

  it("assigns and unassigns agents; with every agent assigned the select reads 'No more agents'", async () => {
    const { backend } = renderDetail();
    await flush();
    expect(screen.getByText("No agents assigned.")).toBeTruthy();
    for (const id of ["ada", "bob"]) {
      fireEvent.change(screen.getByLabelText("assign agent"), { target: { value: id } });
      fireEvent.click(screen.getByRole("button", { name: "Assign" }));
      await flush();
    }
    const select = screen.getByLabelText("assign agent") as HTMLSelectElement;
    expect(select.disabled).toBe(true);
    expect(select.options[0]!.text).toBe("No more agents");
    fireEvent.click(screen.getByRole("button", { name: "unassign Ada" }));
    await flush();
    expect(backend.callsOf("ticket.assign").map((a) => a.slice(2, 4))).toEqual([["ada", true], ["bob", true], ["ada", false]]);
  });

  it("deletes after the confirmation, and closes when the deletion is announced", async () => {
    const { backend, onClose } = renderDetail();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Supprimer" }));
    const dialog = screen.getByRole("dialog", { name: "confirmer la suppression" });
    expect(within(dialog).getByText(/^Supprimer définitivement/).textContent).toBe(
      "Supprimer définitivement le ticket\u00a0#1\u00a0? Cette action est irréversible.",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "confirm delete" }));
    await flush();
    expect(backend.callsOf("ticket.delete")).toEqual([["p", "#1"]]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("Escape in a dialog over the detail closes that dialog alone", async () => {
    const { onClose } = renderDetail();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Supprimer" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "confirmer la suppression" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "add link" }));
    await flush();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Lier un ticket" })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a ticket deleted in another project with the same number leaves this one open", async () => {
    const { backend, onClose } = renderDetail();
    await flush();
    type("Title", "unsaved");
    backend.emitDomainEvent({ type: "issueDeleted", projectId: "other", issueRef: "#1" });
    await flush();
    expect(onClose).not.toHaveBeenCalled();
    expect(value("Title")).toBe("unsaved");
  });

  it("copies the delegation prompt and reads 'Copied' for a moment", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    try {
      renderDetail();
      await flush();
      fireEvent.click(screen.getByRole("button", { name: "Delegation context" }));
      await flush();
      expect(writeText).toHaveBeenCalledWith("Travaille sur le ticket #1 : Title");
      expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
      await act(async () => {
        vi.advanceTimersByTime(1200);
      });
      expect(screen.getByRole("button", { name: "Delegation context" })).toBeTruthy();
    } finally {
      vi.useRealTimers();
      Reflect.deleteProperty(navigator, "clipboard");
    }
  });

  it("says so when the ticket cannot be loaded", async () => {
    const fake = setup();
    fake.backend.fail("ticket.read", { code: "NOT_FOUND", message: "issue #1 not found" });
    renderDetail(fake);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("issue #1 not found");
    expect(screen.getByText("Ticket not found.")).toBeTruthy();
  });
});
