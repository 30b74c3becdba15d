import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import type { EmbeddedServerStatusDto, ServerExposurePreviewDto, ServerExposureSettingsDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { DeploymentPanel } from "./DeploymentPanel";
import { edits } from "./useServerExposure";

const flush = async (n = 4) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

const remote: ServerExposureSettingsDto = {
  mode: "remoteProxyOtherMachine",
  autoStart: false,
  port: 17373,
  publicOrigin: "https://kavo.example.com",
  lanBindAddress: "192.168.1.42",
  trustedProxies: ["192.168.1.2"],
};

describe("exposure setters", () => {
  it.each<[string, (s: ServerExposureSettingsDto) => ServerExposureSettingsDto, Partial<ServerExposureSettingsDto>]>([
    ["this computer only clears the remote fields", (s) => edits.mode(s, "localOnly"), { mode: "localOnly", publicOrigin: null, lanBindAddress: null, trustedProxies: [] }],
    ["a local proxy keeps the origin", (s) => edits.mode(s, "remoteProxyLocal"), { mode: "remoteProxyLocal", lanBindAddress: null, trustedProxies: [] }],
    ["another machine changes the mode only", (s) => edits.mode({ ...s, mode: "localOnly" }, "remoteProxyOtherMachine"), {}],
    ["an origin is trimmed", (s) => edits.publicOrigin(s, "  https://a.b  "), { publicOrigin: "https://a.b" }],
    ["a blank origin is none", (s) => edits.publicOrigin(s, "   "), { publicOrigin: null }],
    ["no LAN address chosen", (s) => edits.lanBindAddress(s, ""), { lanBindAddress: null }],
    ["proxies split on commas and blanks", (s) => edits.trustedProxies(s, "10.0.0.1,10.0.0.2  10.1.0.0/16 , "), { trustedProxies: ["10.0.0.1", "10.0.0.2", "10.1.0.0/16"] }],
    ["an empty port box", (s) => edits.port(s, ""), { port: 0 }],
    ["a port", (s) => edits.port(s, "8443"), { port: 8443 }],
  ])("%s", (_name, apply, change) => {
    expect(apply(remote)).toEqual({ ...remote, ...change });
  });
});

function mount(setup: (b: ReturnType<typeof createFakeGateways>["backend"]) => void = () => {}) {
  const fake = createFakeGateways();
  setup(fake.backend);
  render(
    <DIProvider gateways={fake.gateways}>
      <DeploymentPanel />
    </DIProvider>,
  );
  return fake;
}

const state = () => screen.getByTestId("server-state").textContent;
const alerts = () => screen.queryAllByRole("alert").map((a) => a.textContent);
const settle = async () => {
  await act(async () => vi.advanceTimersByTime(250));
  await flush();
};

describe("DeploymentPanel", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reports a busy port, focuses the port box, and runs on another port after Réessayer", async () => {
    const { backend } = mount((b) => b.settings.busyPorts.add(17373));
    expect(screen.getByText("Chargement…")).toBeTruthy();
    await settle();
    expect(state()).toBe("Arrêté");
    fireEvent.click(screen.getByRole("button", { name: "Démarrer" }));
    await flush();
    expect(state()).toBe("Échec");
    expect(alerts()).toEqual(["Le serveur n'a pas démarré automatiquement. failed to bind 127.0.0.1:17373: Address already in use"]);
    fireEvent.click(screen.getByRole("button", { name: "Modifier le port" }));
    const port = screen.getByLabelText("Port") as HTMLInputElement;
    expect(document.activeElement).toBe(port);
    fireEvent.change(port, { target: { value: "17374" } });
    fireEvent.click(screen.getByRole("button", { name: "Réessayer" }));
    await flush();
    expect(state()).toBe("En cours d'exécution");
    expect(screen.getByText("http://127.0.0.1:17374")).toBeTruthy();
    expect(backend.exposure.port).toBe(17374);
    expect(screen.getByRole("button", { name: "Arrêter" })).toBeTruthy();
  });

  it("drops a poll answer asked before a start, and follows the polls after it", async () => {
    const { backend, gateways } = mount();
    await settle();
    const stale = backend.hold<EmbeddedServerStatusDto>("desktopServer.status");
    void backend.settings.poll(gateways.desktopServer);
    fireEvent.click(screen.getByRole("button", { name: "Démarrer" }));
    await flush();
    expect(state()).toBe("En cours d'exécution");
    await act(async () => stale.resolve({ state: "stopped" }));
    expect(state()).toBe("En cours d'exécution");
    backend.serverStatus = { state: "failed", error: { code: "PROCESS", message: "crashed" } };
    await act(async () => backend.settings.poll(gateways.desktopServer));
    expect([state(), ...alerts()]).toEqual(["Échec", "crashed"]);
  });

  it("shows the native validation message and no upstream for another machine without proxy; Démarrer then fails at the save", async () => {
    const { backend } = mount((b) => {
      b.settings.lanAddress = "192.168.1.42";
    });
    await settle();
    fireEvent.click(screen.getByRole("radio", { name: /Accès distant, proxy sur une autre machine/ }));
    fireEvent.change(screen.getByLabelText("Origine publique"), { target: { value: "https://kavo.example.com" } });
    const lan = screen.getByLabelText("Adresse LAN d'écoute") as HTMLSelectElement;
    expect([...lan.options].map((o) => o.textContent)).toEqual(["Sélectionner une adresse…", "192.168.1.42"]);
    fireEvent.change(lan, { target: { value: "192.168.1.42" } });
    await settle();
    expect(alerts()).toEqual(["remoteProxyOtherMachine requires at least one trustedProxies entry"]);
    expect(screen.getByText("Complétez les paramètres ci-dessus pour obtenir l'URL upstream.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Démarrer" }));
    await flush();
    expect(alerts()).toEqual(["remoteProxyOtherMachine requires at least one trustedProxies entry", "remoteProxyOtherMachine requires at least one trustedProxies entry"]);
    expect(backend.callsOf("desktopServer.start")).toEqual([]);
    const proxies = screen.getByLabelText("IP/CIDR du proxy autorisé") as HTMLInputElement;
    fireEvent.change(proxies, { target: { value: "192.168.1.2," } });
    expect(proxies.value).toBe("192.168.1.2,");
    await settle();
    expect(alerts()).toEqual([]);
    expect(screen.getByText("http://192.168.1.42:17373")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: /Cet ordinateur uniquement/ }));
    expect(screen.queryByText("Configuration du proxy")).toBeNull();
    expect(screen.queryByLabelText("Origine publique")).toBeNull();
  });

  it("applies only the newest preview answer", async () => {
    const { backend } = mount();
    await flush();
    const first = backend.hold<ServerExposurePreviewDto>("desktopServer.previewExposure");
    await settle();
    fireEvent.click(screen.getByRole("radio", { name: /Accès distant, proxy sur cet ordinateur/ }));
    fireEvent.change(screen.getByLabelText("Origine publique"), { target: { value: "https://k.example.com" } });
    await settle();
    expect(screen.getByText("http://127.0.0.1:17373")).toBeTruthy();
    await act(async () => first.resolve({ candidateLanAddresses: [], upstreamUrl: null, warnings: [{ code: "old", message: "stale warning" }] }));
    expect(screen.queryByText("stale warning")).toBeNull();
    expect(screen.getByText("http://127.0.0.1:17373")).toBeTruthy();
  });

  it("leaves the auto-start box as it was when the edited settings are refused", async () => {
    const { backend } = mount();
    await settle();
    fireEvent.click(screen.getByRole("radio", { name: /Accès distant, proxy sur cet ordinateur/ }));
    const box = screen.getByRole("checkbox", { name: "Démarrer le serveur au lancement d'Kavo" }) as HTMLInputElement;
    fireEvent.click(box);
    await flush();
    expect(box.checked).toBe(false);
    expect(alerts()).toContain("remote exposure requires publicOrigin");
    expect(backend.exposure.autoStart).toBe(false);
    fireEvent.click(screen.getByRole("radio", { name: /Cet ordinateur uniquement/ }));
    fireEvent.click(box);
    await flush();
    expect([box.checked, backend.exposure.autoStart]).toEqual([true, true]);
  });
});
