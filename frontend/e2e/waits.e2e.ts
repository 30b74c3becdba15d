// A browser test's first load in Chromium: it waits for a server that is not
// listening yet, and loads again where the browser aborted the navigation
// before any response, not where the server answered with an error.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "puppeteer-core";
import { launchChromium } from "./browser";
import { BOUND, firstVisit } from "./waits";

let browser: Browser;
let page: Page;
const servers: Server[] = [];

function serve(status: number, port = 0): Promise<string> {
  const server = createServer((_, res) => res.writeHead(status, { "content-type": "text/html" }).end(`<p>answered ${status}</p>`));
  servers.push(server);
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(`http://127.0.0.1:${(server.address() as AddressInfo).port}/`)));
}

/** A port nothing listens on now. */
async function idlePort(): Promise<number> {
  const probe = createServer();
  await new Promise<void>((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address() as AddressInfo;
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

beforeAll(async () => {
  browser = await launchChromium();
}, BOUND.test);

afterAll(async () => {
  await browser?.close();
  await Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))));
});

describe("a page's first load", () => {
  it("waits for its server to listen", async () => {
    page = await browser.newPage();
    const port = await idlePort();
    const url = `http://127.0.0.1:${port}/`;
    const loading = firstVisit(page, url);
    await serve(200, port);
    expect((await loading)?.status()).toBe(200);
    expect(await page.evaluate(() => document.body.textContent)).toBe("answered 200");
  });

  it.each([
    { name: "loads again after a navigation the browser aborted", answer: 200, aborted: 1, loads: 2 },
    { name: "loads once when the server answers", answer: 200, aborted: 0, loads: 1 },
    { name: "loads once when the server answers an error", answer: 500, aborted: 0, loads: 1 },
  ])("$name", async ({ answer, aborted, loads }) => {
    page = await browser.newPage();
    const url = await serve(answer);
    let navigations = 0;
    await page.setRequestInterception(true);
    page.on("request", (request) => {
      if (!request.isNavigationRequest()) return void request.continue();
      navigations += 1;
      return void (navigations <= aborted ? request.abort("aborted") : request.continue());
    });
    const response = await firstVisit(page, url);
    expect({ status: response?.status(), navigations }).toEqual({ status: answer, navigations: loads });
  });
});
