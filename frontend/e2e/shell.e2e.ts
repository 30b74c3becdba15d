// The test build in a real browser: the desktop root's main shell over the
// fake backend, from the first-run wizard to terminals in a split layout.
import { mkdir } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect } from "vitest";
import type { Browser, Page } from "puppeteer-core";
import { serveFolder, type StaticServer } from "./staticServer";
import { launchChromium } from "./browser";
import { BOUND, elementShown, firstVisit, holds, stepsOnOnePage, terminalShows } from "./waits";

const it = stepsOnOnePage();

const distTest = fileURLToPath(new URL("../dist-test", import.meta.url));
const output = fileURLToPath(new URL("../e2e-output", import.meta.url));

let server: StaticServer;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];
const dialogs: string[] = [];

const utf8 = new TextEncoder();

// A remounted view re-attaches or reopens its session, so terminals are
// counted by the sessions a view is attached to now, in the order opened.
const LIVE = "window.__kavoFake.terminals.filter((t) => t.attached && !t.closed)";

async function liveCount(): Promise<number> {
  return page.evaluate(`${LIVE}.length`) as Promise<number>;
}

async function waitForLive(n: number) {
  await holds(page, `${LIVE}.length === ${n}`);
}

async function push(terminal: number, bytes: number[]) {
  await page.evaluate(`${LIVE}[${terminal}].push(${JSON.stringify(bytes)})`);
}

async function live<T>(terminal: number, expression: string): Promise<T> {
  return page.evaluate(`${LIVE}[${terminal}].${expression}`) as Promise<T>;
}

async function cellRows(cell: number): Promise<string> {
  return page.$$eval("[data-node-id]", (cells, i) => cells[i]?.querySelector(".xterm-rows")?.textContent ?? "", cell);
}

async function waitForText(text: string) {
  await holds(page, (t) => document.body.textContent?.includes(t), text);
}

beforeAll(async () => {
  server = await serveFolder(distTest);
  browser = await launchChromium();
  page = await browser.newPage();
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  page.on("dialog", async (dialog) => {
    dialogs.push(`${dialog.type()}:${dialog.message()}`);
    if (dialog.type() === "prompt") await dialog.accept("  Logs  ");
    else await dialog.accept();
  });
  await page.setViewport({ width: 1200, height: 760 });
  await firstVisit(page, `${server.origin}/index.html`);
}, BOUND.test);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("the desktop shell in Chromium", () => {
  it("passes the first-run wizard into the main shell, which shows the backend and counts events", async () => {
    expect(await page.evaluate(() => window.__KAVO_TRANSPORT__)).toBe("orvel");
    await waitForText("Welcome to Kavo");
    await page.click("xpath/.//button[normalize-space()='Save and continue']");
    await elementShown(page, "[data-testid=main-shell]");
    await waitForText("v0.0.0-fake · 0 events");
    await page.evaluate(() => window.__kavoFake!.emitDomainEvent({ type: "memorySaved", slug: "a" }));
    await page.evaluate(() => window.__kavoFake!.emitDomainEvent({ type: "memorySaved", slug: "b" }));
    await waitForText("v0.0.0-fake · 2 events");
    expect(pageErrors).toEqual([]);
  });

  it("opens a project from the projects pane into a layout whose terminal shows the fake's output", async () => {
    await page.type("[aria-label='project name']", "Demo");
    await page.type("[aria-label='project root']", "/work/demo");
    await page.click("xpath/.//button[normalize-space()='Create project']");
    await elementShown(page, "[data-node-id] .xterm-rows");
    await waitForLive(1);
    expect(await live(0, "cwd")).toBe("/work/demo");
    const euro = [...utf8.encode("€")];
    await push(0, [...utf8.encode("\x1b[31mred\x1b[0m plain "), euro[0]!]);
    await push(0, [...euro.slice(1), ...utf8.encode("uro\r\n")]);
    await holds(page, () => document.querySelector("[data-node-id] .xterm-rows")?.textContent?.includes("€uro"));
    expect(await cellRows(0)).toContain("red plain €uro");
    expect(await cellRows(0)).not.toContain("\uFFFD");
    const redClasses = await page.$$eval("[data-node-id] .xterm-rows span", (spans) =>
      spans.filter((s) => s.textContent === "red").map((s) => s.className),
    );
    expect(redClasses.join(" ")).toContain("xterm-fg-1");
  });

  it("sends typed keys to the session as bytes, in order", async () => {
    await page.click("[data-node-id] [data-testid=terminal-view]");
    await page.keyboard.type("ls -la é");
    await page.keyboard.press("Enter");
    await holds(page, `${LIVE}[0].writtenText.endsWith("\\r")`);
    const written = await live<number[]>(0, "written.join(',')").then((t) => String(t).split(",").map(Number));
    expect(written).toEqual([...utf8.encode("ls -la é\r")]);
  });

  it("follows a flood of lines to its last one, with its scroll bar at the bottom and no timer set per line", async () => {
    // The scroll bar's hide timer is armed only while the pointer is away.
    await page.mouse.move(1, 1);
    await page.evaluate(() => {
      const w = window as unknown as { __timers: number };
      w.__timers = 0;
      const set = window.setTimeout;
      window.setTimeout = ((...args: Parameters<typeof set>) => {
        w.__timers += 1;
        return set(...args);
      }) as typeof set;
      (window as unknown as { __setTimeout: typeof set }).__setTimeout = set;
    });
    const flood = Array.from({ length: 3000 }, (_, i) => `flood line ${i}\r\n`).join("");
    await push(0, [...utf8.encode(flood)]);
    await terminalShows(page, "[data-node-id]", "flood line 2999");
    // A frame for the scroll bar.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const timers = await page.evaluate(() => {
      const w = window as unknown as { __timers: number; __setTimeout: typeof window.setTimeout };
      window.setTimeout = w.__setTimeout;
      return w.__timers;
    });
    // The stock viewport re-armed its scroll bar's hide timer for each of
    // the first thousand lines.
    expect(timers).toBeLessThan(100);
    const bar = await page.$eval("[data-node-id] .xterm-scrollable-element .scrollbar.vertical", (track) => {
      const slider = track.querySelector<HTMLElement>(".slider")!;
      return { track: track.getBoundingClientRect().height, top: slider.offsetTop, height: slider.offsetHeight };
    });
    expect(bar.height).toBeGreaterThan(0);
    expect(bar.height).toBeLessThan(bar.track);
    expect(Math.abs(bar.top + bar.height - bar.track)).toBeLessThanOrEqual(1);
  });

  it("splits into two working terminals", async () => {
    // the project's agents, listed by the cell the split makes
    await page.evaluate(() => {
      const fake = window.__kavoFake!;
      const projectId = fake.projects[0]!.id;
      fake.agents.set(projectId, [{ id: "agent-ada", name: "Ada", contextPath: "", profileId: "claude", skills: [] }]);
    });
    await page.click("button[title='Split into columns']");
    await holds(page, () => document.querySelectorAll("[data-node-id] .xterm-rows").length === 2);
    await waitForLive(2);
    await push(1, [...utf8.encode("second cell\r\n")]);
    await push(0, [...utf8.encode("first again\r\n")]);
    await holds(page, () => document.querySelectorAll("[data-node-id]")[1]?.textContent?.includes("second cell"));
    expect(await cellRows(0)).toContain("first again");
    expect(await cellRows(0)).not.toContain("second cell");
    const second = (await page.$$("[data-node-id] [data-testid=terminal-view]"))[1]!;
    await second.click();
    await page.keyboard.type("pwd");
    await page.keyboard.press("Enter");
    await holds(page, `${LIVE}[1].writtenText === "pwd\\r"`);
    expect(await live(0, "writtenText")).toBe("ls -la é\r");
  });

  it("launches the chosen agent with that cell as nodeId", async () => {
    const cellId = await page.$$eval("[data-node-id]", (cells) => cells[1]!.getAttribute("data-node-id")!);
    await page.select(`select[aria-label='agent selector ${cellId}']`, "agent-ada");
    await holds(page, () => window.__kavoFake!.callsOf("agent.launchAgent").length === 1);
    const [projectId, agentId, options] = await page.evaluate(() => window.__kavoFake!.callsOf("agent.launchAgent")[0] as [string, string, { nodeId: string }]);
    expect([agentId, options.nodeId]).toEqual(["agent-ada", cellId]);
    expect(projectId).toBe(await page.evaluate(() => window.__kavoFake!.projects[0]!.id));
    // the plain shell that ran there is closed: one shell and the agent remain
    await holds(page, `${LIVE}.map((t) => t.agentId ?? "shell").join() === "shell,agent-ada"`);
    expect(await liveCount()).toBe(2);
  });

  it("shows the exit dialog on the fake's event", async () => {
    await page.evaluate(() =>
      window.__kavoFake!.emitExitGuard({
        hasWorkInProgress: true,
        busyAgentCount: 2,
        activeBackgroundTaskCount: 1,
        totalWorkCount: 3,
        details: [
          { kind: "busyAgent", projectId: "p", projectName: "Demo", agentId: "a", agentName: "Ada" },
          { kind: "activeBackgroundTask", projectId: "p", projectName: "Demo", agentId: "a", agentName: "Ada", taskId: "0123456789" },
        ],
      }),
    );
    await elementShown(page, "[role=alertdialog]");
    const text = await page.$eval("[role=alertdialog]", (el) => el.textContent ?? "");
    expect(text).toContain("2 agents travaillent encore et 1 tâche de fond est encore active.");
    expect(text).toContain("• Tâche de fond 01234567 — Demo");
    await mkdir(output, { recursive: true });
    await page.screenshot({ path: `${output}/exit-dialog.png` });
    await page.click("xpath/.//button[normalize-space()='Annuler']");
    await holds(page, () => !document.querySelector("[role=alertdialog]"));
    expect(await page.evaluate(() => window.__kavoFake!.callsOf("system.confirmAppExit").length)).toBe(0);
  });

  it("keeps a screenshot of the shell", async () => {
    await page.evaluate(() => {
      const fake = window.__kavoFake!;
      const [first, second] = fake.terminals.filter((t) => t.attached && !t.closed);
      first?.push("\x1b[32m$\x1b[0m cargo test\r\n\x1b[32mok\x1b[0m all good\r\n");
      second?.push("\x1b[36mAda\x1b[0m ready for work\r\n");
    });
    await mkdir(output, { recursive: true });
    await holds(page, () => document.body.textContent?.includes("ready for work"));
    await page.screenshot({ path: `${output}/shell.png` });
  });
  it("creates a named layout through the prompt", async () => {
    await page.click("[aria-label='create layout']");
    await page.click("[aria-label='create terminal layout']");
    await holds(page, () => [...document.querySelectorAll("[role=tab]")].some((t) => t.textContent === "Logs"));
    expect(dialogs).toContain("prompt:New layout name:");
    expect(pageErrors).toEqual([]);
  });

  it("shows a terminal again at the end of its output after each switch back, its history written at sizes of fewer rows than its cell", async () => {
    const layoutTab = (i: number) => `xpath/(//button[@role='tab'][following-sibling::button[starts-with(@aria-label,'delete layout ')]])[${i}]`;
    const show = async (layout: number, cells: number) => {
      await page.click(layoutTab(layout));
      await holds(page, (n) => document.querySelectorAll("[data-node-id] .xterm-rows").length === n, cells);
    };
    const cell = async (i: number) => (await page.$$("[data-node-id]"))[i]!;
    // The first cell's rows on screen, the blank ones below the prompt left out.
    const shown = async () => (await cellRows(0)).replace(/\s+$/, "");
    let n = 0;
    // A redraw that counts on a wrap makes the replay take the size it was written at.
    const output = (lines: number) =>
      `${"x".repeat(300)}\x1b[A\r>> redrawn\r\n\n` + Array.from({ length: lines }, () => `numbered ${n++}\r\n`).join("") + "$ ";
    await show(1, 2);
    for (let round = 0; round < 3; round++) {
      // Fewer rows while the first cell is split, as many again once merged.
      await (await (await cell(0)).$("button[title='Split into rows']"))!.click();
      await holds(page, () => document.querySelectorAll("[data-node-id] .xterm-rows").length === 3);
      await waitForLive(3);
      await push(0, [...utf8.encode(output(1500))]);
      await (await (await cell(1)).$("button[aria-label^='close ']"))!.click();
      await holds(page, () => document.querySelectorAll("[data-node-id] .xterm-rows").length === 2);
      await push(0, [...utf8.encode(output(40 + round))]);
      const last = `numbered ${n - 1}`;
      await holds(page, (t) => document.querySelector("[data-node-id] .xterm-rows")?.textContent?.includes(t), last);
      for (let again = 0; again < 2; again++) {
        await show(2, 1);
        await show(1, 2);
        await holds(page, (t) => document.querySelector("[data-node-id] .xterm-rows")?.textContent?.includes(t), last).catch(() => {});
        // A few frames more: a view left scrolled up stays so.
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
        expect(await shown()).toMatch(new RegExp(`${last}\\s*\\$$`));
      }
    }
    expect(pageErrors).toEqual([]);
  });

  it("shows a terminal the user had scrolled up on the same rows after a switch back, output meanwhile included", async () => {
    const layoutTab = (i: number) => `xpath/(//button[@role='tab'][following-sibling::button[starts-with(@aria-label,'delete layout ')]])[${i}]`;
    const show = async (layout: number, cells: number) => {
      await page.click(layoutTab(layout));
      await holds(page, (n) => document.querySelectorAll("[data-node-id] .xterm-rows").length === n, cells);
    };
    const rowsShown = () => page.$eval("[data-node-id] .xterm-rows", (rows) => [...rows.children].map((r) => r.textContent ?? ""));
    const box = (await (await page.$("[data-node-id] .xterm-screen"))!.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel({ deltaY: -1200 });
    await holds(page, () => !document.querySelector("[data-node-id] .xterm-rows")?.textContent?.includes("$"));
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    const before = await rowsShown();
    expect(before.some((r) => r.startsWith("numbered "))).toBe(true);

    // The session writes on while no view shows it.
    await show(2, 1);
    const session = "window.__kavoFake.terminals[0]";
    expect(await page.evaluate(`${session}.attached`)).toBe(false);
    await page.evaluate(`${session}.push(${JSON.stringify(Array.from({ length: 30 }, (_, i) => `meanwhile ${i}\r\n`).join("") + "$ ")})`);
    for (let again = 0; again < 2; again++) {
      await show(1, 2);
      await holds(page, (first) => document.querySelector("[data-node-id] .xterm-rows")?.children[0]?.textContent === first, before[0]).catch(() => {});
      expect(await rowsShown()).toEqual(before);
      if (again === 0) await show(2, 1);
    }
    // Output goes on below it, as in a terminal never hidden.
    await push(0, [...utf8.encode("after\r\n$ ")]);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(await rowsShown()).toEqual(before);
    expect(pageErrors).toEqual([]);
  });
});
