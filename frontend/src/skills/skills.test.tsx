import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import type { SkillDto } from "../gateways/records";
import { createFakeGateways, type Held } from "../test-support/fakeGateways";
import { SkillsPanel } from "./SkillsPanel";

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

function panel(projectId = "p", before?: (fake: ReturnType<typeof createFakeGateways>) => void) {
  const fake = createFakeGateways();
  fake.backend.knowledge.globalSkills = [{ id: "review", name: "Review", description: "", contentMd: "# Review", scope: "global" }];
  fake.backend.knowledge.projectSkills.set("q", [{ id: "deploy", name: "Deploy", description: "", contentMd: "# Deploy", scope: "project" }]);
  before?.(fake);
  const view = (id: string) => (
    <DIProvider gateways={fake.gateways}>
      <SkillsPanel projectId={id} />
    </DIProvider>
  );
  const r = render(view(projectId));
  return { ...fake, rerender: (id: string) => r.rerender(view(id)) };
}

const editor = () => within(screen.getByRole("dialog", { name: "skill editor" }));
const section = (name: string) => within(screen.getByRole("region", { name }));

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("SkillsPanel", () => {
  it("lists per scope and creates a global skill under Global", async () => {
    const { backend } = panel();
    await flush();
    expect(section("Project").getByText("No project skills yet.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "create skill" }));
    fireEvent.change(editor().getByLabelText("skill name"), { target: { value: " Triage " } });
    fireEvent.change(editor().getByLabelText("skill content"), { target: { value: "   " } });
    expect((editor().getByRole("button", { name: "Save skill" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(editor().getByLabelText("skill content"), { target: { value: "1. read" } });
    fireEvent.change(editor().getByLabelText("skill scope"), { target: { value: "global" } });
    fireEvent.click(editor().getByRole("button", { name: "Save skill" }));
    await flush();
    expect(backend.callsOf("skill.createSkill")).toEqual([[{ projectId: "p", name: "Triage", content: "1. read", scope: "global" }]]);
    expect(section("Global").getAllByRole("listitem").map((li) => li.firstChild!.textContent)).toEqual(["Review", "Triage"]);
    expect(section("Project").getByText("No project skills yet.")).toBeTruthy();
  });

  it("updates and deletes in the skill's own scope and under its own name, which the editor cannot change", async () => {
    const { backend } = panel("q");
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "edit skill Deploy" }));
    expect(editor().getByRole("heading").textContent).toBe("Edit skill — Deploy");
    expect((editor().getByLabelText("skill scope") as HTMLSelectElement).disabled).toBe(true);
    // Its name is not sent with an update, so it cannot be typed over.
    expect((editor().getByLabelText("skill name") as HTMLInputElement).readOnly).toBe(true);
    fireEvent.change(editor().getByLabelText("skill content"), { target: { value: "# Deploy v2" } });
    fireEvent.click(editor().getByRole("button", { name: "Save skill" }));
    await flush();
    expect(backend.callsOf("skill.updateSkill")).toEqual([["q", "project", "deploy", "# Deploy v2"]]);
    fireEvent.click(screen.getByRole("button", { name: "delete skill Review" }));
    await flush();
    expect(backend.callsOf("skill.deleteSkill")).toEqual([["q", "global", "review"]]);
    expect(section("Global").getByText("No global skills yet.")).toBeTruthy();
  });

  it("keeps the editor and its text when the save fails", async () => {
    const { backend } = panel();
    await flush();
    backend.fail("skill.createSkill", { code: "INVALID", message: "skill already exists" });
    fireEvent.click(screen.getByRole("button", { name: "create skill" }));
    fireEvent.change(editor().getByLabelText("skill name"), { target: { value: "Review" } });
    fireEvent.change(editor().getByLabelText("skill content"), { target: { value: "steps" } });
    fireEvent.click(editor().getByRole("button", { name: "Save skill" }));
    await flush();
    expect(editor().getByRole("alert").textContent).toBe("skill already exists");
    expect((editor().getByLabelText("skill content") as HTMLTextAreaElement).value).toBe("steps");
  });

  it("sends nothing without a project, and drops the lists of a project it left", async () => {
    let late!: Held<SkillDto[]>;
    const { backend, rerender } = panel("", (f) => {
      late = f.backend.hold("skill.listSkills");
    });
    await flush();
    expect(backend.calls).toEqual([]);
    expect(screen.getByText("No global skills yet.")).toBeTruthy();
    rerender("p");
    await flush();
    rerender("q");
    await flush();
    late.resolve([{ id: "x", name: "From p", description: "", contentMd: "", scope: "global" }]);
    await flush();
    expect(screen.queryByText("From p")).toBeNull();
    expect(section("Project").getAllByRole("listitem").map((li) => li.firstChild!.textContent)).toEqual(["Deploy"]);
  });
});
