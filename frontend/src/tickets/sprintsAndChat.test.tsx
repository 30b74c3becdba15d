import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import { createFakeGateways, type FakeBackend } from "../test-support/fakeGateways";
import { TicketChat } from "./TicketChat";
import { TicketsPanel } from "./TicketsPanel";

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});

function manager(prepare?: (b: FakeBackend) => void) {
  const fake = createFakeGateways();
  const [a, b, c] = fake.backend.seedSprints("p", "Alpha", "Beta", "Gamma");
  fake.backend.seedTicket("p", { title: "In alpha", sprintId: a });
  fake.backend.seedTicket("p", { title: "Loose" });
  fake.backend.seedTicket("p", { title: "Also loose", status: "closed" });
  prepare?.(fake.backend);
  render(
    <DIProvider gateways={fake.gateways}>
      <TicketsPanel projectId="p" onOpen={() => {}} />
    </DIProvider>,
  );
  return { ...fake, ids: [a!, b!, c!] };
}

async function openManager() {
  await flush();
  fireEvent.click(screen.getByRole("button", { name: "manage sprints" }));
  await flush();
  return screen.getByRole("dialog", { name: "manage sprints" });
}

const row = (name: string) => screen.getByRole("region", { name: `sprint row ${name}` });

describe("SprintsManager", () => {
  it("a blank name creates 'Sprint' followed by the count plus one", async () => {
    const { backend } = manager();
    await openManager();
    fireEvent.change(screen.getByLabelText("new sprint name"), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Create sprint" }));
    await flush();
    expect(backend.callsOf("ticket.createSprint")).toEqual([["p", "Sprint 4"]]);
    expect(row("Sprint 4").textContent).toContain("#4");
  });

  it.each<[string, "up" | "down", string[]]>([
    ["Beta", "up", ["Beta", "Alpha", "Gamma"]],
    ["Beta", "down", ["Alpha", "Gamma", "Beta"]],
  ])("moving %s %s sends every sprint once", async (name, direction, order) => {
    const { backend, ids } = manager();
    await openManager();
    expect(screen.getByRole("button", { name: "move sprint Alpha up" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: "move sprint Gamma down" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: `move sprint ${name} ${direction}` }));
    await flush();
    const byName = { Alpha: ids[0], Beta: ids[1], Gamma: ids[2] } as Record<string, string>;
    expect(backend.callsOf("ticket.reorderSprints")).toEqual([["p", order.map((n) => byName[n])]]);
    expect(screen.getAllByRole("region", { name: /^sprint row / }).map((r) => r.getAttribute("aria-label"))).toEqual(order.map((n) => `sprint row ${n}`));
  });

  it("'Save' waits for a different trimmed name; a conflict shows and the typed name stays", async () => {
    const { backend, ids } = manager();
    await openManager();
    const save = () => screen.getByRole("button", { name: "save sprint Alpha" });
    expect(save().hasAttribute("disabled")).toBe(true);
    fireEvent.change(screen.getByLabelText("rename sprint Alpha"), { target: { value: " Alpha " } });
    expect(save().hasAttribute("disabled")).toBe(true);
    fireEvent.change(screen.getByLabelText("rename sprint Alpha"), { target: { value: " Sprint A " } });
    backend.fail("ticket.renameSprint", { code: "INVALID", message: "sprint version conflict: expected 1, actual 2" });
    fireEvent.click(save());
    await flush();
    expect(within(screen.getByRole("dialog", { name: "manage sprints" })).getAllByRole("alert")[0]!.textContent).toBe(
      "sprint version conflict: expected 1, actual 2",
    );
    expect((screen.getByLabelText("rename sprint Alpha") as HTMLInputElement).value).toBe(" Sprint A ");
    fireEvent.click(save());
    await flush();
    expect(backend.callsOf("ticket.renameSprint").at(-1)).toEqual(["p", ids[0], "Sprint A", 1]);
    expect((screen.getByLabelText("rename sprint Sprint A") as HTMLInputElement).value).toBe("Sprint A");
  });

  it("deleting asks in French, then leaves the tickets in the project under 'Sans sprint'", async () => {
    const { backend, ids } = manager();
    await openManager();
    fireEvent.click(screen.getByRole("button", { name: "delete sprint Alpha" }));
    const confirm = screen.getByRole("dialog", { name: "delete sprint confirmation" });
    expect(within(confirm).getByRole("heading").textContent).toBe("Supprimer le sprint « Alpha »\u00a0?");
    expect(within(confirm).getByText(/^Les tickets/).textContent).toBe(
      "Les tickets de ce sprint ne seront pas supprimés\u00a0: ils seront simplement désassignés et retourneront au backlog «\u00a0Sans sprint\u00a0».",
    );
    fireEvent.click(within(confirm).getByRole("button", { name: "confirm delete sprint" }));
    await flush();
    expect(backend.callsOf("ticket.deleteSprint")).toEqual([["p", ids[0]]]);
    expect(screen.queryByRole("dialog", { name: "delete sprint confirmation" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.getByRole("region", { name: "sprint section Sans sprint" }).textContent).toContain("In alpha");
  });

  it("adds picked tickets to a sprint, each assignment started without waiting, and removes one", async () => {
    const { backend } = manager();
    await openManager();
    expect(within(row("Alpha")).getByText("In alpha")).toBeTruthy();
    expect(within(row("Beta")).getByText("No tickets in this sprint.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "add ticket to sprint Alpha" }));
    await flush();
    const picker = screen.getByRole("dialog", { name: "Ajouter des tickets au sprint « Alpha »" });
    expect(within(picker).queryByRole("checkbox", { name: "select ticket #1" })).toBeNull();
    const first = backend.hold("ticket.setTicketSprint");
    fireEvent.click(within(picker).getByRole("checkbox", { name: "select ticket #2" }));
    fireEvent.click(within(picker).getByRole("checkbox", { name: "select ticket #3" }));
    fireEvent.click(within(picker).getByRole("button", { name: "confirm ticket selection" }));
    await flush();
    expect(backend.callsOf("ticket.setTicketSprint").map((a) => a[1])).toEqual(["#2", "#3"]);
    first.resolve({});
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "remove #1 from sprint" }));
    await flush();
    expect(backend.callsOf("ticket.setTicketSprint").at(-1)).toEqual(["p", "#1", null, 1]);
  });

  it("with no sprints says so", async () => {
    const fake = createFakeGateways();
    render(
      <DIProvider gateways={fake.gateways}>
        <TicketsPanel projectId="p" onOpen={() => {}} />
      </DIProvider>,
    );
    const dialog = await openManager();
    expect(within(dialog).getByText("No sprints yet.")).toBeTruthy();
  });
});

describe("TicketChat", () => {
  function chat(withProfiles = true) {
    const fake = createFakeGateways();
    if (withProfiles) fake.backend.profiles = [{ id: "claude", name: "Claude Code" }];
    const view = render(
      <DIProvider gateways={fake.gateways}>
        <TicketChat projectId="p" ticketRef="#4" />
      </DIProvider>,
    );
    return { ...fake, view };
  }
  const bubbles = () => Array.from(screen.getByTestId("chat-transcript").querySelectorAll("[data-role]")).map((b) => [b.getAttribute("data-role"), b.textContent]);

  async function opened() {
    const c = chat();
    await flush();
    fireEvent.change(screen.getByLabelText("profil de l'assistant"), { target: { value: "claude" } });
    fireEvent.click(screen.getByRole("button", { name: "Ouvrir la conversation" }));
    await flush();
    return c;
  }

  it("with no profile the select is disabled and says so", async () => {
    chat(false);
    await flush();
    const select = screen.getByLabelText("profil de l'assistant") as HTMLSelectElement;
    expect(select.disabled).toBe(true);
    expect(select.options[0]!.text).toBe("Aucun profil disponible");
  });

  it("opens on the chosen profile, streams a reply, and lets no second message through until it ends", async () => {
    const { backend } = await opened();
    expect(backend.callsOf("ticket.openTicketChat")).toEqual([["p", "#4", "claude"]]);
    expect(screen.getByText("Démarrez la conversation en décrivant ce que l'assistant doit faire sur ce ticket.")).toBeTruthy();
    const held = backend.holdChat();
    fireEvent.change(screen.getByLabelText("message à l'assistant"), { target: { value: "  <i>fix</i> it  " } });
    fireEvent.keyDown(screen.getByLabelText("message à l'assistant"), { key: "Enter" });
    await flush();
    expect((screen.getByLabelText("message à l'assistant") as HTMLTextAreaElement).value).toBe("");
    act(() => {
      held.chunk({ kind: "textDelta", text: "Look" });
      held.chunk({ kind: "toolActivity", label: "read ticket" });
    });
    expect(bubbles()).toEqual([["user", "<i>fix</i> it"], ["assistant", "Look\n· read ticket"]]);
    expect((screen.getByLabelText("message à l'assistant") as HTMLTextAreaElement).disabled).toBe(true);
    act(() => held.chunk({ kind: "final", content: "Done." }));
    held.end();
    await flush();
    expect(bubbles()).toEqual([["user", "<i>fix</i> it"], ["assistant", "Done."]]);
    expect(document.querySelector("i")).toBeNull();
    expect(backend.callsOf("ticket.sendTicketChat").map((a) => a.slice(0, 2))).toEqual([["chat-1", "<i>fix</i> it"]]);
  });

  it("a failed send stops the pending turn with what it has and shows the message", async () => {
    const { backend } = await opened();
    const held = backend.holdChat();
    fireEvent.change(screen.getByLabelText("message à l'assistant"), { target: { value: "go" } });
    fireEvent.click(screen.getByRole("button", { name: "Envoyer" }));
    await flush();
    act(() => held.chunk({ kind: "textDelta", text: "part" }));
    held.fail({ code: "INTERNAL", message: "session ended" });
    await flush();
    expect(bubbles()).toEqual([["user", "go"], ["assistant", "part"]]);
    expect(screen.getByRole("alert").textContent).toBe("session ended");
    expect((screen.getByLabelText("message à l'assistant") as HTMLTextAreaElement).disabled).toBe(false);
  });

  it("closing clears the transcript even when closing fails; going away closes an open session", async () => {
    const { backend, view } = await opened();
    backend.chatReplies.push([{ kind: "final", content: "ok" }]);
    fireEvent.change(screen.getByLabelText("message à l'assistant"), { target: { value: "go" } });
    fireEvent.click(screen.getByRole("button", { name: "Envoyer" }));
    await flush();
    backend.fail("ticket.closeTicketChat", { code: "X", message: "close failed" });
    fireEvent.click(screen.getByRole("button", { name: "Fermer la conversation" }));
    await flush();
    expect(screen.queryByTestId("chat-transcript")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("close failed");
    fireEvent.change(screen.getByLabelText("profil de l'assistant"), { target: { value: "claude" } });
    fireEvent.click(screen.getByRole("button", { name: "Ouvrir la conversation" }));
    await flush();
    view.unmount();
    await flush();
    // Each by the session it opened.
    expect(backend.callsOf("ticket.closeTicketChat")).toEqual([["p", "#4", "chat-1"], ["p", "#4", "chat-2"]]);
  });
});
