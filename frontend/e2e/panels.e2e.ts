// The side panels of the test build in Chromium over the fake backend, in a
// project whose repository holds a merge: git stage, commit and checkout, the
// git graph layout named through the prompt, an agent's network and the MCP
// confirmation, a template previewing a GFM table and a memory note, and a
// rule left unsaved in one project while the user saves in another.
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect } from "vitest";
import type { Browser, Page } from "puppeteer-core";
import { serveFolder, type StaticServer } from "./staticServer";
import { launchChromium } from "./browser";
import { createProject, openFloating as openFloatingIn, openPanel, x } from "./steps";
import { BOUND, elementShown, firstVisit, holds, pageText, stepsOnOnePage, textShown, until } from "./waits";

const it = stepsOnOnePage();

const distTest = fileURLToPath(new URL("../dist-test", import.meta.url));
const PROFILE = "0b5e6c1a-7d2f-4c3e-9a8b-1f2e3d4c5b6a";

let server: StaticServer;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];
const dialogs: string[] = [];

const waitForText = (text: string) => textShown(page, text);
const openFloating = (title: string) => openFloatingIn(page, title);
const openDocked = (title: string) => openPanel(page, title, "Ancré à gauche");

// The projects panel that made a project may still take the first click as it goes.
async function selectProjectTab(name: string) {
  const tab = x(`//div[@role='tablist']//button[@role='tab' and normalize-space()='${name}']`);
  const selected = x(`//div[@role='tablist']//button[@role='tab' and normalize-space()='${name}'][@aria-selected='true']`);
  await until(
    `the ${name} tab selected`,
    async () => {
      if (await page.$(selected)) return true;
      await page.click(tab);
      await new Promise((r) => setTimeout(r, 100));
      return false;
    },
    () => pageText(page),
  );
}

async function closePanel(title: string) {
  await page.click(`[aria-label='Fermé — ${title}']`);
  await holds(page, (t) => !document.querySelector(`[aria-label='Fermé — ${t}']`), title);
}

beforeAll(async () => {
  server = await serveFolder(distTest);
  browser = await launchChromium();
  page = await browser.newPage();
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  page.on("dialog", async (dialog) => {
    dialogs.push(`${dialog.type()}:${dialog.message()}`);
    if (dialog.type() === "prompt") await dialog.accept("History");
    else await dialog.accept();
  });
  await page.setViewport({ width: 1400, height: 900 });
  await firstVisit(page, `${server.origin}/index.html`);
  await page.evaluate((profile) => {
    const fake = window.__kavoFake!;
    fake.profiles = [{ id: profile, name: "Claude Code" }];
  }, PROFILE);
  await waitForText("Welcome to Kavo");
  await createProject(page, "Repo", "/work/repo");
  await page.evaluate(() => {
    const fake = window.__kavoFake!;
    const projectId = fake.projects[0]!.id;
    const git = fake.git;
    const root = git.commit(projectId, "initial");
    git.repo(projectId).tips.set("feature", root.hash);
    const feature = git.commit(projectId, "feature work", { branch: "feature" });
    const main = git.commit(projectId, "main work");
    git.commit(projectId, "merge feature", { parents: [main.hash, feature.hash] });
    git.repo(projectId).files = [{ path: "notes.txt", staged: false }];
    fake.agents.set(projectId, [{ id: "agent-netty", name: "Netty", contextPath: "", profileId: "claude", skills: [] }]);
  });
}, BOUND.test);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("the side panels in Chromium", () => {
  it("stages and commits a file, then checks out a branch", async () => {
    await openFloating("Git");
    await page.click("[aria-label='stage notes.txt']");
    await elementShown(page, "[aria-label='unstage notes.txt']");
    await page.type("[aria-label='commit message']", "Add notes");
    await page.click(x("//button[@type='submit' and normalize-space()='Commit']"));
    await waitForText("Add notes");
    expect(await page.evaluate(() => window.__kavoFake!.callsOf("git.commit").map((c) => c[1]))).toEqual(["Add notes"]);
    await page.click("[aria-label='checkout feature']");
    await waitForText("Current: feature");
    await closePanel("Git");
  });

  it("draws the merge in two lanes in a gitGraph layout named through the prompt", async () => {
    await page.click("[aria-label='create layout']");
    await elementShown(page, "[aria-label='create git graph layout']");
    await page.click("[aria-label='create git graph layout']");
    await elementShown(page, "[aria-label='commits'] [role=listitem]");
    expect(dialogs).toContain("prompt:New layout name:");
    const drawing = await page.$eval(x("//div[@role='listitem'][contains(@aria-label, ': merge feature')]//*[name()='svg']"), (svg) => ({
      width: svg.getAttribute("width"),
      curves: [...svg.querySelectorAll("path")].filter((p) => p.getAttribute("d")!.includes("C")).length,
    }));
    expect(drawing).toEqual({ width: "40", curves: 1 });
  });

  it("saves an agent's 'Réseau interdit', and kavo_ask_agent after its confirmation", async () => {
    await openFloating("Permissions");
    await page.click(x("//button[starts-with(normalize-space(), 'Netty')]"));
    await page.select("[aria-label='Réseau — Netty network']", "deny");
    await page.click("[aria-label='Save network']");
    await holds(page, () => document.querySelector("[data-testid=tile-wanted] div:last-child")?.textContent === "Réseau interdit");
    await page.click(x("//button[@role='tab' and normalize-space()='Tools MCP Kavo']"));
    await elementShown(page, "#mcp-tool-kavo_ask_agent");
    // Nothing in the floating window scrolls sideways: a side scroll bar covers the last rows.
    const sideways = await page.$$eval("[role=dialog] *", (all) =>
      all.filter((el) => ["auto", "scroll"].includes(getComputedStyle(el).overflowX) && el.scrollWidth > el.clientWidth + 1).map((el) => el.className),
    );
    expect(sideways).toEqual([]);
    await page.click("#mcp-tool-kavo_ask_agent");
    await page.click(x("//button[normalize-space()='Enregistrer']"));
    await page.click(x("//div[@role='alert']//button[normalize-space()='Confirmer']"));
    await waitForText("Permissions enregistrées");
    const saved = await page.evaluate(() => {
      const fake = window.__kavoFake!;
      return fake.permissions.mcpOf(fake.projects[0]!.id).projectDefault?.allowedTools.includes("kavo_ask_agent");
    });
    expect(saved).toBe(true);
    await closePanel("Permissions");
  });

  it("previews a template's GFM table and saves it; saves and lists a memory note", async () => {
    await openFloating("Templates");
    await page.click("[aria-label='create template']");
    await page.type("[aria-label='template name']", "Tabular");
    await page.select("[aria-label='template default profile']", PROFILE);
    await page.type("[aria-label='template content']", "| tool | use |\n|---|---|\n| git | history |\n");
    await page.click(x("//button[@role='tab' and normalize-space()='Preview']"));
    await elementShown(page, "[data-testid=markdown-preview]");
    const cells = await page.$$eval("[data-testid=markdown-preview] th, [data-testid=markdown-preview] td", (all) => all.map((c) => c.textContent));
    expect(cells).toEqual(["tool", "use", "git", "history"]);
    await page.click("[aria-label='Save template']");
    await elementShown(page, "[aria-label='edit Tabular']");
    await closePanel("Templates");

    await openFloating("Memory");
    await page.click("[aria-label='create memory']");
    await page.type("[aria-label='memory name']", "release-steps");
    await page.type("[aria-label='memory description']", "How we ship");
    await page.type("[aria-label='memory content']", "Tag, build, ship.");
    await page.click("[aria-label='Save note']");
    await elementShown(page, "[aria-label='edit memory release-steps']");
    expect(pageErrors).toEqual([]);
    await closePanel("Memory");
  });

  it("drops a rule left unsaved in one project when the user saves in another project's tab", async () => {
    await page.click("[aria-label='open projects panel']");
    await page.type("[aria-label='project name']", "Second");
    await page.type("[aria-label='project root']", "/work/second");
    await page.click(x("//button[normalize-space()='Create project']"));
    await elementShown(page, x("//div[@role='tablist']//*[@role='tab'][contains(., 'Second')]"));
    await selectProjectTab("Repo");
    // Docked, the panel stays beside the tabs, which a floating window covers.
    await openDocked("Permissions");
    await elementShown(page, x("//button[starts-with(normalize-space(), 'Netty')]"));
    await page.click(x("//div[@role='group' and @aria-label='Write permission']//button[normalize-space()='Deny']"));
    await elementShown(page, x("//section[@aria-label='Project defaults']//button[normalize-space()='Save' and not(@disabled)]"));
    await selectProjectTab("Second");
    await elementShown(page, x("//p[normalize-space()='No agents yet.']"));
    await page.click(x("//section[@aria-label='Project defaults']//button[normalize-space()='Save']"));
    const documents = await page.evaluate(() => {
      const fake = window.__kavoFake!;
      return fake.projects.map((p) => [p.name, fake.permissions.filesOf(p.id).projectDefaults, fake.callsOf("permission.updateProjectPermissions").length]);
    });
    expect(documents).toEqual([
      ["Repo", null, 0],
      ["Second", null, 0],
    ]);
    expect(await page.$eval(x("//section[@aria-label='Project defaults']//button[normalize-space()='Save']"), (b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(pageErrors).toEqual([]);
  });
});
