// A page's first load, shared by the client's browser checks and the scripts
// that drive kavo's own server.
import { BOUND } from "./bounds.mjs";

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Loads `url` in `page` once its server answers, and again where the browser
// aborted the navigation before any response came (a busy browser may); a
// navigation the server answered is never repeated.
export async function firstVisit(page, url, options = { waitUntil: "load" }) {
  const end = Date.now() + BOUND.start;
  for (;;) {
    try {
      // Read whole, so that the connection is idle and closes with its server.
      await (await fetch(url, { signal: AbortSignal.timeout(Math.max(end - Date.now(), 1)) })).arrayBuffer();
      break;
    } catch (error) {
      if (Date.now() >= end) throw new Error(`the server at ${url} did not answer: ${String(error)}`);
      await pause(100);
    }
  }
  for (;;) {
    let answered = false;
    const onResponse = (r) => {
      if (r.request().isNavigationRequest() && r.frame() === page.mainFrame()) answered = true;
    };
    page.on("response", onResponse);
    try {
      return await page.goto(url, { ...options, timeout: Math.max(end - Date.now(), 1) });
    } catch (error) {
      if (answered || !String(error).includes("net::ERR_ABORTED") || Date.now() >= end) throw error;
    } finally {
      page.off("response", onResponse);
    }
  }
}
