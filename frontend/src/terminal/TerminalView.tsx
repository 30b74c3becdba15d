import { useEffect, useRef, useState } from "react";
import type { Terminal } from "@xterm/xterm";
import { useOptionalGateways } from "../gateways/DIProvider";
import { errorCode, errorMessage } from "../gateways/errors";
import type { OutputSink, Reattached, TerminalHandle } from "../gateways/gateways";
import type { ResolvedSystemPermissionsDto } from "../gateways/records";
import type { WritePortal } from "../delegation/writePortal";
import { cellLayers } from "../widgets/layers";
import { emulator as lateEmulator, type Emulator } from "./emulator";
import { replayScrollback } from "./replay";
import { holdRendering } from "./renderHold";
import { leaveScrollPlace, RecentBytes, returnTo, scrollPlaceOf } from "./scrollPlace";
import { userInputOf } from "./userInput";
import { noteKey, typing, typingElsewhere } from "./typing";
import {
  coalesceScrollEvents,
  drawFloodsAtIntervals,
  redrawSelectionOnlyWhenShown,
  reuseEmptyLineMaps,
  type ScrolledLines,
} from "./scrollWork";
import { syncViewportOnlyWhileDrawn, syncViewportPerFrame } from "./viewportSync";

/** A session running already may answer with its scrollback, which the view replays. */
export type OpenSession = (
  request: { cwd: string; rows: number; cols: number },
  sink: OutputSink,
) => Promise<TerminalHandle | Reattached>;
export type ReattachSession = (sessionId: string, sink: OutputSink) => Promise<Reattached>;
// The code with which an `open` refuses quietly: the cell says why itself.
export const SESSION_ENDED = "SESSION_ENDED";

export interface TerminalControls {
  send(text: string): void;
  focus(): void;
}

export interface TerminalViewProps {
  cwd: string;
  open?: OpenSession;
  reattach?: ReattachSession;
  sessionId?: string | null;
  onSessionId?: (sessionId: string) => void;
  agentMode?: boolean;
  portal?: WritePortal;
  onReady?: (controls: TerminalControls) => void;
  refitSignal?: unknown;
  systemPermissions?: ResolvedSystemPermissionsDto | null;
}

/**
 * What automation (the key-echo and flood benchmarks, the terminal tests)
 * may hang on the page before a terminal opens: each emulator once open
 * (the flood benchmark makes a bare one like it), each handle once bound,
 * and each output chunk once xterm has parsed it.
 */
export interface TerminalProbe {
  opened?(terminal: Terminal): void;
  bound?(handle: TerminalHandle): void;
  written?(sessionId: string, bytes: Uint8Array): void;
}

declare global {
  interface Window {
    __KAVO_TERMINAL_PROBE__?: TerminalProbe;
  }
}

const MAX_HIDDEN_RETRIES = 8;
// While the user types, output goes to xterm in pieces of this many bytes:
// xterm gives the page back between pieces once past its time slice, so a
// key's echo in another terminal waits for a piece of a flood, not for a
// whole batch. Without typing a batch goes whole, which parses fastest.
const TYPING_PIECE = 16384;
// How long output waits before it goes to xterm while the user types into
// another terminal: the page then has time for that terminal's echo.
export const YIELD_TO_TYPING_MS = 200;
const FONT_FAMILY = 'ui-monospace, SFMono-Regular, "SF Mono", Menlo, Consolas, monospace';
const ESC = "\x1b";

const utf8 = new TextEncoder();

/** What a key does with the clipboard, as in Linux terminals; none for the keys the program gets. */
export function clipboardAction(event: KeyboardEvent): "copy" | "paste" | null {
  if (event.altKey || event.metaKey) return null;
  if (event.ctrlKey && event.shiftKey) {
    if (event.code === "KeyC") return "copy";
    if (event.code === "KeyV") return "paste";
    return null;
  }
  if (event.shiftKey && !event.ctrlKey && event.key === "Insert") return "paste";
  return null;
}

export function networkBannerText(p: ResolvedSystemPermissionsDto | null | undefined): string | null {
  if (!p) return null;
  const locked = p.runtimeLock?.state === "locked";
  if (!locked && p.effective !== "deny") return null;
  const reason = p.runtimeLock?.reason || p.control?.reason || "Le réseau est interdit pour cette cellule.";
  return `${locked ? "Réseau verrouillé par le runtime." : "Réseau interdit pour cet agent."} ${reason}`;
}

export function TerminalView(props: TerminalViewProps) {
  const { cwd, systemPermissions, refitSignal } = props;
  const gateways = useOptionalGateways();
  const containerRef = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);

  // Inputs other than cwd are read through this ref, so a new callback or
  // portal takes effect without restarting the session.
  const latest = useRef(props);
  latest.current = props;
  const gatewaysRef = useRef(gateways);
  gatewaysRef.current = gateways;
  const refitRef = useRef<(() => void) | null>(null);

  useEffect(() => {
    const container = containerRef.current;
    const terminalGateway = gatewaysRef.current?.terminal;
    const open: OpenSession | undefined =
      latest.current.open ?? (terminalGateway ? (req, sink) => terminalGateway.openTerminal(req, sink) : undefined);
    const reattach: ReattachSession | undefined =
      latest.current.reattach ?? (terminalGateway ? (id, sink) => terminalGateway.reattach(id, sink) : undefined);
    if (!container || !open) return;

    setError(null);
    const mount = (emulator: Emulator): (() => void) | undefined => {
      const term = new emulator.Terminal({
        convertEol: false,
        cursorBlink: true,
        fontSize: 13,
        fontFamily: FONT_FAMILY,
        // About what the native side keeps for a re-attach (a 100 KiB ring):
        // more lines cost every cell memory that a reload could not restore.
        scrollback: 1000,
        theme: { background: "#0e1116", foreground: "#e6edf3" },
      });
      const fit = new emulator.FitAddon();
      term.loadAddon(fit);
      try {
        term.open(container);
      } catch {
        term.dispose();
        return undefined;
      }
      try {
        fit.fit();
      } catch {
        // a container without size yet; the resize observer will fit again
      }
      // Per-line work of xterm's made per-frame or per-run: see the modules.
      const scrolled: ScrolledLines = { lines: 0 };
      // Each wraps what the one before left: they are undone in reverse.
      const scrollPatches = [
        syncViewportOnlyWhileDrawn(term),
        syncViewportPerFrame(term),
        coalesceScrollEvents(term, { scrolled }),
        drawFloodsAtIntervals(term, scrolled),
        redrawSelectionOnlyWhenShown(term),
        reuseEmptyLineMaps(term),
      ];
      window.__KAVO_TERMINAL_PROBE__?.opened?.(term);

      let tornDown = false;
      let handle: TerminalHandle | null = null;
      let pending = "";
      // The size the session was last given; none when unknown.
      let sent: { rows: number; cols: number } | null = { rows: term.rows, cols: term.cols };
      let frame: number | null = null;
      let hiddenRetries = 0;
      // Output held while a session's scrollback may be on its way, and
      // written after it.
      let held: (() => void)[] | null = null;
      // While the scrollback replays no fit runs: it would resize the
      // terminal between the stretches.
      let replaying = false;
      let stopReplay: (() => void) | null = null;
      // What the terminal parsed last, which finds where it was in the history.
      const recent = new RecentBytes();
      // A place to show again once the replay is drawn.
      let returning: ReturnType<typeof returnTo> | null = null;

      // Settles once xterm has parsed the chunk: the native side sends no
      // more while the page is far behind, and so paces the program.
      const unparsed = new Set<() => void>();
      const sink: OutputSink = (bytes) => {
        if (tornDown) return;
        return new Promise<void>((resolve) => {
          unparsed.add(resolve);
          const write = () => {
            if (tornDown) return;
            let at = 0;
            if (typing())
              for (; at + TYPING_PIECE < bytes.length; at += TYPING_PIECE) term.write(bytes.subarray(at, at + TYPING_PIECE));
            term.write(at === 0 ? bytes : bytes.subarray(at), () => {
              unparsed.delete(resolve);
              recent.push(bytes);
              window.__KAVO_TERMINAL_PROBE__?.written?.(handle?.sessionId ?? "", bytes);
              resolve();
            });
          };
          const go = () => (typingElsewhere(term) ? setTimeout(write, YIELD_TO_TYPING_MS) : write());
          if (held) held.push(go);
          else go();
        });
      };

      const humanInput = (data: string) => {
        if (tornDown) return;
        noteKey(performance.now(), term);
        const { agentMode, portal } = latest.current;
        if (agentMode && portal) {
          portal.onHumanData(data);
          if (portal.isSuspended()) return;
        }
        if (handle) void handle.write(utf8.encode(data)).catch(() => {});
        else pending += data;
      };
      // What xterm answers the replayed history's queries (the cursor's
      // place, the terminal's kind) was for a program long past: only what
      // the user typed meanwhile goes on.
      let typed = false;
      const userTyping = userInputOf(term, () => (typed = true));
      const dataSubscription = term.onData((data) => {
        const fromUser = typed;
        typed = false;
        if (replaying && !fromUser) return;
        humanInput(data);
      });
      term.attachCustomKeyEventHandler((event) => {
        const action = clipboardAction(event);
        if (!action) return true;
        event.preventDefault();
        if (event.type !== "keydown") return false;
        const clipboard = navigator.clipboard;
        if (action === "copy") {
          if (term.hasSelection()) void clipboard?.writeText(term.getSelection()).catch(() => {});
        } else {
          void clipboard
            ?.readText()
            .then((text) => {
              if (!tornDown && text) term.paste(text);
            })
            .catch(() => {});
        }
        return false;
      });
      latest.current.onReady?.({
        send: (text) => humanInput(text),
        focus: () => {
          if (!tornDown) term.focus();
        },
      });

      const bind = (next: TerminalHandle, reattached = false) => {
        if (tornDown) {
          next.detach();
          return;
        }
        handle = next;
        window.__KAVO_TERMINAL_PROBE__?.bound?.(next);
        // A session shown elsewhere before (the agents panel, another cell)
        // still has that view's size: this view sends its own.
        if (reattached) {
          sent = null;
          scheduleFit();
        }
        const { agentMode, portal } = latest.current;
        if (agentMode && portal) portal.bindHandle(next);
        if (pending) {
          const keys = pending;
          pending = "";
          void next.write(utf8.encode(keys)).catch(() => {});
        }
      };

      const reportOpenFailure = (failure: unknown) => {
        if (tornDown || errorCode(failure) === SESSION_ENDED) return;
        const message = errorMessage(failure);
        if (errorCode(failure) === "AGENT_ALREADY_RUNNING") {
          term.write(`\r\n${ESC}[2mCellule disponible — l'agent est en cours dans une autre cellule.${ESC}[0m\r\n`);
          return;
        }
        setError(`Échec du lancement de l'agent : ${message}`);
        term.write(`\r\n${ESC}[31mfailed to open terminal: ${message}${ESC}[0m\r\n`);
      };

      const release = () => {
        const waiting = held ?? [];
        held = null;
        for (const go of waiting) go();
      };

      const replayThenBind = async (attached: Reattached) => {
        replaying = true;
        // A view gone meanwhile never sees its terminal parse the rest.
        const gone = new Promise<void>((resolve) => (stopReplay = resolve));
        if (!tornDown) {
          // Drawn once, at the end, rather than at each of its sizes.
          const hold = holdRendering(term);
          // Shown on the rows the user had scrolled to, if any; at the bottom otherwise.
          const sessionId = attached.handle.sessionId;
          const place = scrollPlaceOf(sessionId);
          returning = place ? returnTo(term, attached.scrollback, place) : null;
          await Promise.race([replayScrollback(term, attached.scrollback, attached.sizes, returning?.mark), gone]);
          recent.push(attached.scrollback);
          // Drawn in the next frame, as xterm draws what it parsed, first at
          // the cell's size on the rows to show: a terminal that shrinks moves
          // its rows under a view scrolled up.
          requestAnimationFrame(() => {
            if (tornDown) return;
            if (frame !== null) cancelAnimationFrame(frame);
            runFit();
            returning?.show(sessionId);
            returning = null;
            hold.release();
          });
        }
        stopReplay = null;
        replaying = false;
        release();
        bind(attached.handle, true);
      };

      const openNew = async () => {
        held = [];
        try {
          sent = { rows: term.rows, cols: term.cols };
          const opened = await open({ cwd, rows: sent.rows, cols: sent.cols }, sink);
          if ("handle" in opened) {
            if (!tornDown) latest.current.onSessionId?.(opened.handle.sessionId);
            await replayThenBind(opened);
            return;
          }
          if (!tornDown) latest.current.onSessionId?.(opened.sessionId);
          release();
          bind(opened);
        } catch (failure) {
          release();
          reportOpenFailure(failure);
        }
      };

      const start = async () => {
        const existing = latest.current.sessionId;
        if (existing && reattach) {
          let attached: Reattached;
          held = [];
          try {
            attached = await reattach(existing, sink);
          } catch {
            release();
            if (!tornDown) await openNew();
            return;
          }
          await replayThenBind(attached);
          return;
        }
        await openNew();
      };
      void start();

      const runFit = () => {
        frame = null;
        if (tornDown || replaying) return;
        if (container.clientWidth === 0 || container.clientHeight === 0) {
          if (hiddenRetries < MAX_HIDDEN_RETRIES) {
            hiddenRetries += 1;
            frame = requestAnimationFrame(runFit);
          }
          return;
        }
        hiddenRetries = 0;
        try {
          fit.fit();
        } catch {
          return;
        }
        if (handle && (sent === null || term.rows !== sent.rows || term.cols !== sent.cols)) {
          sent = { rows: term.rows, cols: term.cols };
          void handle.resize(term.rows, term.cols).catch(() => {});
        }
      };
      const scheduleFit = () => {
        if (frame !== null) cancelAnimationFrame(frame);
        frame = requestAnimationFrame(runFit);
      };
      refitRef.current = scheduleFit;
      const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(scheduleFit);
      observer?.observe(container);

      return () => {
        // Until the replay is drawn, where it was shown last still stands.
        if (handle && !replaying && !returning) leaveScrollPlace(handle.sessionId, term, recent);
        tornDown = true;
        stopReplay?.();
        for (const resolve of unparsed) resolve();
        unparsed.clear();
        refitRef.current = null;
        if (frame !== null) cancelAnimationFrame(frame);
        observer?.disconnect();
        dataSubscription.dispose();
        userTyping.dispose();
        latest.current.portal?.unbindHandle();
        handle?.detach();
        handle = null;
        for (const patch of scrollPatches.reverse()) patch.dispose();
        term.dispose();
      };
    };
    const ready = lateEmulator.loaded();
    if (ready) return mount(ready);
    let gone = false;
    let unmount: (() => void) | undefined;
    lateEmulator.load().then(
      (emulator) => {
        if (!gone) unmount = mount(emulator);
      },
      (failure: unknown) => {
        if (!gone) setError(`failed to load the terminal: ${errorMessage(failure)}`);
      },
    );
    return () => {
      gone = true;
      unmount?.();
    };
  }, [cwd]);

  const lastRefit = useRef(refitSignal);
  useEffect(() => {
    if (Object.is(lastRefit.current, refitSignal)) return;
    lastRefit.current = refitSignal;
    if (refitSignal !== undefined) refitRef.current?.();
  }, [refitSignal]);

  const banner = networkBannerText(systemPermissions);
  return (
    <div data-testid="terminal-view" className="relative h-full w-full overflow-hidden bg-canvas">
      <div ref={containerRef} className="absolute inset-0" />
      {banner && (
        <div
          data-testid="terminal-network-banner"
          role="status"
          style={{ zIndex: cellLayers.terminalNetworkBanner }}
          className="absolute top-2 right-2 left-2 rounded-md border border-warning/40 bg-canvas/95 px-2 py-1 font-mono text-[12px] text-warning"
        >
          {banner}
        </div>
      )}
      {error && (
        <div
          data-testid="terminal-error"
          role="alert"
          style={{ zIndex: cellLayers.terminalError }}
          className="absolute top-0 right-0 left-0 bg-red-900 px-2 py-1 font-mono text-[13px] text-white"
        >
          {error}
        </div>
      )}
    </div>
  );
}
