import type { Terminal } from "@xterm/xterm";

// A terminal that is not on screen draws nothing: xterm pauses its renderer
// when an intersection observer says so, keeps the last resize for later and
// redraws everything once it shows again. A scrollback replay holds the
// renderer the same way while it writes and resizes many times, so that the
// rows are laid out and drawn once, at the end. xterm takes that resize up
// when the page is idle, and the renderer then draws the rows at once: a
// hold keeps it until the release. This reaches into xterm's private render
// service; a terminal of another shape is left alone.

interface PendingResize {
  set(task: () => boolean | void): void;
}

interface PrivateRenderService {
  _isPaused: boolean;
  _handleIntersectionChange(entry: Pick<IntersectionObserverEntry, "isIntersecting" | "intersectionRatio">): void;
  _pausedResizeTask?: PendingResize;
}

type Entry = Pick<IntersectionObserverEntry, "isIntersecting" | "intersectionRatio">;

export interface RenderHold {
  applied: boolean;
  /** Draws what was held, unless the terminal is off screen meanwhile. */
  release(): void;
}

function renderService(term: Terminal): PrivateRenderService | null {
  const core = (term as unknown as { _core?: { _renderService?: Partial<PrivateRenderService> } })._core;
  const service = core?._renderService;
  if (typeof service?._handleIntersectionChange !== "function" || typeof service._isPaused !== "boolean") return null;
  return service as PrivateRenderService;
}

export function holdRendering(term: Terminal): RenderHold {
  const service = renderService(term);
  if (!service) return { applied: false, release: () => {} };
  const own = Object.prototype.hasOwnProperty.call(service, "_handleIntersectionChange");
  const original = service._handleIntersectionChange;
  // What the observer last said, taken up again on release.
  let seen: Entry = service._isPaused ? { isIntersecting: false, intersectionRatio: 0 } : { isIntersecting: true, intersectionRatio: 1 };
  service._handleIntersectionChange = (entry: Entry) => {
    seen = { isIntersecting: entry.isIntersecting, intersectionRatio: entry.intersectionRatio };
  };
  original.call(service, { isIntersecting: false, intersectionRatio: 0 });
  const resizes = typeof service._pausedResizeTask?.set === "function" ? service._pausedResizeTask : null;
  const ownSet = resizes !== null && Object.prototype.hasOwnProperty.call(resizes, "set");
  const set = resizes?.set;
  let resize: (() => boolean | void) | null = null;
  if (resizes) resizes.set = (task) => void (resize = task);
  let released = false;
  return {
    applied: true,
    release() {
      if (released) return;
      released = true;
      if (resizes) {
        if (ownSet) resizes.set = set!;
        else delete (resizes as Partial<PendingResize>).set;
        if (resize) resizes.set(resize);
      }
      if (own) service._handleIntersectionChange = original;
      else delete (service as Partial<PrivateRenderService>)._handleIntersectionChange;
      original.call(service, seen);
    },
  };
}
