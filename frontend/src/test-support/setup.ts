import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { markdownPreview } from "../markdown/late";
import { emulator } from "../terminal/emulator";

// jsdom has no canvas; the emulator copes with a missing context, so answer
// null quietly instead of jsdom's "not implemented" noise.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;

// jsdom has no media queries; the emulator asks one for the pixel ratio.
window.matchMedia ??= ((media: string) => ({
  matches: false,
  media,
  onchange: null,
  addListener() {},
  removeListener() {},
  addEventListener() {},
  removeEventListener() {},
  dispatchEvent: () => false,
})) as unknown as typeof window.matchMedia;

afterEach(() => {
  cleanup();
  localStorage.clear();
});

// The page loads the terminal emulator when a first terminal mounts and the
// Markdown preview when an editor opens; tests start with both loaded, as a
// page that has shown them once, so that a terminal opens as it mounts. The
// terminal view's own tests load it late.
await Promise.all([emulator.load(), markdownPreview.load()]);
