// The ticket detail of the test build in Chromium over the fake backend,
// laid out for real: a conflict shows one alert, and with the detail
// scrolled as a driver scrolls a control to click it (its bottom edge at the
// bottom of the view), the floating assistant button covers no control.
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "puppeteer-core";
import { serveFolder, type StaticServer } from "./staticServer";
import { launchChromium } from "./browser";

const distTest = fileURLToPath(new URL("../dist-test", import.meta.url));
const DETAIL = "//div[@role='dialog'][.//h2[normalize-space()='ticket #1']]";

let server: StaticServer;
let browser: Browser;
let page: Page;
const x = (path: string) => `xpath/.${path}`;

beforeAll(async () => {
  server = await serveFolder(distTest);
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
  await page.evaluate(() => {
    window.__kavoFake!.profiles = [{ id: "0b5e6c1a-7d2f-4c3e-9a8b-1f2e3d4c5b6a", name: "Claude Code" }];
  });
  await page.waitForFunction(() => document.body.textContent?.includes("Welcome to Kavo"), { timeout: 10_000 });
  await page.click(x("//button[normalize-space()='Save and continue']"));
  await page.waitForSelector("[data-testid=main-shell]", { timeout: 10_000 });
  await page.type("[aria-label='project name']", "Board");
  await page.type("[aria-label='project root']", "/work/board");
  await page.click(x("//button[normalize-space()='Create project']"));
  await page.waitForSelector("[data-node-id]", { timeout: 15_000 });
  await page.click(x("//button[@aria-haspopup='menu' and normalize-space()='Panneaux']"));
  const floating = "//div[@role='menu' and @aria-label='Tickets']//button[contains(., 'Flottant')]";
  for (let i = 0; i < 20 && !(await page.$(x(floating))); i++) {
    await page.click(x("//div[@role='menu']//button[@role='menuitem'][contains(., 'Tickets')]"));
    await new Promise((r) => setTimeout(r, 100));
  }
  await page.click(x(floating));
  await page.click(x("//button[normalize-space()='New']"));
  await page.type("[aria-label='new ticket title']", "First ticket");
  await page.click(x("//button[@type='submit' and normalize-space()='Create']"));
  await page.waitForSelector(x(DETAIL), { timeout: 10_000 });
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("the ticket detail in Chromium", () => {
  it("shows one alert, the conflict banner, when a save meets a change made elsewhere", async () => {
    await page.type("#td-title", " edited");
    await page.evaluate(() => {
      const fake = window.__kavoFake!;
      fake.changeTicketElsewhere(fake.projects[0]!.id, "#1", { description: "changed elsewhere" });
      [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Save changes")!.click();
    });
    await page.waitForSelector(x(`${DETAIL}//*[@role='alert']`), { timeout: 10_000 });
    const alerts = await page.$$eval("[role=alert]", (all) => all.map((a) => a.textContent));
    expect(alerts).toEqual(["This ticket was modified elsewhere and reloaded. Re-apply your change."]);
  });

  it("leaves every control of the detail clickable when it is scrolled to the bottom of the view", async () => {
    const covered = await page.$$eval(x(`${DETAIL}//*[self::button or self::select or self::input or self::textarea]`), (controls) =>
      controls.flatMap((control) => {
        control.scrollIntoView({ block: "end", inline: "nearest" });
        const r = control.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return hit && (hit === control || control.contains(hit)) ? [] : [control.getAttribute("aria-label") ?? control.textContent];
      }),
    );
    expect(covered).toEqual([]);
  });
});
