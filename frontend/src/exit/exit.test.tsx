import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import type { AppExitWorkGuardDetailDto, AppExitWorkGuardStateDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { detailLines, ExitConfirmDialog, exitMessage } from "./ExitConfirmDialog";

const flush = () => act(async () => {});
const counts = (busyAgentCount: number, activeBackgroundTaskCount: number) => ({
  busyAgentCount,
  activeBackgroundTaskCount,
  totalWorkCount: busyAgentCount + activeBackgroundTaskCount,
});
const agent = (n: number): AppExitWorkGuardDetailDto => ({ kind: "busyAgent", projectId: "p", projectName: "Shop", agentId: `a${n}`, agentName: `Agent${n}` });
const task = (taskId: string): AppExitWorkGuardDetailDto => ({ kind: "activeBackgroundTask", projectId: "p", projectName: "Shop", agentId: "a", agentName: "A", taskId });

describe("exit texts", () => {
  it.each([
    [counts(1, 0), "1 travail actif sera interrompu si vous quittez Kavo maintenant."],
    [counts(0, 1), "1 travail actif sera interrompu si vous quittez Kavo maintenant."],
    [counts(2, 1), "2 agents travaillent encore et 1 tâche de fond est encore active. Ces travaux seront interrompus si vous quittez Kavo maintenant."],
    [counts(1, 3), "1 agent travaille encore et 3 tâches de fond sont encore actives. Ces travaux seront interrompus si vous quittez Kavo maintenant."],
    [counts(4, 0), "4 agents travaillent encore. Ces travaux seront interrompus si vous quittez Kavo maintenant."],
  ])("%j", (state, text) => {
    expect(exitMessage(state)).toBe(text);
  });

  it.each([
    [{ ...counts(0, 0), totalWorkCount: 1 }, 1, "L'état du travail d'un projet n'a pas pu être lu. Ces travaux seront interrompus si vous quittez Kavo maintenant."],
    [{ ...counts(0, 1), totalWorkCount: 3 }, 2, "1 tâche de fond est encore active et l'état du travail de 2 projets n'a pas pu être lu. Ces travaux seront interrompus si vous quittez Kavo maintenant."],
  ])("work of unknown state %#", (state, unknown, text) => {
    expect(exitMessage(state, unknown)).toBe(text);
  });

  it.each([
    [[agent(1), task("0123456789abcdef")], ["• Agent Agent1 — Shop", "• Tâche de fond 01234567 — Shop"]],
    [[1, 2, 3, 4, 5, 6].map(agent), ["• Agent Agent1 — Shop", "• Agent Agent2 — Shop", "• Agent Agent3 — Shop", "• Agent Agent4 — Shop", "• Agent Agent5 — Shop", "+ 1 autre"]],
    [[1, 2, 3, 4, 5, 6, 7].map(agent), ["• Agent Agent1 — Shop", "• Agent Agent2 — Shop", "• Agent Agent3 — Shop", "• Agent Agent4 — Shop", "• Agent Agent5 — Shop", "+ 2 autres"]],
    [[], []],
    [
      [
        { kind: "unknownWork", projectId: "p", projectName: "Shop", error: "background task store failed: /w/shop/x.json (project p): EOF" },
        { kind: "unknownWork", projectId: null, projectName: "", error: "not found: project" },
      ] satisfies AppExitWorkGuardDetailDto[],
      ["• État inconnu — Shop : background task store failed: /w/shop/x.json (project p): EOF", "• État inconnu — Kavo : not found: project"],
    ],
  ])("detail lines %#", (details, lines) => {
    expect(detailLines(details)).toEqual(lines);
  });
});

describe("ExitConfirmDialog", () => {
  const payload: AppExitWorkGuardStateDto = { hasWorkInProgress: true, ...counts(1, 0), details: [agent(1)] };
  function dialog() {
    const fake = createFakeGateways();
    render(
      <DIProvider gateways={fake.gateways}>
        <ExitConfirmDialog />
      </DIProvider>,
    );
    return fake;
  }

  it("stays hidden until asked, focuses Annuler, and cancels with Escape sending nothing", async () => {
    const { backend } = dialog();
    await flush();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    act(() => backend.emitExitGuard(payload));
    expect(screen.getByRole("alertdialog").getAttribute("aria-describedby")).toBe("app-exit-confirm-desc");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Annuler" }));
    fireEvent.keyDown(window, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Quitter quand même" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(backend.calls).toEqual([]);
  });

  it("ignores Escape while closing; a failed exit shows the fixed text and allows another try", async () => {
    const { backend } = dialog();
    await flush();
    act(() => backend.emitExitGuard(payload));
    const exit = backend.hold("system.confirmAppExit");
    fireEvent.click(screen.getByRole("button", { name: "Quitter quand même" }));
    expect(screen.getByRole("button", { name: /Fermeture…/ })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    exit.reject({ code: "INTERNAL", message: "secret internals" });
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Kavo n'a pas pu quitter correctement. Réessayez ou consultez les logs.");
    expect(screen.queryByText(/secret internals/)).toBeNull();
    expect((screen.getByRole("button", { name: "Quitter quand même" }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole("button", { name: "Annuler" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
