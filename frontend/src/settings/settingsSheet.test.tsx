import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { DIProvider } from "../gateways/DIProvider";
import { createFakeGateways } from "../test-support/fakeGateways";
import { SettingsSheet } from "./SettingsSheet";

function Host({ initial, onClose }: { initial: string; onClose: () => void }) {
  const [section, setSection] = useState(initial);
  return <SettingsSheet section={section} onSection={setSection} onClose={onClose} />;
}

function mount(initial: string) {
  const fake = createFakeGateways();
  const close = vi.fn();
  render(
    <DIProvider gateways={fake.gateways}>
      <Host initial={initial} onClose={close} />
    </DIProvider>,
  );
  return { ...fake, close };
}

const current = () =>
  within(screen.getByRole("navigation", { name: "settings sections" }))
    .getAllByRole("button")
    .filter((b) => b.getAttribute("aria-current") === "page")
    .map((b) => b.textContent);

describe("SettingsSheet", () => {
  it("swaps the view on the right and moves the current mark; closes through its button", async () => {
    const { close } = mount("devices");
    await act(async () => {});
    expect(current()).toEqual(["Appareils"]);
    expect(screen.getByTestId("devices-screen")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Plugins" }));
    await act(async () => {});
    expect(current()).toEqual(["Plugins"]);
    expect(screen.queryByTestId("devices-screen")).toBeNull();
    expect(screen.getByRole("heading", { name: "Plugins" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Déploiement" }));
    await act(async () => {});
    expect(screen.getByLabelText("deployment settings")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Fermer les paramètres" }));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("shows the devices screen with no section marked for an unknown key", async () => {
    mount("elsewhere");
    await act(async () => {});
    expect(current()).toEqual([]);
    expect(screen.getByTestId("devices-screen")).toBeTruthy();
  });
});
