// Steps several browser checks take through the test build's shell.
import type { Page } from "puppeteer-core";
import { elementShown, firstVisit, pageText, textShown, until } from "./waits";

export const x = (path: string) => `xpath/.${path}`;

/** Loads the test build with one agent profile at 1280×800, a laptop's screen, and waits for the first-run wizard. */
export async function openWizard(page: Page, origin: string) {
  await page.setViewport({ width: 1280, height: 800 });
  await firstVisit(page, `${origin}/index.html`);
  await page.evaluate(() => {
    window.__kavoFake!.profiles = [{ id: "0b5e6c1a-7d2f-4c3e-9a8b-1f2e3d4c5b6a", name: "Claude Code" }];
  });
  await textShown(page, "Welcome to Kavo");
}

/** From the first-run wizard: keeps its defaults and creates a project. */
export async function createProject(page: Page, name: string, root: string) {
  await page.click(x("//button[normalize-space()='Save and continue']"));
  await elementShown(page, "[data-testid=main-shell]");
  await page.type("[aria-label='project name']", name);
  await page.type("[aria-label='project root']", root);
  await page.click(x("//button[normalize-space()='Create project']"));
  await elementShown(page, "[data-node-id]");
}

/** Opens a side panel through the "Panneaux" menu, placed as the submenu's `placement` names it. */
export async function openPanel(page: Page, title: string, placement: string) {
  await page.click(x("//button[@aria-haspopup='menu' and normalize-space()='Panneaux']"));
  await elementShown(page, x(`//div[@role='menu']//button[@role='menuitem'][contains(., '${title}')]`));
  const choice = `//div[@role='menu' and @aria-label='${title}']//button[contains(., '${placement}')]`;
  // The item opens its submenu once the menu has settled: a click toggles it.
  await until(
    `the ${title} submenu`,
    async () => {
      if (await page.$(x(choice))) return true;
      await page.click(x(`//div[@role='menu']//button[@role='menuitem'][contains(., '${title}')]`));
      await new Promise((r) => setTimeout(r, 100));
      return false;
    },
    () => pageText(page),
  );
  await page.click(x(choice));
}

/** Opens a side panel as a floating window. */
export const openFloating = (page: Page, title: string) => openPanel(page, title, "Flottant");
