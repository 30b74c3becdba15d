import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startLoopbackServer, type Answer, type LoopbackServer } from "../../test-support/loopbackServer";
import { remoteAddresses } from "./addresses";
import { RemoteHttpClient } from "./httpClient";
import { memoryStore, PAIRED_KEY, PairingSession, pageStore } from "./pairingSession";

let server: LoopbackServer;
beforeAll(async () => {
  server = await startLoopbackServer();
});
afterAll(() => server.close());
beforeEach(() => {
  server.received.length = 0;
});

const offline = () => Promise.reject(new Error("offline"));
const answering = (answer: Answer) => server.handle(() => answer);

describe("addresses", () => {
  it.each([
    [{ baseUrl: "http://h:8/" }, { baseUrl: "http://h:8", wsUrl: "ws://h:8" }],
    [{ baseUrl: "https://h//" }, { baseUrl: "https://h", wsUrl: "wss://h" }],
    [{ baseUrl: "http://h", wsUrl: "ws://other/" }, { baseUrl: "http://h", wsUrl: "ws://other" }],
  ])("%j → %j", (given, expected) => {
    expect(remoteAddresses(given)).toStrictEqual(expected);
  });
});

describe("RemoteHttpClient", () => {
  const client = (options: Partial<ConstructorParameters<typeof RemoteHttpClient>[0]> = {}) =>
    new RemoteHttpClient({ baseUrl: server.baseUrl, ...options });
  const LABEL = "command 'list_projects'";

  it("posts a command without arguments with an empty args record, as JSON, without a bearer token", async () => {
    answering({ body: [{ id: "p1" }] });
    await expect(client().invoke("list_projects")).resolves.toStrictEqual([{ id: "p1" }]);
    const [r] = server.received;
    expect([r!.method, r!.path, r!.body]).toStrictEqual(["POST", "/api/invoke", { command: "list_projects", args: {} }]);
    expect(r!.headers["content-type"]).toBe("application/json");
    expect(r!.headers.authorization).toBeUndefined();
  });

  it("sends the bearer token when one is configured", async () => {
    await client({ token: "t0k" }).request("GET", "/api/devices");
    expect(server.received[0]!.headers.authorization).toBe("Bearer t0k");
  });

  it.each<[string, Answer, unknown]>([
    ["JSON", { status: 200, body: { a: 1 } }, { value: { a: 1 } }],
    ["no body", { status: 204 }, { value: undefined }],
    ["a body that is not JSON", { status: 200, body: "ok" }, { value: undefined }],
    ["the server's record", { status: 500, body: { code: "STORE", message: "store error: disk full" } }, { code: "STORE", message: "store error: disk full" }],
    ["an unknown command", { status: 400, body: { code: "UNKNOWN_COMMAND", message: "unknown command: create_project" } }, { code: "UNKNOWN_COMMAND", message: "unknown command: create_project" }],
    ["a record without code", { status: 409, body: { message: "version conflict" } }, { code: "ERROR", message: "version conflict" }],
    ["a record without message", { status: 404, body: { code: "NOT_FOUND" } }, { code: "NOT_FOUND", message: `${LABEL} failed (HTTP 404)` }],
    ["an HTML page", { status: 502, body: "<html>Bad gateway</html>" }, { code: "TRANSPORT_ERROR", message: `${LABEL} failed (HTTP 502)` }],
    ["empty code and message", { status: 400, body: { code: "", message: "" } }, { code: "TRANSPORT_ERROR", message: `${LABEL} failed (HTTP 400)` }],
    ["a list", { status: 400, body: [1] }, { code: "TRANSPORT_ERROR", message: `${LABEL} failed (HTTP 400)` }],
  ])("an answer with %s", async (_what, answer, expected) => {
    answering(answer);
    const call = client().invoke("list_projects");
    if (expected && typeof expected === "object" && "value" in expected) await expect(call).resolves.toStrictEqual(expected.value);
    else await expect(call).rejects.toStrictEqual(expected);
  });

  it("names the request in a network failure", async () => {
    await expect(client({ fetch: offline }).request("GET", "/api/devices")).rejects.toStrictEqual({
      code: "TRANSPORT_ERROR",
      message: "HTTP request for GET /api/devices failed: Error: offline",
    });
  });

  it("reports a 401 before the body has arrived, and only a 401", async () => {
    let finish!: () => void;
    server.handle((_r, res) => {
      res.writeHead(401, { "Content-Type": "application/json" });
      res.write('{"code":"UNAUTHORIZED",');
      finish = () => res.end('"message":"no session"}');
    });
    const onUnauthorized = vi.fn();
    const call = client({ onUnauthorized }).invoke("list_projects");
    await vi.waitFor(() => expect(onUnauthorized).toHaveBeenCalledTimes(1));
    finish();
    await expect(call).rejects.toStrictEqual({ code: "UNAUTHORIZED", message: "no session" });
    answering({ status: 403, body: { code: "FORBIDDEN", message: "no" } });
    await expect(client({ onUnauthorized }).invoke("x")).rejects.toMatchObject({ code: "FORBIDDEN" });
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
  });
});

describe("PairingSession", () => {
  const session = (fetch?: typeof globalThis.fetch) =>
    new PairingSession({ baseUrl: server.baseUrl, store: memoryStore(), ...(fetch ? { fetch } : {}) });

  it("pairs: posts the code and name as JSON and marks the browser paired", async () => {
    answering({ status: 204 });
    const s = session();
    await s.pair("AB12CD34", "Téléphone");
    expect(s.isPaired()).toBe(true);
    const [r] = server.received;
    expect([r!.method, r!.path, r!.body]).toStrictEqual(["POST", "/api/pair", { code: "AB12CD34", name: "Téléphone" }]);
    expect(r!.headers["content-type"]).toBe("application/json");
  });

  const INVALID = "Code invalide ou expiré.";
  const NAME = "Nom d'appareil invalide (1 à 40 caractères). Le code reste valable.";
  const RATE = "Trop de tentatives. Réessayez dans quelques minutes avec un nouveau code.";
  const FAILED = "Échec de l'appairage.";
  it.each<[Answer, string, string]>([
    [{ status: 400, body: { code: "invalid_or_expired" } }, "invalidOrExpired", INVALID],
    [{ status: 400, body: { code: "invalid_name" } }, "invalidName", NAME],
    [{ status: 429, body: { code: "invalid_name" } }, "invalidName", NAME],
    [{ status: 400, body: { code: "rate_limited" } }, "rateLimited", RATE],
    [{ status: 429 }, "rateLimited", RATE],
    [{ status: 401 }, "invalidOrExpired", INVALID],
    [{ status: 403 }, "invalidOrExpired", INVALID],
    [{ status: 500 }, "pairingFailed", FAILED],
    [{ status: 400, body: "<html>" }, "pairingFailed", FAILED],
  ])("answer %j → %s", async (answer, code, message) => {
    answering(answer);
    const s = session();
    await expect(s.pair("AB12CD34", "n")).rejects.toStrictEqual({ code, message });
    expect(s.isPaired()).toBe(false);
  });

  it("says the server cannot be reached on a network failure", async () => {
    await expect(session(offline).pair("A", "n")).rejects.toStrictEqual({
      code: "TRANSPORT_ERROR",
      message: "Impossible de joindre le serveur : Error: offline",
    });
  });

  it.each<[string, Answer | null, unknown]>([
    ["succeeds", { status: 204 }, null],
    ["answers 401 (already signed out)", { status: 401 }, null],
    ["answers 500 with a message", { status: 500, body: { code: "STORE", message: "disque plein" } }, "Échec de la déconnexion : disque plein"],
    ["answers 503 without a body", { status: 503 }, "Échec de la déconnexion (HTTP 503)"],
    ["cannot be reached", null, "Impossible de joindre le serveur : Error: offline"],
  ])("logout that %s", async (_what, answer, failure) => {
    if (answer) answering(answer);
    const s = session(answer ? undefined : offline);
    s.markPaired();
    const out = s.logout();
    if (failure === null) {
      await expect(out).resolves.toBeUndefined();
      expect(s.isPaired()).toBe(false);
    } else {
      // The cookie may still be valid: the browser must not look signed out.
      await expect(out).rejects.toStrictEqual({ code: "TRANSPORT_ERROR", message: failure });
      expect(s.isPaired()).toBe(true);
    }
    if (answer) expect(server.received.map((r) => [r.method, r.path, r.body])).toStrictEqual([["POST", "/api/logout", undefined]]);
  });

  it("on unauthorized forgets the pairing, then tells each handler until it is removed", () => {
    const s = session();
    s.markPaired();
    const seen: string[] = [];
    const offA = s.onUnauthorized(() => seen.push(`a:${s.isPaired()}`));
    s.onUnauthorized(() => seen.push("b"));
    s.notifyUnauthorized();
    offA();
    s.notifyUnauthorized();
    expect(seen).toEqual(["a:false", "b", "b"]);
  });

  it("keeps the mark in local storage across sessions, or only in the page when storage is refused", () => {
    new PairingSession({ baseUrl: server.baseUrl }).markPaired();
    expect(localStorage.getItem(PAIRED_KEY)).toBe("1");
    expect(new PairingSession({ baseUrl: server.baseUrl }).isPaired()).toBe(true);
    localStorage.clear();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const store = pageStore();
    const s = new PairingSession({ baseUrl: server.baseUrl, store });
    s.markPaired();
    expect(s.isPaired()).toBe(true);
    expect(new PairingSession({ baseUrl: server.baseUrl, store: pageStore() }).isPaired()).toBe(false);
  });
});
