// The ticket detail of the test build in Chromium over the fake backend,
// laid out for real at 1280×800: a conflict shows one alert, the notebook and
// its save button are clickable as the detail opens, the assistant button
// covers none of them, and with the detail scrolled as a driver scrolls a
// control to click it (its bottom edge at the bottom of the view), every
// control stays clickable.
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect } from "vitest";
import type { Browser, Page } from "puppeteer-core";
import { serveFolder, type StaticServer } from "./staticServer";
import { launchChromium } from "./browser";
import { createProject, openFloating, openWizard, x } from "./steps";
import { BOUND, elementShown, holds, stepsOnOnePage } from "./waits";

const it = stepsOnOnePage();

const distTest = fileURLToPath(new URL("../dist-test", import.meta.url));
const DETAIL = "//div[@role='dialog'][.//h2[normalize-space()='ticket #1']]";

let server: StaticServer;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  server = await serveFolder(distTest);
  browser = await launchChromium();
  page = await browser.newPage();
  await openWizard(page, server.origin);
  await createProject(page, "Board", "/work/board");
  await openFloating(page, "Tickets");
  await page.click(x("//button[normalize-space()='New']"));
  await page.type("[aria-label='new ticket title']", "First ticket");
  await page.click(x("//button[@type='submit' and normalize-space()='Create']"));
  await elementShown(page, x(DETAIL));
}, BOUND.test);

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
    await elementShown(page, x(`${DETAIL}//*[@role='alert']`));
    const alerts = await page.$$eval("[role=alert]", (all) => all.map((a) => a.textContent));
    expect(alerts).toEqual(["This ticket was modified elsewhere and reloaded. Re-apply your change."]);
  });

  it("shows the notebook and 'Save carnet' clickable without scrolling, uncovered by the assistant button", async () => {
    await page.type("[aria-label='ticket carnet']", "- [ ] step one");
    const seen = await page.$eval(x(DETAIL), (detail) => {
      const carnet = detail.querySelector("[aria-label='ticket carnet']")!;
      const save = [...detail.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Save carnet")!;
      const assistant = detail.querySelector("[aria-label=\"ouvrir l'assistant IA\"]")!;
      const box = (e: Element) => e.getBoundingClientRect();
      const hits = (e: Element) => {
        const r = box(e);
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return hit !== null && (hit === e || e.contains(hit));
      };
      const overlap = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const scrolled = [...detail.querySelectorAll("*")].some((e) => e.scrollTop > 0);
      return {
        scrolled,
        saveEnabled: !(save as HTMLButtonElement).disabled,
        clickable: [hits(carnet), hits(save), hits(assistant)],
        inView: box(save).bottom <= window.innerHeight,
        covers: [overlap(box(assistant), box(carnet)), overlap(box(assistant), box(save))],
      };
    });
    expect(seen).toEqual({ scrolled: false, saveEnabled: true, clickable: [true, true, true], inView: true, covers: [false, false] });
    await page.click(x(`${DETAIL}//button[normalize-space()='Save carnet']`));
    await holds(page, () => window.__kavoFake!.callsOf("ticket.updateCarnet").length === 1);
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
