import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ReactElement } from "react";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../../gateways/DIProvider";
import { createFakeGateways, type FakeBackend } from "../../test-support/fakeGateways";
import { listFiltersKey } from "../../tickets/filters";
import { WebSprintsView } from "../WebSprintsView";
import { WebTicketsView } from "./WebTicketsView";

const P = "p1";
const flush = async (n = 8) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

function seed(backend: FakeBackend) {
  const [s1, s2] = backend.seedSprints(P, "Alpha", "Beta");
  backend.seedTicket(P, { title: "Login", sprintId: s1, status: "inProgress", priority: "high", assignedAgentIds: ["a1"] });
  backend.seedTicket(P, { title: "Logout", sprintId: s1 });
  backend.seedTicket(P, { title: "Docs" });
  backend.workStates.set(P, {
    agents: [{ agentId: "a1", name: "Ada", profileId: "p", busy: { state: "idle" }, tickets: [], inbox: [], inboxDepth: 0, backgroundTasks: [] }],
    conversations: [],
  });
  return { s1: s1!, s2: s2! };
}

function mount(ui: (b: FakeBackend) => ReactElement, prepare?: (b: FakeBackend) => void) {
  const fake = createFakeGateways();
  const ids = seed(fake.backend);
  prepare?.(fake.backend);
  render(<DIProvider gateways={fake.gateways}>{ui(fake.backend)}</DIProvider>);
  return { ...fake, ...ids };
}

const listed = () =>
  screen.queryByTestId("web-ticket-list")
    ? within(screen.getByTestId("web-ticket-list"))
        .queryAllByRole("region")
        .map((section) => [section.getAttribute("aria-label"), within(section).getAllByRole("button").map((b) => b.getAttribute("aria-label"))])
    : [];

const select = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("remote tickets list", () => {
  it("groups tickets by sprint, then Sans sprint, with French labels", async () => {
    mount(() => <WebTicketsView projectId={P} />);
    await flush();
    expect(listed()).toEqual([
      ["Tickets — Alpha", ["#1, Login, statut En cours, priorité Haute", "#2, Logout, statut Ouvert, priorité Moyenne"]],
      ["Tickets — Sans sprint", ["#3, Docs, statut Ouvert, priorité Moyenne"]],
    ]);
    const first = screen.getByRole("button", { name: /^#1, Login/ });
    expect(first.textContent).toBe("#1LoginEn coursHaute· Alpha· Ada");
  });

  it.each([
    ["Filtrer par statut", "QA", { statuses: ["QA"] }],
    ["Filtrer par priorité", "critical", { priorities: ["critical"] }],
    ["Filtrer par agent assigné", "a1", { assignedAgentId: "a1" }],
    ["Trier les tickets", "title", { sort: { field: "title", direction: "asc" } }],
  ])("%s set to %j stores %j", async (label, value, stored) => {
    const fake = mount(() => <WebTicketsView projectId={P} />);
    await flush();
    select(label, value);
    await flush();
    expect(fake.gateways.uiPreferences.read(listFiltersKey(P))).toEqual(stored);
    select(label, "");
    await flush();
    expect(fake.gateways.uiPreferences.read(listFiltersKey(P))).toBeNull();
  });

  it("filters on both stored statuses while the select shows the first", async () => {
    const fake = mount(() => <WebTicketsView projectId={P} />);
    await flush();
    // A second view of the same backend starts from the stored query.
    const second = createFakeGateways(fake.backend);
    second.gateways.uiPreferences.write(listFiltersKey(P), { statuses: ["inProgress", "open"] });
    render(
      <DIProvider gateways={second.gateways}>
        <div data-testid="second">
          <WebTicketsView projectId={P} />
        </div>
      </DIProvider>,
    );
    await flush();
    const view = within(screen.getByTestId("second"));
    expect((view.getByLabelText("Filtrer par statut") as HTMLSelectElement).value).toBe("inProgress");
    expect(fake.backend.callsOf("ticket.list").at(-1)![1]).toMatchObject({ statuses: ["inProgress", "open"] });
  });

  it("says when the project has no ticket, and when the filters match none; the reset drops sort and limit", async () => {
    const fake = createFakeGateways();
    fake.gateways.uiPreferences.write(listFiltersKey(P), { text: "zzz", sort: { field: "title", direction: "asc" }, limit: 300 });
    render(
      <DIProvider gateways={fake.gateways}>
        <WebTicketsView projectId={P} />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByText("Aucun ticket ne correspond aux filtres.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Réinitialiser les filtres" }));
    await flush();
    expect(fake.gateways.uiPreferences.read(listFiltersKey(P))).toBeNull();
    expect(screen.getByText("Aucun ticket dans ce projet.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Créer un ticket" }));
    expect(screen.getByText("Nouveau ticket")).toBeTruthy();
  });

  it("focused on a sprint shows only its tickets", async () => {
    mount((b) => <WebTicketsView projectId={P} focusSprintId={b.ticketsOf(P).sprints[0]!.id} />);
    await flush();
    expect(screen.getByText("Filtré sur le sprint « Alpha »")).toBeTruthy();
    expect(listed().map(([heading]) => heading)).toEqual(["Tickets — Alpha"]);
  });

  it("focused on an empty sprint leaves the list area empty without a message", async () => {
    mount((b) => <WebTicketsView projectId={P} focusSprintId={b.ticketsOf(P).sprints[1]!.id} />);
    await flush();
    expect(screen.getByText("Filtré sur le sprint « Beta »")).toBeTruthy();
    expect(listed()).toEqual([]);
    expect(screen.queryByText("Aucun ticket ne correspond aux filtres.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Voir tous les tickets" }));
    await flush();
    expect(listed().map(([heading]) => heading)).toEqual(["Tickets — Alpha", "Tickets — Sans sprint"]);
  });

  it("takes a new ticket while the list is still loading", async () => {
    let loading: { called: boolean } | undefined;
    const fake = mount(
      () => <WebTicketsView projectId={P} />,
      (backend) => (loading = backend.hold("ticket.list")),
    );
    fireEvent.click(screen.getByRole("button", { name: "+ Ticket" }));
    await flush();
    expect(loading?.called).toBe(true);
    fireEvent.change(screen.getByLabelText("Titre"), { target: { value: "Export" } });
    const create = screen.getByRole("button", { name: "Créer" }) as HTMLButtonElement;
    expect([(screen.getByLabelText("Titre") as HTMLInputElement).disabled, create.disabled]).toEqual([false, false]);
    fireEvent.click(create);
    await flush();
    expect(fake.backend.callsOf("ticket.create").at(-1)).toEqual([P, { title: "Export", priority: "medium" }]);
  });

  it("creates a ticket in a sprint and shows its detail; a failure keeps the form", async () => {
    const fake = mount(() => <WebTicketsView projectId={P} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "+ Ticket" }));
    const create = screen.getByRole("button", { name: "Créer" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("Titre"), { target: { value: "   " } });
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Titre"), { target: { value: "  Export  " } });
    select("Priorité", "critical");
    select("Sprint", fake.s2);
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "  CSV  " } });
    fake.backend.fail("ticket.create", { code: "INVALID", message: "title too long" });
    fireEvent.click(create);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("title too long");
    expect((screen.getByLabelText("Titre") as HTMLInputElement).value).toBe("  Export  ");
    fireEvent.click(screen.getByRole("button", { name: "Créer" }));
    await flush();
    expect(fake.backend.callsOf("ticket.create").at(-1)).toEqual([P, { title: "Export", priority: "critical", description: "CSV" }]);
    expect(fake.backend.ticketsOf(P).tickets.get("#4")!.sprintId).toBe(fake.s2);
    expect(screen.getByRole("button", { name: "← Tickets" })).toBeTruthy();
    expect(screen.getByText("· Beta")).toBeTruthy();
  });
});

describe("remote ticket detail", () => {
  async function openDetail(ref = "#1") {
    const fake = mount(() => <WebTicketsView projectId={P} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${ref},`) }));
    await flush();
    return fake;
  }

  it("shows the sections, folded where they should be, and no assistant", async () => {
    await openDetail();
    const sections = screen.getAllByRole("button", { expanded: true }).map((b) => b.textContent);
    expect(sections).toEqual(["▾Résumé", "▾Statut et priorité", "▾Carnet"]);
    expect(screen.getAllByRole("button", { expanded: false }).map((b) => b.textContent)).toEqual(["▸Agents assignés", "▸Liens", "▸Zone dangereuse"]);
    expect(screen.queryByText(/assistant|Delegation/i)).toBeNull();
  });

  it("keeps the user's unsaved text through a conflict reload and says so", async () => {
    const fake = await openDetail();
    fireEvent.change(screen.getByDisplayValue("Login"), { target: { value: "Login v2" } });
    act(() => {
      const t = fake.backend.ticketsOf(P).tickets.get("#1")!;
      Object.assign(t, { description: "changed elsewhere", version: t.version + 1 });
    });
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Ce ticket a été modifié ailleurs et rechargé. Réappliquez votre modification.");
    expect((screen.getByDisplayValue("Login v2") as HTMLInputElement).value).toBe("Login v2");
    expect(screen.getByDisplayValue("changed elsewhere")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await flush();
    expect(fake.backend.ticketsOf(P).tickets.get("#1")!.title).toBe("Login v2");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("asks before leaving with unsaved edits; saving then leaves", async () => {
    const fake = await openDetail();
    fireEvent.change(screen.getByLabelText("Carnet"), { target: { value: "notes" } });
    fireEvent.click(screen.getByRole("button", { name: "← Tickets" }));
    const dialog = screen.getByRole("alertdialog", { name: "Modifications non enregistrées" });
    expect(within(dialog).getAllByRole("button").map((b) => b.textContent)).toEqual(["Continuer l'édition", "Ignorer", "Enregistrer et quitter"]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Enregistrer et quitter" }));
    await flush();
    expect(fake.backend.ticketsOf(P).tickets.get("#1")!.carnet).toBe("notes");
    expect(screen.getByTestId("web-ticket-list")).toBeTruthy();
  });

  it("follows a link in place, and ← Tickets returns to the list", async () => {
    const fake = await openDetail();
    fireEvent.click(screen.getByRole("button", { name: "Liens" }));
    expect(screen.getByText("Aucun ticket lié.")).toBeTruthy();
    select("Type de lien", "blocks");
    fireEvent.click(screen.getByRole("button", { name: "+ Lier" }));
    await flush();
    const picker = screen.getByRole("dialog", { name: "Lier un ticket" });
    expect(document.activeElement?.textContent).toBe("Fermer");
    expect(within(picker).getAllByRole("button").slice(1).map((b) => b.getAttribute("aria-label"))).toEqual(["#2, Logout", "#3, Docs"]);
    fireEvent.click(within(picker).getByRole("button", { name: "#3, Docs" }));
    await flush();
    expect(fake.backend.ticketsOf(P).tickets.get("#1")!.links).toEqual([{ targetRef: "#3", kind: "blocks" }]);
    expect(screen.getByText("bloque", { selector: "span" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "#3" }));
    await flush();
    expect(screen.getByDisplayValue("Docs")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "← Tickets" }));
    expect(screen.getByTestId("web-ticket-list")).toBeTruthy();
  });

  it("asks before following a link over unsaved text, as ← Tickets does", async () => {
    const fake = mount(() => <WebTicketsView projectId={P} />, (b) => (b.ticketsOf(P).tickets.get("#2")!.links = [{ targetRef: "#3", kind: "blocks" }]));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /^#2,/ }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Liens" }));
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "typed" } });
    fireEvent.click(screen.getByRole("button", { name: "#3" }));
    const dialog = screen.getByRole("alertdialog", { name: "Modifications non enregistrées" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Continuer l'édition" }));
    expect((screen.getByLabelText("Description") as HTMLTextAreaElement).value).toBe("typed");
    fireEvent.click(screen.getByRole("button", { name: "#3" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Enregistrer et quitter" }));
    await flush();
    expect(fake.backend.ticketsOf(P).tickets.get("#2")!.description).toBe("typed");
    expect(screen.getByDisplayValue("Docs")).toBeTruthy();
  });

  it("assigns and unassigns agents from the work state", async () => {
    const fake = await openDetail("#3");
    fireEvent.click(screen.getByRole("button", { name: "Agents assignés" }));
    expect(screen.getByText("Aucun agent assigné.")).toBeTruthy();
    select("Assigner un agent", "a1");
    fireEvent.click(screen.getByRole("button", { name: "Assigner" }));
    await flush();
    expect(fake.backend.ticketsOf(P).tickets.get("#3")!.assignedAgentIds).toEqual(["a1"]);
    expect((screen.getByLabelText("Assigner un agent") as HTMLSelectElement).textContent).toBe("Aucun autre agent");
    fireEvent.click(screen.getByRole("button", { name: "Désassigner Ada" }));
    await flush();
    expect(fake.backend.ticketsOf(P).tickets.get("#3")!.assignedAgentIds).toEqual([]);
  });

  it("deletes after confirmation and returns to the list", async () => {
    const fake = await openDetail("#2");
    fireEvent.click(screen.getByRole("button", { name: "Zone dangereuse" }));
    const text = "Le ticket #2 sera supprimé définitivement. Cette action ne supprime pas les sprints ni les agents assignés.";
    expect(screen.getByText(text)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Supprimer" }));
    const dialog = screen.getByRole("alertdialog", { name: "Supprimer ce ticket ?" });
    expect(document.activeElement?.textContent).toBe("Annuler");
    fireEvent.click(within(dialog).getByRole("button", { name: "Supprimer" }));
    await flush();
    expect(fake.backend.ticketsOf(P).tickets.has("#2")).toBe(false);
    expect(screen.getByTestId("web-ticket-list")).toBeTruthy();
  });
});

describe("remote sprints", () => {
  it("counts tickets, lists each sprint's own, and locks moves at the ends", async () => {
    const fake = mount(() => <WebSprintsView projectId={P} onShowTickets={() => {}} />);
    fake.backend.seedTicket(P, { title: "Solo", sprintId: fake.s2 });
    await flush();
    expect(screen.getByText("2 tickets")).toBeTruthy();
    expect(screen.getByText("1 ticket")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Monter Alpha" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Descendre Beta" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Descendre Alpha" }));
    await flush();
    expect(fake.backend.callsOf("ticket.reorderSprints")).toEqual([[P, [fake.s2, fake.s1]]]);
    fireEvent.click(screen.getByRole("button", { name: "Retirer #1 du sprint Alpha" }));
    await flush();
    expect(fake.backend.ticketsOf(P).tickets.get("#1")!.sprintId ?? null).toBeNull();
  });

  it("renames only to a new non-blank name", async () => {
    const fake = mount(() => <WebSprintsView projectId={P} onShowTickets={() => {}} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Renommer Alpha" }));
    const save = screen.getByRole("button", { name: "Enregistrer" }) as HTMLButtonElement;
    for (const text of [" Alpha ", "   "]) {
      fireEvent.change(screen.getByLabelText("Renommer le sprint Alpha"), { target: { value: text } });
      expect(save.disabled).toBe(true);
    }
    fireEvent.change(screen.getByLabelText("Renommer le sprint Alpha"), { target: { value: " Gamma " } });
    fireEvent.click(save);
    await flush();
    expect(fake.backend.callsOf("ticket.renameSprint").at(-1)!.slice(1, 3)).toEqual([fake.s1, "Gamma"]);
    expect(screen.queryByLabelText("Renommer le sprint Alpha")).toBeNull();
  });

  it("creates, adds tickets through the picker, deletes after confirmation and shows a sprint's tickets", async () => {
    const shown: string[] = [];
    const fake = mount(() => <WebSprintsView projectId={P} onShowTickets={(id) => shown.push(id)} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "+ Sprint" }));
    fireEvent.change(screen.getByLabelText("Nom du sprint"), { target: { value: "  Gamma " } });
    fireEvent.click(screen.getByRole("button", { name: "Créer" }));
    await flush();
    expect(fake.backend.callsOf("ticket.createSprint")).toEqual([[P, "Gamma"]]);
    fireEvent.click(screen.getAllByRole("button", { name: "Ajouter tickets" })[1]!);
    await flush();
    const picker = screen.getByRole("dialog", { name: "Ajouter des tickets au sprint « Beta »" });
    fireEvent.click(within(picker).getByRole("checkbox", { name: "#3, Docs" }));
    expect(within(picker).getByText("1 sélectionné")).toBeTruthy();
    fireEvent.click(within(picker).getByRole("button", { name: "Ajouter au sprint (1)" }));
    await flush();
    expect(fake.backend.ticketsOf(P).tickets.get("#3")!.sprintId).toBe(fake.s2);
    fireEvent.click(screen.getByRole("button", { name: "Supprimer Beta" }));
    const dialog = screen.getByRole("alertdialog", { name: "Supprimer le sprint « Beta » ?" });
    expect(within(dialog).getByText("Les tickets de ce sprint seront conservés et passeront en « Sans sprint ».")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Supprimer" }));
    await flush();
    expect(fake.backend.callsOf("ticket.deleteSprint")).toEqual([[P, fake.s2]]);
    fireEvent.click(screen.getAllByRole("button", { name: "Voir tickets" })[0]!);
    expect(shown).toEqual([fake.s1]);
  });
});
