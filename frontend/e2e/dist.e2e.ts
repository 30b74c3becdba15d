// @vitest-environment jsdom
// The built pages as they ship: the desktop one embedded in the executable and
// the web one served to other devices; each one page, one entry script, one
// style sheet, with its own transport and nothing of the test build's fake
// backend.
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// Vitest runs from the frontend folder.
const folder = (name: string) => join(process.cwd(), name) + "/";

async function bundleText(name: string): Promise<string> {
  const assets = await readdir(folder(name) + "assets");
  const texts = await Promise.all(assets.map((a) => readFile(folder(name) + "assets/" + a, "utf8")));
  return texts.join("\n");
}

// Texts that exist only in the fake backend's source.
const FAKE_MARKERS = ["__kavoFake", "0.0.0-fake", "no plugin package at"];

// A text that only one transport's source holds: the desktop build names its
// missing shell bridge, the web build posts commands to the server.
const TRANSPORT_MARKERS = { dist: "the desktop shell bridge is not available", "dist-web": "/api/invoke" } as const;

describe.each(["dist", "dist-web"] as const)("shipped build %s", (name) => {
  it("is index.html with one entry script and one style sheet; its other scripts are chunks the entry imports", async () => {
    expect((await readdir(folder(name))).sort()).toEqual(["assets", "index.html"]);
    const assets = await readdir(folder(name) + "assets");
    const entries = assets.filter((a) => /^index-[\w-]+\.js$/.test(a));
    expect(entries).toHaveLength(1);
    expect(assets.filter((a) => /^index-[\w-]+\.css$/.test(a))).toHaveLength(1);
    const chunks = assets.filter((a) => !a.startsWith("index-"));
    expect(chunks.every((c) => c.endsWith(".js"))).toBe(true);
    // Each chunk is reached from the entry, through the chunks it imports.
    const reached = new Set([entries[0]!]);
    for (const script of reached) {
      const text = await readFile(folder(name) + "assets/" + script, "utf8");
      for (const [, imported] of text.matchAll(/["'`]\.\/([\w.-]+\.js)["'`]/g)) reached.add(imported!);
    }
    expect([...reached].sort()).toEqual([...entries, ...chunks].sort());
  });

  // What the first screen does not show is fetched once needed, not parsed
  // before the page's first frame.
  it.each([
    ["the terminal emulator", "xterm-helper-textarea"],
    ["the Markdown parser", "gfmTable"],
    ["the remote shell", "web-shell"],
  ])("keeps %s out of the entry script", async (_what, marker) => {
    const assets = await readdir(folder(name) + "assets");
    const entry = assets.find((a) => /^index-[\w-]+\.js$/.test(a))!;
    expect(await readFile(folder(name) + "assets/" + entry, "utf8")).not.toContain(marker);
    expect(await bundleText(name)).toContain(marker);
  });

  it("is the page the shell expects", async () => {
    const html = await readFile(folder(name) + "index.html", "utf8");
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.documentElement.lang).toBe("en");
    expect(doc.title).toBe("Kavo");
    expect(doc.querySelector("meta[name=viewport]")?.getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0, viewport-fit=cover",
    );
    const script = doc.querySelectorAll("script");
    expect(script).toHaveLength(1);
    expect(script[0]!.getAttribute("type")).toBe("module");
    expect(script[0]!.hasAttribute("crossorigin")).toBe(true);
    expect(script[0]!.getAttribute("src")).toMatch(/^\/assets\/index-[\w-]+\.js$/);
    const style = doc.querySelectorAll("link[rel=stylesheet]");
    expect(style).toHaveLength(1);
    expect(style[0]!.hasAttribute("crossorigin")).toBe(true);
    expect(style[0]!.getAttribute("href")).toMatch(/^\/assets\/index-[\w-]+\.css$/);
    expect(doc.body.children).toHaveLength(1);
    expect(doc.body.firstElementChild!.id).toBe("root");
    expect(doc.body.firstElementChild!.childNodes).toHaveLength(0);
  });

  it("holds none of the fake backend, which the test build does hold", async () => {
    const production = await bundleText(name);
    const testBuild = await bundleText("dist-test");
    for (const marker of FAKE_MARKERS) {
      expect(production).not.toContain(marker);
      expect(testBuild).toContain(marker);
    }
  });

  it("holds its own transport and not the other one", async () => {
    const text = await bundleText(name);
    const other = name === "dist" ? "dist-web" : "dist";
    expect(text).toContain(TRANSPORT_MARKERS[name]);
    expect(text).not.toContain(TRANSPORT_MARKERS[other]);
  });
});
