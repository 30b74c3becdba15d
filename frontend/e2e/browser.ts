// Debian's Chromium, driven headless; puppeteer never downloads a browser here.
import { existsSync } from "node:fs";
import puppeteer, { type Browser } from "puppeteer-core";
import { BOUND } from "./bounds.mjs";

export function chromiumPath(): string {
  const candidates = [process.env.CHROMIUM_PATH, "/usr/bin/chromium", "/usr/bin/chromium-browser"];
  const found = candidates.find((p): p is string => Boolean(p) && existsSync(p!));
  if (!found) throw new Error("Chromium not found: install Debian's chromium or set CHROMIUM_PATH");
  return found;
}

/** `network: false` stops the driver from watching requests and socket frames, which a flood of frames would pay for. */
export function launchChromium({ network = true }: { network?: boolean } = {}): Promise<Browser> {
  const args = ["--disable-gpu", "--disable-dev-shm-usage", "--no-first-run"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, networkEnabled: network, timeout: BOUND.start });
}
