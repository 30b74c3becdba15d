// The waits the browser checks share: each ends on what it checks, gives up
// at its kind's bound, and then says what the page showed.
import { it, type TestContext } from "vitest";
import type { ElementHandle, Page, WaitForSelectorOptions } from "puppeteer-core";
import { BOUND } from "./bounds.mjs";

export { BOUND };
export { firstVisit } from "./visit.mjs";

const SHOWN_CHARS = 1500;

const clip = (text: string) => {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > SHOWN_CHARS ? `…${flat.slice(-SHOWN_CHARS)}` : flat;
};

/** The page's text, for a failure to quote. */
export const pageText = (page: Page) => page.evaluate(() => document.body?.innerText ?? "");

/** The text of the terminal under `cell` (a selector), for a failure to quote. */
export const terminalText = (page: Page, cell: string) =>
  page.evaluate((c) => document.querySelector(`${c} .xterm-rows`)?.textContent ?? `(no terminal under ${c})`, cell);

async function notShown(what: string, error: unknown, shown: () => Promise<string>): Promise<Error> {
  const seen = await shown().then(clip, (e: unknown) => `(unreadable: ${String(e)})`);
  return new Error(`${what}: ${error instanceof Error ? error.message : String(error)}; shown: ${seen}`);
}

async function waitHolds(page: Page, what: string, fn: string | ((...args: never[]) => unknown), args: unknown[], shown: () => Promise<string>) {
  try {
    return await page.waitForFunction(fn as (...a: unknown[]) => unknown, { timeout: BOUND.shown }, ...args);
  } catch (error) {
    throw await notShown(what, error, shown);
  }
}

const named = (fn: string | ((...args: never[]) => unknown)) => clip(String(fn)).slice(0, 200);

/** `page.waitForFunction` at the bound for what a page shows; a failure quotes the page. */
export const holds = <A extends unknown[]>(page: Page, fn: string | ((...args: A) => unknown), ...args: A) =>
  waitHolds(page, named(fn), fn, args, () => pageText(page));

/** Waits until the page's text holds `text`. */
export const textShown = (page: Page, text: string) =>
  waitHolds(page, `the text ${JSON.stringify(text)}`, (t: string) => document.body.textContent?.includes(t), [text], () => pageText(page));

/** Waits until the terminal under `cell` (a selector) holds `text`. */
export const terminalShows = (page: Page, cell: string, text: string) =>
  waitHolds(
    page,
    `${JSON.stringify(text)} in the terminal of ${cell}`,
    (c: string, t: string) => document.querySelector(`${c} .xterm-rows`)?.textContent?.includes(t),
    [cell, text],
    () => terminalText(page, cell),
  );

/** Waits for `selector` (or, `hidden`, for its absence). */
export async function elementShown(page: Page, selector: string, options: Omit<WaitForSelectorOptions, "timeout"> = {}) {
  try {
    return (await page.waitForSelector(selector, { ...options, timeout: BOUND.shown })) as ElementHandle | null;
  } catch (error) {
    throw await notShown(`${options.hidden ? "gone" : "shown"}: ${selector}`, error, () => pageText(page));
  }
}

/** Polls `check`, on the test's side, until it answers true; `shown` tells the failure what there was instead. */
export async function until(what: string, check: () => boolean | Promise<boolean>, shown: () => unknown = () => "") {
  const end = Date.now() + BOUND.shown;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`${what}: not so in ${BOUND.shown} ms; there was: ${clip(String(await shown()))}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * `it` for a file whose tests go on from where the one before left one page:
 * after the first failure the rest are skipped, naming it, rather than each
 * failing on the state it never reached.
 */
export function stepsOnOnePage() {
  let failed: string | null = null;
  return (name: string, fn: (ctx: TestContext) => Promise<void> | void, timeout: number = BOUND.test) =>
    it(
      name,
      async (ctx) => {
        if (failed !== null) ctx.skip(`not run: the earlier step "${failed}" failed`);
        ctx.onTestFailed(() => {
          failed ??= name;
        });
        await fn(ctx);
      },
      timeout,
    );
}
