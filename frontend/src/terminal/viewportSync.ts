import type { Terminal } from "@xterm/xterm";

// xterm.js 6 brings its scroll bar up to date on every line the buffer
// scrolls: new scroll states, a scroll event and a reset hide timer per line.
// A flood of short lines (a `cat` of a log) then makes most of the web
// process's garbage and of its time there, for a bar that is drawn once a
// frame. This defers that update to the next frame, once. Every other way the
// viewport syncs (a resize, a user's scroll, a buffer switch) stays as it is.
//
// It reaches into xterm's private viewport, so it checks the shape it relies
// on and leaves a terminal of another shape alone.

interface PrivateViewport {
  _sync(ydisp?: number): void;
}

function viewportOf(term: Terminal): PrivateViewport | null {
  const viewport = (term as unknown as { _core?: { _viewport?: unknown } })._core?._viewport;
  if (typeof viewport !== "object" || viewport === null) return null;
  return typeof (viewport as Partial<PrivateViewport>)._sync === "function" ? (viewport as PrivateViewport) : null;
}

/**
 * Makes the opened `term` sync its scroll bar once a frame while its output
 * scrolls. Returns what undoes it; call that before disposing of the terminal.
 * False in `applied` when this xterm's viewport has another shape.
 */
export function syncViewportPerFrame(term: Terminal, host: Window = window): { applied: boolean; dispose(): void } {
  const viewport = viewportOf(term);
  if (!viewport) return { applied: false, dispose: () => {} };
  const own = Object.prototype.hasOwnProperty.call(viewport, "_sync");
  const original = viewport._sync;
  let frame: number | null = null;
  viewport._sync = function (this: PrivateViewport, ...args: [ydisp?: number]) {
    // With an argument: a sync queued by the viewport itself, for a frame.
    if (args.length > 0) return original.apply(this, args);
    if (frame !== null) return;
    frame = host.requestAnimationFrame(() => {
      frame = null;
      // The position at the frame, as the per-line sync would have left it.
      original.call(this);
    });
  };
  return {
    applied: true,
    dispose() {
      if (frame !== null) host.cancelAnimationFrame(frame);
      frame = null;
      if (own) viewport._sync = original;
      else delete (viewport as Partial<PrivateViewport>)._sync;
    },
  };
}

interface PrivateRenderService {
  _isPaused: boolean;
  _handleIntersectionChange(entry: Pick<IntersectionObserverEntry, "isIntersecting" | "intersectionRatio">): void;
}

/**
 * Makes the viewport of the opened `term` wait while its renderer is paused
 * (off screen, or held through a replay), and sync once it draws again.
 * A paused renderer keeps the size it had and takes a resize only when it
 * draws again: a viewport synced meanwhile clamps its scroll to that old
 * height, and with fewer rows than before it reads the clamp as the user
 * scrolling up, which keeps the view there while output goes on below.
 */
export function syncViewportOnlyWhileDrawn(term: Terminal): { applied: boolean; dispose(): void } {
  const core = (term as unknown as { _core?: { _renderService?: Partial<PrivateRenderService>; _bufferService?: { buffer?: { ydisp?: unknown } } } })
    ._core;
  const viewport = viewportOf(term);
  const service = core?._renderService;
  const buffers = core?._bufferService;
  if (!viewport || typeof service?._handleIntersectionChange !== "function" || typeof service._isPaused !== "boolean") {
    return { applied: false, dispose: () => {} };
  }
  if (typeof buffers?.buffer?.ydisp !== "number") return { applied: false, dispose: () => {} };
  // The active buffer, read at each use: the alternate screen has its own.
  const position = () => (buffers.buffer as { ydisp: number }).ydisp;
  const renderer = service as PrivateRenderService;
  const ownSync = Object.prototype.hasOwnProperty.call(viewport, "_sync");
  const ownChange = Object.prototype.hasOwnProperty.call(renderer, "_handleIntersectionChange");
  const sync = viewport._sync;
  const change = renderer._handleIntersectionChange;
  let waiting = false;
  viewport._sync = function (this: PrivateViewport, ...args: [ydisp?: number]) {
    if (renderer._isPaused) {
      waiting = true;
      return;
    }
    return sync.apply(this, args);
  };
  renderer._handleIntersectionChange = function (this: PrivateRenderService, entry) {
    change.call(this, entry);
    if (!waiting || this._isPaused) return;
    waiting = false;
    // Past the renderer's own resize, which it took up as it drew again.
    viewport._sync(position());
  };
  return {
    applied: true,
    dispose() {
      if (ownSync) viewport._sync = sync;
      else delete (viewport as Partial<PrivateViewport>)._sync;
      if (ownChange) renderer._handleIntersectionChange = change;
      else delete (renderer as Partial<PrivateRenderService>)._handleIntersectionChange;
    },
  };
}
