import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import { createFakeGateways } from "../test-support/fakeGateways";
import { fakeSockets } from "../test-support/fakeSocket";
import { memoryStore, PairingSession, PAIRED_KEY } from "../transport/remote/pairingSession";
import { RemoteSocketClient } from "../transport/remote/socketClient";
import { registerPageRemote } from "../transport/pageRemote";
import { normaliseCode } from "./PairingView";
import { WebShell } from "./WebShell";

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};

interface Posted {
  path: string;
  body: unknown;
}

/** A real session whose server answers from a list of (status, body); what it was sent is kept. */
function session(answers: { status: number; body?: unknown }[] = [], paired = false) {
  const posted: Posted[] = [];
  const store = memoryStore();
  if (paired) store.setItem(PAIRED_KEY, "1");
  const fetch = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    posted.push({ path: String(url).replace("http://kavo.test", ""), body: init?.body ? JSON.parse(String(init.body)) : undefined });
    const answer = answers.shift() ?? { status: 200 };
    return new Response(answer.body === undefined ? null : JSON.stringify(answer.body), { status: answer.status });
  }) as unknown as typeof globalThis.fetch;
  return { session: new PairingSession({ baseUrl: "http://kavo.test", store, fetch }), posted, store };
}

function mount(s: PairingSession) {
  const fake = createFakeGateways();
  const sockets = fakeSockets((socket) => queueMicrotask(() => socket.open()));
  const socket = new RemoteSocketClient({ wsUrl: "ws://kavo.test", socketFactory: sockets.factory });
  registerPageRemote({ session: s, socket });
  render(
    <DIProvider gateways={fake.gateways}>
      <WebShell session={s} />
    </DIProvider>,
  );
  return { ...fake, socket };
}

const codeField = () => screen.getByLabelText("Code d'appairage") as HTMLInputElement;
const nameField = () => screen.getByLabelText("Nom de cet appareil") as HTMLInputElement;
const pairButton = () => screen.getByRole("button", { name: "Appairer" }) as HTMLButtonElement;

function type(code: string, name?: string) {
  fireEvent.change(codeField(), { target: { value: code } });
  if (name !== undefined) fireEvent.change(nameField(), { target: { value: name } });
}

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => registerPageRemote({ session: null, socket: null }));

describe("pairing view", () => {
  it.each([
    [" ab12-cd34 ", "Portable", "AB12CD34", "Portable"],
    ["ab 12\tcd-34", "  Mon téléphone  ", "AB12CD34", "Mon téléphone"],
    ["AB12CD34", "x".repeat(60), "AB12CD34", "x".repeat(40)],
    ["ab12cd34", "😀".repeat(45), "AB12CD34", "😀".repeat(40)],
  ])("sends %j with name %j as %j and %j", async (code, name, sentCode, sentName) => {
    const s = session();
    mount(s.session);
    type(code, name);
    fireEvent.click(pairButton());
    await flush();
    expect(s.posted).toEqual([{ path: "/api/pair", body: { code: sentCode, name: sentName } }]);
    expect(screen.getByTestId("web-workspace")).toBeTruthy();
    expect(s.store.getItem(PAIRED_KEY)).toBe("1");
  });

  it.each([
    ["only blanks and hyphens in the code", " - -- ", "Portable"],
    ["an empty code", "", "Portable"],
    ["a name of blanks", "AB12CD34", "   "],
  ])("keeps the button disabled with %s", (_what, code, name) => {
    mount(session().session);
    type(code, name);
    expect(pairButton().disabled).toBe(true);
  });

  it("starts with the browser's device name and normalises as it sends", () => {
    mount(session().session);
    expect(nameField().value).not.toBe("");
    expect(normaliseCode(" a-b c\n1 ")).toBe("ABC1");
  });

  it("sends one request for two quick submissions", async () => {
    const s = session();
    mount(s.session);
    type("AB12CD34", "Portable");
    const form = pairButton().closest("form")!;
    fireEvent.submit(form);
    fireEvent.submit(form);
    await flush();
    expect(s.posted).toHaveLength(1);
  });

  it.each([
    [{ status: 401, body: { code: "invalid_or_expired", message: "x" } }, "Code invalide ou expiré."],
    [{ status: 403 }, "Code invalide ou expiré."],
    [{ status: 429 }, "Trop de tentatives. Réessayez dans quelques minutes avec un nouveau code."],
    [{ status: 500, body: { code: "STORE", message: "disk" } }, "Échec de l'appairage."],
  ])("shows the answer %j under the fields and marks the code invalid", async (answer, text) => {
    mount(session([answer]).session);
    type("ab12cd34", "Portable");
    fireEvent.click(pairButton());
    await flush();
    expect(screen.getByTestId("pairing-error").textContent).toBe(text);
    expect(screen.getByTestId("pairing-error").getAttribute("role")).toBe("alert");
    expect(codeField().getAttribute("aria-invalid")).toBe("true");
    expect(nameField().getAttribute("aria-invalid")).toBeNull();
    expect(pairButton().disabled).toBe(false);
  });

  it("shows an invalid name under the name field and keeps the code as typed", async () => {
    mount(session([{ status: 400, body: { code: "invalid_name", message: "bad" } }]).session);
    type("ab12-cd34", "Portable");
    fireEvent.click(pairButton());
    await flush();
    expect(screen.queryByTestId("pairing-error")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Nom d'appareil invalide (1 à 40 caractères). Le code reste valable.");
    expect(nameField().getAttribute("aria-invalid")).toBe("true");
    expect(codeField().value).toBe("ab12-cd34");
  });

  it("says when the server cannot be reached", async () => {
    const s = new PairingSession({
      baseUrl: "http://kavo.test",
      store: memoryStore(),
      fetch: (() => Promise.reject(new TypeError("Failed to fetch"))) as unknown as typeof fetch,
    });
    mount(s);
    type("AB12CD34", "Portable");
    fireEvent.click(pairButton());
    await flush();
    expect(screen.getByTestId("pairing-error").textContent).toBe("Impossible de joindre le serveur : TypeError: Failed to fetch");
  });

  it("reads Appairage… and disables the fields while the request runs", async () => {
    let answer!: (r: Response) => void;
    const s = new PairingSession({
      baseUrl: "http://kavo.test",
      store: memoryStore(),
      fetch: (() => new Promise<Response>((resolve) => (answer = resolve))) as unknown as typeof fetch,
    });
    mount(s);
    type("AB12CD34", "Portable");
    fireEvent.click(pairButton());
    await flush();
    expect(screen.getByRole("button", { name: "Appairage…" })).toBeTruthy();
    expect(codeField().disabled).toBe(true);
    expect(nameField().disabled).toBe(true);
    answer(new Response(null, { status: 200 }));
    await flush();
    expect(screen.getByTestId("web-workspace")).toBeTruthy();
  });
});

describe("web shell", () => {
  it("shows the header without buttons while unpaired, and both once paired", async () => {
    mount(session().session);
    const header = screen.getByTestId("web-header");
    expect(header.textContent).toBe("Kavoweb");
    type("AB12CD34", "Portable");
    fireEvent.click(pairButton());
    await flush();
    expect(within(header).getAllByRole("button").map((b) => b.textContent)).toEqual(["Paramètres", "Se déconnecter"]);
  });

  it("opens the settings pages from the sheet; Déploiement cannot be chosen", async () => {
    mount(session([], true).session);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Paramètres" }));
    expect(screen.getByRole("button", { name: "Paramètres" }).getAttribute("aria-pressed")).toBe("true");
    const sheet = screen.getByRole("dialog", { name: "Paramètres" });
    const entries = within(sheet).getAllByRole("button").slice(1);
    expect(entries.map((e) => e.textContent)).toEqual(["Profils IA", "Appareils", "DéploiementDesktop uniquement"]);
    expect(entries[2]!.getAttribute("aria-disabled")).toBe("true");
    expect(entries[2]!.getAttribute("title")).toBe("Desktop uniquement");
    fireEvent.click(entries[2]!);
    expect(screen.getByRole("dialog", { name: "Paramètres" })).toBeTruthy();
    fireEvent.click(entries[1]!);
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getAllByRole("heading", { name: "Appareils", level: 2 })).toHaveLength(2);
    expect(screen.getByTestId("devices-screen")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "← Retour" }));
    expect(screen.getByTestId("web-workspace")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Paramètres" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Profils IA" }));
    await flush();
    expect(screen.getAllByRole("heading", { name: "Profils IA", level: 2 })[0]!.closest("[data-testid=web-shell]")).toBeTruthy();
    expect(screen.queryByTestId("web-workspace")).toBeNull();
  });

  it.each([
    ["a success", { status: 204 }],
    ["a 401", { status: 401 }],
  ])("logs out on %s: the pairing screen, the mark gone, the socket closed", async (_what, answer) => {
    const s = session([answer], true);
    const { socket } = mount(s.session);
    await flush();
    await act(() => socket.ensureConnected());
    fireEvent.click(screen.getByRole("button", { name: "Se déconnecter" }));
    await flush();
    expect(s.posted).toEqual([{ path: "/api/logout", body: undefined }]);
    expect(screen.getByRole("heading", { name: "Appairer cet appareil" })).toBeTruthy();
    expect(s.store.getItem(PAIRED_KEY)).toBeNull();
    expect(socket.getConnectionState()).toBe("closed");
  });

  it.each([
    ["a server error", { status: 500, body: { code: "STORE", message: "disk full" } }, "Échec de la déconnexion : disk full"],
    ["an answer without a body", { status: 502 }, "Échec de la déconnexion (HTTP 502)"],
  ])("stays paired when logout fails with %s and says why under the header", async (_what, answer, text) => {
    const s = session([answer], true);
    const { socket } = mount(s.session);
    await flush();
    await act(() => socket.ensureConnected());
    fireEvent.click(screen.getByRole("button", { name: "Se déconnecter" }));
    await flush();
    expect(screen.getByTestId("logout-error").textContent).toBe(text);
    expect(screen.getByTestId("web-workspace")).toBeTruthy();
    expect(s.store.getItem(PAIRED_KEY)).toBe("1");
    expect(socket.getConnectionState()).toBe("connected");
  });

  it("returns to the pairing screen on any unauthorized answer, closing an open page", async () => {
    const s = session([], true);
    mount(s.session);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Paramètres" }));
    act(() => s.session.notifyUnauthorized());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("heading", { name: "Appairer cet appareil" })).toBeTruthy();
  });

  it("returns to the pairing screen and closes the socket when this device is revoked", async () => {
    const s = session([], true);
    const fake = mount(s.session);
    fake.backend.settings.devices = [
      { deviceId: "me", name: "Moi", pairedAtMs: 1, lastSeenAtMs: 1, isCurrentDevice: true },
      { deviceId: "b", name: "Autre", pairedAtMs: 1, lastSeenAtMs: 1, isCurrentDevice: false },
    ];
    await act(() => fake.socket.ensureConnected());
    fireEvent.click(screen.getByRole("button", { name: "Paramètres" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Appareils" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Actions pour Moi" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Révoquer" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Révoquer" }));
    await flush();
    expect(screen.getByRole("heading", { name: "Appairer cet appareil" })).toBeTruthy();
    expect(s.store.getItem(PAIRED_KEY)).toBeNull();
    expect(fake.socket.getConnectionState()).toBe("closed");
  });
});
