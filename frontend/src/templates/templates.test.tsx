import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import { createFakeGateways } from "../test-support/fakeGateways";
import { TemplatesPanel } from "./TemplatesPanel";

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};
const PROFILE = "0b5e6c1a-7d2f-4c3e-9a8b-1f2e3d4c5b6a";

function panel(withProfiles = true) {
  const fake = createFakeGateways();
  if (withProfiles) fake.backend.profiles = [{ id: PROFILE, name: "Claude Code" }];
  fake.backend.templates = [{ id: "t1", name: "Reviewer", contentMd: "# Review", version: 1, defaultProfileId: PROFILE }];
  render(
    <DIProvider gateways={fake.gateways}>
      <TemplatesPanel projectId="p" />
    </DIProvider>,
  );
  return fake;
}

const editor = () => within(screen.getByRole("dialog", { name: "template editor" }));
const saveButton = () => editor().getByRole("button", { name: "Save template" }) as HTMLButtonElement;

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("TemplatesPanel", () => {
  it("creates a template with a chosen default profile and previews its GFM table", async () => {
    const { backend } = panel();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "create template" }));
    await flush();
    expect(editor().getByRole("heading").textContent).toBe("New template");
    const profile = editor().getByLabelText("template default profile") as HTMLSelectElement;
    expect(Array.from(profile.options).map((o) => o.textContent)).toEqual(["— none —", "Claude Code"]);
    fireEvent.change(editor().getByLabelText("template name"), { target: { value: "  Planner " } });
    // A new template needs its default profile too.
    expect(saveButton().disabled).toBe(true);
    fireEvent.change(profile, { target: { value: PROFILE } });
    fireEvent.change(editor().getByLabelText("template content"), {
      target: { value: "| a | b |\n|---|---|\n| 1 | <script>x()</script> |\n\n[bad](javascript:alert(1))" },
    });
    fireEvent.click(editor().getByRole("tab", { name: "Preview" }));
    const preview = editor().getByTestId("markdown-preview");
    expect([...preview.querySelectorAll("th, td")].map((c) => c.textContent)).toEqual(["a", "b", "1", "x()"]);
    expect(preview.querySelector("script")).toBeNull();
    expect(preview.querySelector("a")!.getAttribute("href")).toBe("");
    fireEvent.click(saveButton());
    await flush();
    expect(backend.callsOf("template.createTemplate")).toEqual([
      [{ name: "Planner", content: "| a | b |\n|---|---|\n| 1 | <script>x()</script> |\n\n[bad](javascript:alert(1))", defaultProfileId: PROFILE }],
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "edit Planner" })).toBeTruthy();
  });

  it("keeps the editor and its text when the backend refuses the profile id", async () => {
    const { backend } = panel(false);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "create template" }));
    await flush();
    const profile = editor().getByLabelText("template default profile") as HTMLInputElement;
    expect(profile.placeholder).toBe("profile-id (optional)");
    fireEvent.change(editor().getByLabelText("template name"), { target: { value: "Planner" } });
    fireEvent.change(profile, { target: { value: "claude" } });
    fireEvent.change(editor().getByLabelText("template content"), { target: { value: "plan well" } });
    fireEvent.click(saveButton());
    await flush();
    expect(editor().getByRole("alert").textContent).toBe('invalid profile id: "claude"');
    expect((editor().getByLabelText("template content") as HTMLTextAreaElement).value).toBe("plan well");
    expect(backend.templates.map((t) => t.name)).toEqual(["Reviewer"]);
  });

  it("edits only the content: name and profile are fixed, the row shows the new version", async () => {
    const { backend } = panel();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "edit Reviewer" }));
    await flush();
    expect(editor().getByRole("heading").textContent).toBe("Edit template — Reviewer");
    expect((editor().getByLabelText("template name") as HTMLInputElement).disabled).toBe(true);
    expect((editor().getByLabelText("template default profile") as HTMLSelectElement).disabled).toBe(true);
    fireEvent.change(editor().getByLabelText("template content"), { target: { value: "   " } });
    fireEvent.click(editor().getByRole("tab", { name: "Preview" }));
    expect(editor().getByText("Nothing to preview yet.")).toBeTruthy();
    fireEvent.click(saveButton());
    await flush();
    expect(backend.callsOf("template.updateTemplate")).toEqual([["t1", "   "]]);
    expect(screen.getByText("v2")).toBeTruthy();
    expect(screen.getByRole("button", { name: "edit Reviewer" })).toBeTruthy();
  });

  it("creates an agent synchronised and without a name; a failed delete keeps the row", async () => {
    const { backend } = panel();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "create agent from Reviewer" }));
    await flush();
    expect(backend.callsOf("template.createAgentFromTemplate")).toEqual([["p", "t1", { name: null, synchronized: true }]]);
    backend.fail("template.deleteTemplate", { code: "NOT_FOUND", message: "template t1 not found" });
    fireEvent.click(screen.getByRole("button", { name: "delete template Reviewer" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("template t1 not found");
    expect(screen.getByRole("button", { name: "edit Reviewer" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "delete template Reviewer" }));
    await flush();
    expect(screen.getByText("No templates yet.")).toBeTruthy();
  });
});
