import { afterEach, describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { holdRendering } from "./renderHold";

type Entry = { isIntersecting: boolean; intersectionRatio: number };

/** A terminal shaped as xterm's is inside, its render service noting what it is told. */
function shaped(paused = false) {
  const told: Entry[] = [];
  const service = {
    _isPaused: paused,
    _handleIntersectionChange(entry: Entry) {
      told.push(entry);
      this._isPaused = !entry.isIntersecting;
    },
  };
  return { term: { _core: { _renderService: service } } as unknown as Terminal, service, told };
}

const opened: Terminal[] = [];
afterEach(() => {
  for (const t of opened.splice(0)) t.dispose();
});

describe("holdRendering", () => {
  it.each<{ name: string; paused: boolean; meanwhile: Entry[]; after: boolean }>([
    { name: "a shown terminal draws again on release", paused: false, meanwhile: [], after: false },
    { name: "one the observer hid meanwhile stays paused", paused: false, meanwhile: [{ isIntersecting: false, intersectionRatio: 0 }], after: true },
    { name: "one hidden before stays paused", paused: true, meanwhile: [], after: true },
    { name: "one shown meanwhile draws", paused: true, meanwhile: [{ isIntersecting: true, intersectionRatio: 1 }], after: false },
  ])("pauses the renderer until released: $name", ({ paused, meanwhile, after }) => {
    const { term, service, told } = shaped(paused);
    const hold = holdRendering(term);
    expect(hold.applied).toBe(true);
    expect(service._isPaused).toBe(true);
    // What the observer says while held waits for the release.
    for (const entry of meanwhile) service._handleIntersectionChange(entry);
    expect(service._isPaused).toBe(true);
    hold.release();
    expect(service._isPaused).toBe(after);
    // The observer reaches the service again.
    service._handleIntersectionChange({ isIntersecting: after, intersectionRatio: after ? 1 : 0 });
    expect(service._isPaused).toBe(!after);
    expect(told).toHaveLength(3);
  });

  it("leaves a terminal of another shape alone", () => {
    const hold = holdRendering({ _core: {} } as unknown as Terminal);
    expect(hold.applied).toBe(false);
    hold.release();
  });

  it("finds xterm's own render service", () => {
    const term = new Terminal({ rows: 5, cols: 20 });
    opened.push(term);
    term.open(document.body.appendChild(document.createElement("div")));
    const hold = holdRendering(term);
    expect(hold.applied).toBe(true);
    hold.release();
  });

  // A paused xterm takes a resize up once the page is idle, and its renderer
  // then lays out and draws the rows at once, the hold notwithstanding.
  it("keeps xterm's renderer at the rows it had until released, through resizes and idle time", async () => {
    const term = new Terminal({ rows: 5, cols: 20 });
    opened.push(term);
    const box = document.body.appendChild(document.createElement("div"));
    term.open(box);
    const laidOut = () => box.querySelector(".xterm-rows")!.children.length;
    expect(laidOut()).toBe(5);
    const hold = holdRendering(term);
    term.resize(20, 9);
    term.resize(30, 12);
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(laidOut()).toBe(5);
    hold.release();
    expect(laidOut()).toBe(12);
  });
});
