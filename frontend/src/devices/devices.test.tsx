import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import { gatewayError } from "../gateways/errors";
import type { DeviceDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { DevicesScreen } from "./DevicesScreen";
import { cleanDeviceName, codeGroups, countdownText, deviceNameFrom, lastSeenText, pairedText } from "./deviceTexts";

const flush = async (n = 4) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

const CHROME_LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

describe("device texts", () => {
  it.each<[string, string | null, string]>([
    ["Chrome on Linux", CHROME_LINUX, "Chrome sur Linux"],
    ["Edge beside a Chrome token", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/131.0 Safari/537.36 Edg/131.0", "Edge sur Windows"],
    ["Edge on Android is the phone", "Mozilla/5.0 (Linux; Android 14) Chrome/131.0 Mobile Safari/537.36 EdgA/131.0", "Android"],
    ["an iPhone whatever its browser", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) CriOS/131.0 Mobile/15E148 Safari/604.1", "iPhone"],
    ["an iPad", "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) Safari/604.1", "iPad"],
    ["Firefox on a Mac", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14.1; rv:133.0) Gecko/20100101 Firefox/133.0", "Firefox sur Mac"],
    ["Opera on ChromeOS", "Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) Chrome/131.0 Safari/537.36 OPR/115.0", "Opera sur ChromeOS"],
    ["Safari alone", "Safari/604.1", "Safari"],
    ["a system alone", "Something (Windows NT 10.0)", "Windows"],
    ["a token inside a word", "xFirefox/1 MyLinux", "Cet appareil"],
    ["an Edg prefix of another word", "Edgar/1.0", "Cet appareil"],
    ["no identification", null, "Cet appareil"],
  ])("%s", (_name, ua, name) => {
    expect(deviceNameFrom(ua)).toBe(name);
  });

  it.each<[string, string]>([
    ["  Mon téléphone  ", "Mon téléphone"],
    ["x".repeat(45), "x".repeat(40)],
    ["😀".repeat(41), "😀".repeat(40)],
  ])("typed name %j → %j", (typed, name) => {
    expect(cleanDeviceName(typed)).toBe(name);
  });

  const now = new Date(2026, 11, 14, 15, 30).getTime();
  it.each<[number, string | null]>([
    [61_000, "Expire dans 2 min"],
    [59_200, "Expire dans 1 min"],
    [58_500, "Expire dans 59 s"],
    [1, "Expire dans 1 s"],
    [0, null],
    [-5, null],
  ])("a code with %i ms left → %j", (left, text) => {
    expect(countdownText(now + left, now)).toBe(text);
  });

  it.each<[string, number, string]>([
    ["seen a minute ago", now - 60_000, "Actif à l'instant"],
    ["seen this morning", new Date(2026, 11, 14, 9, 5).getTime(), "Aujourd'hui à 09:05"],
    ["seen just after midnight", new Date(2026, 11, 14, 0, 0).getTime(), "Aujourd'hui à 00:00"],
    ["seen yesterday night", new Date(2026, 11, 13, 23, 59).getTime(), "Hier"],
    ["seen two days ago", new Date(2026, 11, 12, 12, 0).getTime(), "12 déc."],
    ["seen last year", new Date(2025, 4, 3).getTime(), "3 mai 2025"],
  ])("%s", (_name, seen, text) => {
    expect(lastSeenText(seen, now)).toBe(text);
  });

  it("writes the pairing date and the code groups", () => {
    expect(pairedText(new Date(2026, 0, 2).getTime(), now)).toBe("Appairé le 2 janv.");
    expect(codeGroups("ABCD1234XY")).toEqual(["ABCD", "1234", "XY"]);
  });
});

const device = (id: string, change: Partial<DeviceDto> = {}): DeviceDto => ({
  deviceId: id,
  name: `Device ${id}`,
  pairedAtMs: Date.now() - 86_400_000 * 3,
  lastSeenAtMs: Date.now(),
  isCurrentDevice: false,
  ...change,
});

function mount(devices: DeviceDto[] = [], running = true) {
  const fake = createFakeGateways();
  fake.backend.settings.devices = devices;
  if (running) fake.backend.serverStatus = { state: "running" };
  const ended = vi.fn();
  render(
    <DIProvider gateways={fake.gateways}>
      <DevicesScreen onSessionEnded={ended} />
    </DIProvider>,
  );
  return { ...fake, ended };
}

const rows = () => screen.queryAllByTestId("device-row");

describe("DevicesScreen", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 14, 15, 30));
  });
  afterEach(() => vi.useRealTimers());

  it("refuses a code while the server is stopped, keeping no code", async () => {
    mount([], false);
    await flush();
    expect(screen.getByText("Aucun appareil appairé.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Appairer" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("embedded server is not running");
    expect(screen.queryByTestId("pairing-code-panel")).toBeNull();
    expect(screen.queryByRole("button", { name: "Révoquer tous les appareils" })).toBeNull();
  });

  it("shows a code with its countdown; a device that pairs shows highlighted at the next look, the highlight fades, the code expires", async () => {
    const { backend } = mount([device("a")]);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Appairer" }));
    await flush();
    const value = screen.getByTestId("pairing-code-value");
    expect([value.getAttribute("aria-label"), value.textContent]).toEqual(["K0000001", "K0000001"]);
    expect(within(value).getAllByText(/.+/).map((g) => g.textContent)).toEqual(["K000", "0001"]);
    expect(screen.getByTestId("pairing-code-countdown").textContent).toBe("Expire dans 5 min");
    backend.settings.pairDevice("Chrome sur Linux");
    await act(async () => vi.advanceTimersByTime(3000));
    await flush();
    expect(rows().map((r) => [r.textContent!.slice(0, 16), r.hasAttribute("data-fresh")])).toEqual([
      ["Device aActif à ", false],
      ["Chrome sur Linux", true],
    ]);
    await act(async () => vi.advanceTimersByTime(2500));
    expect(rows().map((r) => r.hasAttribute("data-fresh"))).toEqual([false, false]);
    await act(async () => vi.advanceTimersByTime(300_000 - 5500 - 41_000));
    expect(screen.getByTestId("pairing-code-countdown").textContent).toBe("Expire dans 41 s");
    await act(async () => vi.advanceTimersByTime(41_000));
    expect(screen.getByText("Ce code a expiré.")).toBeTruthy();
    const looks = backend.callsOf("device.listDevices").length;
    await act(async () => vi.advanceTimersByTime(3000));
    expect(backend.callsOf("device.listDevices").length).toBe(looks + 1);
    fireEvent.click(screen.getByRole("button", { name: "Générer un nouveau code" }));
    await flush();
    expect(screen.getByTestId("pairing-code-value").getAttribute("aria-label")).toBe("K0000002");
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    await act(async () => vi.advanceTimersByTime(6000));
    expect(backend.callsOf("device.listDevices").length).toBe(looks + 1);
  });

  it("keeps the rename form and the typed name when the rename fails, and closes it after a success", async () => {
    const { backend } = mount([device("a")]);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Actions pour Device a" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Renommer" }));
    const box = screen.getByLabelText("Nom de l'appareil") as HTMLInputElement;
    expect(document.activeElement).toBe(box);
    fireEvent.change(box, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Renommer" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(box, { target: { value: "y".repeat(45) } });
    expect(box.value).toBe("y".repeat(40));
    fireEvent.change(box, { target: { value: " Portable " } });
    backend.fail("device.renameDevice", gatewayError("TRANSPORT_ERROR", "network down"));
    fireEvent.click(screen.getByRole("button", { name: "Renommer" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("network down");
    expect((screen.getByLabelText("Nom de l'appareil") as HTMLInputElement).value).toBe(" Portable ");
    fireEvent.click(screen.getByRole("button", { name: "Renommer" }));
    await flush();
    expect(backend.callsOf("device.renameDevice").at(-1)).toEqual(["a", "Portable"]);
    expect(screen.queryByLabelText("Nom de l'appareil")).toBeNull();
    expect(rows()[0]!.textContent).toContain("Portable");
  });

  it.each<[string, DeviceDto[], string, string, string, boolean]>([
    [
      "the current device",
      [device("me", { isCurrentDevice: true }), device("b")],
      "Actions pour Device me",
      "Il devra être appairé à nouveau pour accéder à Kavo. Vous serez déconnecté immédiatement.",
      "Révoquer",
      true,
    ],
    ["another device", [device("me", { isCurrentDevice: true }), device("b")], "Actions pour Device b", "Il devra être appairé à nouveau pour accéder à Kavo.", "Révoquer", false],
    [
      "all devices",
      [device("me", { isCurrentDevice: true }), device("b")],
      "",
      "Tous les appareils, y compris celui-ci, devront être appairés à nouveau. Vous serez déconnecté immédiatement.",
      "Tout révoquer",
      true,
    ],
  ])("revoking %s asks first, then ends the session or refreshes", async (_name, devices, menu, body, confirm, ends) => {
    const { backend, ended } = mount(devices);
    await flush();
    if (menu) {
      fireEvent.click(screen.getByRole("button", { name: menu }));
      fireEvent.click(screen.getByRole("menuitem", { name: "Révoquer" }));
    } else fireEvent.click(screen.getByRole("button", { name: "Révoquer tous les appareils" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText(body)).toBeTruthy();
    const lists = backend.callsOf("device.listDevices").length;
    fireEvent.click(within(dialog).getByRole("button", { name: confirm }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(ended).toHaveBeenCalledTimes(ends ? 1 : 0);
    expect(backend.callsOf("device.listDevices").length).toBe(ends ? lists : lists + 1);
  });
});
