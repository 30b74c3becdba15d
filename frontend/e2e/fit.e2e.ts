// What a user sees at 1280×800 in the test build over the fake backend: the
// model-server form says nothing before it is typed in, the git panel shows
// a refusal beside the form the user is at and empties the commit box once
// it committed, and an agent's busy chip leaves its terminal's first line
// uncovered.
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect } from "vitest";
import type { Browser, Page } from "puppeteer-core";
import { serveFolder, type StaticServer } from "./staticServer";
import { launchChromium } from "./browser";
import { createProject, openFloating, openWizard, x } from "./steps";
import { BOUND, elementShown, holds, stepsOnOnePage } from "./waits";

const it = stepsOnOnePage();

const distTest = fileURLToPath(new URL("../dist-test", import.meta.url));

let server: StaticServer;
let browser: Browser;
let page: Page;

type Box = { left: number; top: number; right: number; bottom: number };
const overlap = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** Whether a user sees the element: a point of it is in the view and the element is what is drawn there. */
function inView(selector: string): Promise<boolean> {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    const cx = r.left + r.width / 2;
    const cy = r.top + Math.min(r.height / 2, 8);
    if (cy < 0 || cy > window.innerHeight || cx < 0 || cx > window.innerWidth) return false;
    const hit = document.elementFromPoint(cx, cy);
    return hit !== null && (hit === el || el.contains(hit));
  });
}

beforeAll(async () => {
  server = await serveFolder(distTest);
  browser = await launchChromium();
  page = await browser.newPage();
  await openWizard(page, server.origin);
}, BOUND.test);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("forms and cells at 1280×800 in Chromium", () => {
  it("opens a new model server with no message, and shows one once a field was emptied", async () => {
    await page.click("[aria-label='add model server']");
    await elementShown(page, "[aria-label='model server editor']");
    expect(await page.$$eval("[aria-label='model server editor'] [role=alert]", (all) => all.length)).toBe(0);
    await page.type("[aria-label='server name']", "Q");
    await page.keyboard.press("Backspace");
    await elementShown(page, "[aria-label='model server editor'] [role=alert]");
    expect(await page.$$eval("[aria-label='model server editor'] [role=alert]", (all) => all.map((a) => a.textContent))).toEqual(["Name is required."]);
    await page.click("[aria-label='cancel model server']");
    await createProject(page, "Repo", "/work/repo");
    await elementShown(page, "[data-node-id] .xterm-rows");
  });

  it("shows a refused branch beside its form in a panel scrolled down a long list, and empties the box after a commit", async () => {
    await page.evaluate(() => {
      const fake = window.__kavoFake!;
      const projectId = fake.projects[0]!.id;
      fake.git.commit(projectId, "initial");
      fake.git.repo(projectId).files = Array.from({ length: 40 }, (_, i) => ({ path: `src/f${String(i).padStart(2, "0")}.txt`, staged: false }));
    });
    await openFloating(page, "Git");
    await elementShown(page, "[aria-label='stage src/f39.txt']");
    await page.type("[aria-label='new branch name']", "no such branch");
    await page.click(x("//button[normalize-space()='Create & checkout']"));
    await elementShown(page, "[role=alert]");
    expect(await page.$eval("[role=alert]", (a) => a.closest("section")?.getAttribute("aria-label"))).toBe("Branches");
    expect(await inView("[role=alert]")).toBe(true);

    await page.click("[aria-label='stage src/f39.txt']");
    await elementShown(page, "[aria-label='unstage src/f39.txt']");
    await page.type("[aria-label='commit message']", "Add f39");
    await page.click(x("//button[@type='submit' and normalize-space()='Commit']"));
    await holds(page, () => window.__kavoFake!.callsOf("git.commit").length === 1);
    await holds(page, () => (document.querySelector("[aria-label='commit message']") as HTMLInputElement).value === "");
    await page.click("[aria-label='Fermé — Git']");
  });

  it("shows an agent's busy chip clear of its terminal's first line", async () => {
    await page.evaluate(() => {
      const fake = window.__kavoFake!;
      fake.agents.set(fake.projects[0]!.id, [{ id: "agent-ada", name: "Ada", contextPath: "", profileId: "claude", skills: [] }]);
    });
    // A new cell lists the project's agents as they are now.
    await page.click("button[title='Split into columns']");
    await holds(page, () => document.querySelectorAll("[data-node-id] .xterm-rows").length === 2);
    const cellId = await page.$$eval("[data-node-id]", (cells) => cells[1]!.getAttribute("data-node-id")!);
    await page.select(`select[aria-label='agent selector ${cellId}']`, "agent-ada");
    await holds(page, () => window.__kavoFake!.callsOf("agent.launchAgent").length === 1);
    await holds(page, () => window.__kavoFake!.terminals.some((t) => t.agentId === "agent-ada" && t.attached && !t.closed));
    await page.evaluate(() => {
      const fake = window.__kavoFake!;
      const projectId = fake.projects[0]!.id;
      fake.terminals.find((t) => t.agentId === "agent-ada" && !t.closed)!.push("first line of the turn\r\n");
      fake.workStates.set(projectId, {
        agents: [{ agentId: "agent-ada", name: "Ada", profileId: "claude", busy: { state: "busy", ticket: "t", sinceMs: 0 }, tickets: [], inbox: [], inboxDepth: 2, backgroundTasks: [] }],
        conversations: [],
      });
      fake.emitDomainEvent({ type: "agentBusyChanged", agentId: "agent-ada", busy: true } as never);
    });
    const cell = `[data-node-id='${cellId}']`;
    await elementShown(page, x(`//*[@data-node-id='${cellId}']//span[normalize-space()='Busy']`));
    await holds(page, (c) => document.querySelector(`${c} .xterm-rows`)?.textContent?.includes("first line of the turn"), cell);
    const boxes = await page.$eval(cell, (el) => {
      const box = (e: Element) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      };
      const strip = el.querySelector("[role=status]")!;
      return { strip: [...strip.children].map(box), firstLine: box(el.querySelector(".xterm-rows > div")!) };
    });
    expect(boxes.strip.length).toBeGreaterThanOrEqual(3);
    expect(boxes.strip.filter((chip) => overlap(chip, boxes.firstLine))).toEqual([]);
  });
});
