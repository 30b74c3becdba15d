import type { Terminal } from "@xterm/xterm";

// A terminal that is not on screen draws nothing: xterm pauses its renderer
// when an intersection observer says so, keeps the last resize for later and
// redraws everything once it shows again. A scrollback replay holds the
// renderer the same way while it writes and resizes many times, so that the
// rows are laid out and drawn once, at the end. This reaches into xterm's
// private render service; a terminal of another shape is left alone.

interface PrivateRenderService {
  _isPaused: boolean;
  _handleIntersectionChange(entry: Pick<IntersectionObserverEntry, "isIntersecting" | "intersectionRatio">): void;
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
  let released = false;
  return {
    applied: true,
    release() {
      if (released) return;
      released = true;
      if (own) service._handleIntersectionChange = original;
      else delete (service as Partial<PrivateRenderService>)._handleIntersectionChange;
      original.call(service, seen);
    },
  };
}
