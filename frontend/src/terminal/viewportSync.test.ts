import { afterEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import { syncViewportOnlyWhileDrawn, syncViewportPerFrame } from "./viewportSync";

type Viewport = { _sync(ydisp?: number): void };

const opened: Terminal[] = [];

// A real xterm, opened, with its viewport's sync counted.
function openTerminal() {
  const term = new Terminal({ rows: 10, cols: 40, scrollback: 100 });
  const box = document.createElement("div");
  document.body.appendChild(box);
  term.open(box);
  opened.push(term);
  const viewport = (term as unknown as { _core: { _viewport: Viewport } })._core._viewport;
  const counted = vi.fn(viewport._sync);
  viewport._sync = counted;
  return { term, viewport, counted };
}

// A frame clock the test turns by hand.
function frames() {
  const queued = new Map<number, FrameRequestCallback>();
  let next = 1;
  const host = {
    requestAnimationFrame: (callback: FrameRequestCallback) => {
      queued.set(next, callback);
      return next++;
    },
    cancelAnimationFrame: (id: number) => void queued.delete(id),
  } as unknown as Window;
  const run = () => {
    const due = [...queued.values()];
    queued.clear();
    for (const callback of due) callback(0);
  };
  return { host, queued, run };
}

const write = (term: Terminal, text: string) => new Promise<void>((resolve) => term.write(text, resolve));
const lines = (from: number, count: number) =>
  Array.from({ length: count }, (_, i) => `line ${from + i}\r\n`).join("");

afterEach(() => {
  for (const term of opened.splice(0)) term.dispose();
  document.body.innerHTML = "";
});

describe("syncViewportPerFrame", () => {
  it("syncs the scroll bar once a frame however many lines scroll, at the buffer's position then", async () => {
    const { term, viewport, counted } = openTerminal();
    const clock = frames();
    expect(syncViewportPerFrame(term, clock.host).applied).toBe(true);

    // The frame's syncs take no argument: the viewport reads the buffer's
    // position then. A render xterm draws in the middle of a slow write
    // calls the viewport's own sync, with its argument, and is not counted.
    const perFrame = () => counted.mock.calls.filter((call) => call.length === 0).length;
    await write(term, lines(0, 500));
    expect(perFrame()).toBe(0);
    expect(clock.queued.size).toBe(1);
    clock.run();
    expect(perFrame()).toBe(1);

    await write(term, lines(500, 500));
    clock.run();
    expect(perFrame()).toBe(2);
    expect(term.buffer.active.viewportY).toBe(term.buffer.active.baseY);

    // The viewport's own queued syncs keep their position and run at once.
    const before = counted.mock.calls.length;
    viewport._sync(3);
    expect(counted).toHaveBeenLastCalledWith(3);
    expect(counted.mock.calls.length).toBe(before + 1);
  });

  it("drops a pending sync and gives the viewport back its own when undone", async () => {
    const { term, viewport, counted } = openTerminal();
    const clock = frames();
    const sync = syncViewportPerFrame(term, clock.host);

    await write(term, lines(0, 50));
    expect(clock.queued.size).toBe(1);
    sync.dispose();
    expect(clock.queued.size).toBe(0);
    expect(viewport._sync).toBe(counted);

    await write(term, lines(50, 3));
    expect(counted).toHaveBeenCalledTimes(3);
  });

  it("leaves alone a terminal whose viewport has another shape", () => {
    const clock = frames();
    for (const shape of [{}, { _core: {} }, { _core: { _viewport: { _sync: 1 } } }]) {
      const sync = syncViewportPerFrame(shape as unknown as Terminal, clock.host);
      expect(sync.applied).toBe(false);
      sync.dispose();
    }
    expect(clock.queued.size).toBe(0);
  });
});

describe("syncViewportOnlyWhileDrawn", () => {
  type Renderer = { _isPaused: boolean; _handleIntersectionChange(entry: { isIntersecting: boolean; intersectionRatio: number }): void };
  const rendererOf = (term: Terminal) => (term as unknown as { _core: { _renderService: Renderer } })._core._renderService;
  const shown = (renderer: Renderer, on: boolean) => renderer._handleIntersectionChange({ isIntersecting: on, intersectionRatio: on ? 1 : 0 });

  it("holds the viewport's syncs while the renderer is paused and syncs once, at the buffer's position, when it draws again", async () => {
    const { term, viewport, counted } = openTerminal();
    const renderer = rendererOf(term);
    const waits = syncViewportOnlyWhileDrawn(term);
    expect(waits.applied).toBe(true);
    // Beneath the per-frame sync, as the terminal view stacks them.
    const clock = frames();
    const perFrame = syncViewportPerFrame(term, clock.host);

    shown(renderer, false);
    await write(term, lines(0, 40));
    term.resize(30, 4);
    clock.run();
    viewport._sync(2);
    expect(counted).not.toHaveBeenCalled();

    shown(renderer, true);
    expect(counted).toHaveBeenCalledTimes(1);
    expect(counted).toHaveBeenLastCalledWith(term.buffer.active.baseY);
    // Drawn, it syncs as before; shown again with nothing held, not at all.
    shown(renderer, true);
    viewport._sync(3);
    expect(counted).toHaveBeenCalledTimes(2);

    perFrame.dispose();
    waits.dispose();
    expect(viewport._sync).toBe(counted);
    expect(Object.prototype.hasOwnProperty.call(renderer, "_handleIntersectionChange")).toBe(false);
  });

  it("leaves alone a terminal of another shape", () => {
    const sync = () => {};
    for (const shape of [{}, { _core: { _viewport: { _sync: sync } } }, { _core: { _viewport: { _sync: sync }, _renderService: { _isPaused: false } } }]) {
      const waits = syncViewportOnlyWhileDrawn(shape as unknown as Terminal);
      expect(waits.applied).toBe(false);
      waits.dispose();
    }
  });
});
