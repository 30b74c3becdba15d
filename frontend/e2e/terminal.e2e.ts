// The test build in a real browser: the stand-in root's terminal shows what
// the fake backend pushes and sends what is typed, as bytes, in order.
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "puppeteer-core";
import { serveFolder, type StaticServer } from "./staticServer";
import { launchChromium } from "./browser";

const distTest = fileURLToPath(new URL("../dist-test", import.meta.url));

let server: StaticServer;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];

async function push(bytes: number[]) {
  await page.evaluate((b) => window.__kavoFake!.terminal().push(b), bytes);
}

async function rowsText(): Promise<string> {
  return page.$eval(".xterm-rows", (el) => el.textContent ?? "");
}

beforeAll(async () => {
  server = await serveFolder(distTest);
  browser = await launchChromium();
  page = await browser.newPage();
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  await page.setViewport({ width: 1000, height: 600 });
  await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
  await page.waitForFunction(() => (window.__kavoFake?.terminals.length ?? 0) === 1, { timeout: 15_000 });
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("test build in Chromium", () => {
  it("starts as the desktop transport without page errors", async () => {
    expect(await page.evaluate(() => window.__KAVO_TRANSPORT__)).toBe("orvel");
    expect(await page.$eval("[data-testid=stand-in-root]", (el) => el.getAttribute("data-root"))).toBe("desktop");
    expect(pageErrors).toEqual([]);
  });

  it("shows pushed output with its colour, a character split across chunks included", async () => {
    const utf8 = new TextEncoder();
    const euro = [...utf8.encode("€")];
    await push([...utf8.encode("\x1b[31mred\x1b[0m plain "), euro[0]!]);
    await push([...euro.slice(1), ...utf8.encode("uro\r\n")]);
    await page.waitForFunction(() => document.querySelector(".xterm-rows")?.textContent?.includes("€uro"), {
      timeout: 10_000,
    });
    expect(await rowsText()).toContain("red plain €uro");
    const redClasses = await page.$$eval(".xterm-rows span", (spans) =>
      spans.filter((s) => s.textContent === "red").map((s) => s.className),
    );
    expect(redClasses.join(" ")).toContain("xterm-fg-1");
    expect(await rowsText()).not.toContain("\uFFFD");
  });

  it("opens the session at the widget's size and follows it when the window shrinks", async () => {
    const opened = await page.evaluate(() => {
      const t = window.__kavoFake!.terminal();
      return { rows: t.rows, cols: t.cols, resizes: t.resizes.length };
    });
    expect(opened.rows).toBeGreaterThan(24);
    expect(opened.cols).toBeGreaterThan(80);
    await page.setViewport({ width: 600, height: 400 });
    await page.waitForFunction((n) => window.__kavoFake!.terminal().resizes.length > n, { timeout: 10_000 }, opened.resizes);
    const [rows, cols] = await page.evaluate(() => window.__kavoFake!.terminal().resizes.at(-1)!);
    expect(rows).toBeLessThan(opened.rows);
    expect(cols).toBeLessThan(opened.cols);
    await page.setViewport({ width: 1000, height: 600 });
  });

  it("sends typed keys to the session as bytes, in order", async () => {
    await page.click("[data-testid=terminal-view]");
    await page.keyboard.type("ls -la é");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__kavoFake!.terminal().writtenText.endsWith("\r"), { timeout: 10_000 });
    const written = await page.evaluate(() => Array.from(window.__kavoFake!.terminal().written));
    expect(written).toEqual([...new TextEncoder().encode("ls -la é\r")]);
    expect(pageErrors).toEqual([]);
  });
});
