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
