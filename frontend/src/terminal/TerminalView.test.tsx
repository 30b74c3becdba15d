import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { Terminal } from "@xterm/xterm";
import { DIProvider } from "../gateways/DIProvider";
import type { Reattached, TerminalHandle } from "../gateways/gateways";
import type { ResolvedSystemPermissionsDto } from "../gateways/records";
import type { WritePortal } from "../delegation/writePortal";
import { createFakeGateways } from "../test-support/fakeGateways";
import type { OutputSink } from "../gateways/gateways";
import { networkBannerText, TerminalView, type TerminalControls, type TerminalViewProps } from "./TerminalView";
import { noteKey } from "./typing";

function mount(props: Partial<TerminalViewProps> = {}) {
  const fake = createFakeGateways();
  let controls: TerminalControls | undefined;
  const view = render(
    <DIProvider gateways={fake.gateways}>
      <TerminalView cwd="/w" onReady={(c) => (controls = c)} {...props} />
    </DIProvider>,
  );
  const rerender = (next: Partial<TerminalViewProps>) =>
    view.rerender(
      <DIProvider gateways={fake.gateways}>
        <TerminalView cwd="/w" onReady={(c) => (controls = c)} {...props} {...next} />
      </DIProvider>,
    );
  return { ...fake, view, rerender, send: (text: string) => controls!.send(text) };
}

const settle = () => act(async () => {});

describe("TerminalView sessions", () => {
  it("opens a new session when the one to re-attach is gone, and reports its id", async () => {
    const onSessionId = vi.fn();
    const { backend } = mount({ sessionId: "dead", onSessionId });
    await settle();
    expect(backend.callsOf("terminal.reattach")).toHaveLength(1);
    expect(backend.terminals).toHaveLength(1);
    expect(onSessionId).toHaveBeenCalledExactlyOnceWith(backend.terminal().sessionId);
  });

  it("re-attaches a live session without reporting an id or opening another", async () => {
    const onSessionId = vi.fn();
    const first = mount();
    await settle();
    const live = first.backend.terminal();
    live.push("history");
    first.view.unmount();

    const { backend } = first;
    const view = render(
      <DIProvider gateways={first.gateways}>
        <TerminalView cwd="/w" sessionId={live.sessionId} onSessionId={onSessionId} />
      </DIProvider>,
    );
    await settle();
    expect(backend.terminals).toHaveLength(1);
    expect(live.attached).toBe(true);
    expect(onSessionId).not.toHaveBeenCalled();
    view.unmount();
  });

  it("sends keys typed before the session answers once, in order, right after binding", async () => {
    const fake = createFakeGateways();
    let resolveOpen!: (h: TerminalHandle) => void;
    const writes: Uint8Array[] = [];
    const handle: TerminalHandle = {
      sessionId: "s",
      write: async (b) => void writes.push(b),
      resize: async () => {},
      detach: () => {},
      close: async () => {},
    };
    let controls!: TerminalControls;
    render(
      <DIProvider gateways={fake.gateways}>
        <TerminalView cwd="/w" open={() => new Promise((r) => (resolveOpen = r))} onReady={(c) => (controls = c)} />
      </DIProvider>,
    );
    controls.send("ls ");
    controls.send("-é\r");
    expect(writes).toEqual([]);
    await act(async () => resolveOpen(handle));
    controls.send("x");
    await settle();
    expect(writes.map((w) => new TextDecoder().decode(w))).toEqual(["ls -é\r", "x"]);
  });

  it("detaches on unmount and never closes the session", async () => {
    const { backend, view } = mount();
    await settle();
    view.unmount();
    expect(backend.terminal().attached).toBe(false);
    expect(backend.terminal().closed).toBe(false);
    expect(backend.callsOf("terminal.closeTerminal")).toEqual([]);
  });

  it("detaches a session that opens only after the view is gone", async () => {
    const fake = createFakeGateways();
    const held = fake.backend.hold<TerminalHandle>("terminal.openTerminal");
    const detach = vi.fn();
    const view = render(
      <DIProvider gateways={fake.gateways}>
        <TerminalView cwd="/w" />
      </DIProvider>,
    );
    view.unmount();
    await act(async () =>
      held.resolve({ sessionId: "late", write: async () => {}, resize: async () => {}, detach, close: async () => {} }),
    );
    expect(detach).toHaveBeenCalledOnce();
  });

  it("restarts with a new session when cwd changes", async () => {
    const { backend, rerender } = mount();
    await settle();
    rerender({ cwd: "/elsewhere" });
    await settle();
    expect(backend.terminals.map((t) => [t.cwd, t.attached])).toEqual([
      ["/w", false],
      ["/elsewhere", true],
    ]);
  });
});

describe("TerminalView re-attached scrollback", () => {
  // No key typed lately: output goes to xterm at once.
  beforeEach(() => noteKey(Number.NEGATIVE_INFINITY));
  afterEach(() => {
    delete window.__KAVO_TERMINAL_PROBE__;
  });

  const utf8 = new TextEncoder();
  const rowsOf = (term: Terminal) => {
    const buffer = term.buffer.active;
    return Array.from({ length: buffer.length }, (_, i) => buffer.getLine(i)!.translateToString(true)).join("\n").trimEnd();
  };
  // Written at 40 columns: the move up counts on the wrap there.
  const history = `${"x".repeat(50)}\x1b[A\r>> redrawn\r\n\n`;
  const handle = (detach = () => {}): TerminalHandle => ({
    sessionId: "s",
    write: async () => {},
    resize: async () => {},
    detach,
    close: async () => {},
  });

  // A cell showing its session again, or pulling in one that runs in the
  // background (its open answers with the scrollback).
  it.each(["re-attached", "opened running"])(
    "replays a session %s at the size its scrollback was written at, then the output that came meanwhile",
    async (route) => {
      let term!: Terminal;
      window.__KAVO_TERMINAL_PROBE__ = { opened: (t) => (term = t) };
      const answer = async (_: unknown, sink: OutputSink): Promise<Reattached> => {
        void sink(utf8.encode("live\r\n"));
        return { handle: handle(), scrollback: utf8.encode(history), sizes: [{ offset: 0, rows: 24, cols: 40 }] };
      };
      mount(route === "re-attached" ? { sessionId: "s", reattach: answer } : { open: answer });
      await vi.waitFor(() => expect(rowsOf(term)).toContain("live"));

      const live = new Terminal({ rows: 24, cols: 40, scrollback: 1000 });
      live.open(document.body.appendChild(document.createElement("div")));
      await new Promise<void>((resolve) => live.write(history + "live\r\n", resolve));
      live.resize(term.cols, term.rows);
      expect(rowsOf(term)).toBe(rowsOf(live));
      live.dispose();
    },
  );

  it("sends the program no answer to a query its history replays, and answers one it asks now", async () => {
    const sent: string[] = [];
    let sink!: OutputSink;
    const session: TerminalHandle = { ...handle(), write: async (bytes) => void sent.push(new TextDecoder().decode(bytes)) };
    window.__KAVO_TERMINAL_PROBE__ = { bound: () => {} };
    mount({
      sessionId: "s",
      reattach: async (_, output) => {
        sink = output;
        // The cursor's place and the terminal's kind, asked long ago.
        return { handle: session, scrollback: utf8.encode("$ tput\r\n\x1b[6n\x1b[c"), sizes: [{ offset: 0, rows: 24, cols: 40 }] };
      },
    });
    await settle();
    await settle();
    expect(sent).toEqual([]);
    await act(async () => void (await sink(utf8.encode("\x1b[6n"))));
    await vi.waitFor(() => expect(sent.some((s) => /^\x1b\[\d+;\d+R$/.test(s))).toBe(true));
  });

  it("detaches the session of a view gone while its scrollback replays", async () => {
    const detach = vi.fn();
    let answer!: () => void;
    const { view } = mount({
      sessionId: "s",
      reattach: () =>
        new Promise((resolve) => {
          answer = () => resolve({ handle: handle(detach), scrollback: utf8.encode(history.repeat(200)), sizes: [{ offset: 0, rows: 24, cols: 40 }] });
        }),
    });
    await settle();
    answer();
    await settle();
    view.unmount();
    await settle();
    expect(detach).toHaveBeenCalledOnce();
  });
});

describe("TerminalView probe", () => {
  afterEach(() => {
    delete window.__KAVO_TERMINAL_PROBE__;
  });

  it("hands automation each bound handle and each chunk once xterm parsed it", async () => {
    const bound: string[] = [];
    const written: [string, string][] = [];
    window.__KAVO_TERMINAL_PROBE__ = {
      bound: (h) => bound.push(h.sessionId),
      written: (id, bytes) => written.push([id, new TextDecoder().decode(bytes)]),
    };
    const { backend } = mount();
    await settle();
    const session = backend.terminal();
    expect(bound).toEqual([session.sessionId]);
    session.push("echo");
    await vi.waitFor(() => expect(written).toEqual([[session.sessionId, "echo"]]));
  });
});

describe("TerminalView output pacing", () => {
  afterEach(() => vi.restoreAllMocks());

  function openCapturing() {
    let sink!: OutputSink;
    const handle: TerminalHandle = { sessionId: "s", write: async () => {}, resize: async () => {}, detach: () => {}, close: async () => {} };
    const view = mount({
      open: (_req, s) => {
        sink = s;
        return Promise.resolve(handle);
      },
    });
    return { view, sink: () => sink };
  }

  it("answers each chunk with a promise that settles once xterm parsed it", async () => {
    const parsed: string[] = [];
    const write = vi.spyOn(Terminal.prototype, "write");
    const { sink } = openCapturing();
    await settle();
    const taken = sink()(new TextEncoder().encode("abc")) as Promise<void>;
    expect(taken).toBeInstanceOf(Promise);
    void taken.then(() => parsed.push("abc"));
    await taken;
    expect(parsed).toEqual(["abc"]);
    expect(write).toHaveBeenCalledTimes(1);
  });

  it.each([
    { typed: "2 s ago, no piece", keyAt: 1_000_000 - 2000, pieces: [40000] },
    { typed: "just now, in 16 KiB pieces", keyAt: 1_000_000 - 1999, pieces: [16384, 16384, 7232] },
  ])("hands a large chunk to xterm typed $typed, settling once the last part parsed", async ({ keyAt, pieces }) => {
    const clock = vi.spyOn(performance, "now");
    const write = vi.spyOn(Terminal.prototype, "write");
    const written: number[] = [];
    window.__KAVO_TERMINAL_PROBE__ = { written: (_id, bytes) => written.push(bytes.length) };
    const { view, sink } = openCapturing();
    await settle();
    clock.mockReturnValue(keyAt);
    view.send("k");
    clock.mockReturnValue(1_000_000);
    const chunk = new Uint8Array(40000).map((_, i) => 97 + (i % 26));
    const before = write.mock.calls.length;
    const taken = sink()(chunk) as Promise<void>;
    clock.mockRestore();
    await taken;
    delete window.__KAVO_TERMINAL_PROBE__;
    const calls = write.mock.calls.slice(before);
    expect(calls.map(([data]) => (data as Uint8Array).length)).toEqual(pieces);
    expect(Uint8Array.from(calls.flatMap(([data]) => [...(data as Uint8Array)]))).toEqual(chunk);
    expect(calls.map(([, callback]) => callback !== undefined)).toEqual(pieces.map((_, i) => i === pieces.length - 1));
    expect(written).toEqual([40000]);
  });

  it("holds output back a moment while another terminal is typed into, and not for its own keys", async () => {
    const write = vi.spyOn(Terminal.prototype, "write");
    const { view, sink } = openCapturing();
    await settle();
    for (const into of [{}, null]) {
      const elsewhere = into !== null;
      if (elsewhere) noteKey(performance.now(), into);
      else view.send("k");
      const before = write.mock.calls.length;
      const taken = sink()(new Uint8Array([104])) as Promise<void>;
      expect(write.mock.calls.length - before).toBe(elsewhere ? 0 : 1);
      await taken;
      expect(write.mock.calls.length - before).toBe(1);
    }
    noteKey(Number.NEGATIVE_INFINITY);
  });

  it("settles what xterm never parsed when the view goes, and takes nothing after", async () => {
    vi.spyOn(Terminal.prototype, "write").mockImplementation(() => {});
    const { view, sink } = openCapturing();
    await settle();
    const pending = sink()(new Uint8Array([1])) as Promise<void>;
    view.view.unmount();
    await expect(pending).resolves.toBeUndefined();
    expect(sink()(new Uint8Array([2]))).toBeUndefined();
  });
});

describe("TerminalView clipboard keys", () => {
  let handler: (event: KeyboardEvent) => boolean;
  const clipboard = { writeText: vi.fn(async (_text: string) => {}), readText: vi.fn(async () => "pasted\nline") };
  beforeEach(() => {
    clipboard.writeText.mockClear();
    clipboard.readText.mockClear();
    Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
    const attach = Terminal.prototype.attachCustomKeyEventHandler;
    vi.spyOn(Terminal.prototype, "attachCustomKeyEventHandler").mockImplementation(function (this: Terminal, h) {
      handler = h;
      attach.call(this, h);
    });
    vi.spyOn(Terminal.prototype, "hasSelection").mockReturnValue(true);
    vi.spyOn(Terminal.prototype, "getSelection").mockReturnValue("selected text");
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete (navigator as { clipboard?: unknown }).clipboard;
  });

  const key = (init: KeyboardEventInit, type = "keydown") => new KeyboardEvent(type, { ...init, cancelable: true });

  it.each([
    ["Ctrl+Shift+C copies the selection", { code: "KeyC", key: "C", ctrlKey: true, shiftKey: true }, "selected text", ""],
    ["Ctrl+Shift+V pastes", { code: "KeyV", key: "V", ctrlKey: true, shiftKey: true }, null, "pasted\rline"],
    ["Shift+Insert pastes", { code: "Insert", key: "Insert", shiftKey: true }, null, "pasted\rline"],
  ] as const)("%s", async (_name, init, copied, typed) => {
    const { backend } = mount();
    await settle();
    const event = key(init);
    expect(handler(event)).toBe(false);
    expect(event.defaultPrevented).toBe(true);
    // Its release does nothing more.
    expect(handler(key(init, "keyup"))).toBe(false);
    await settle();
    expect(clipboard.writeText.mock.calls).toEqual(copied === null ? [] : [[copied]]);
    expect(clipboard.readText).toHaveBeenCalledTimes(copied === null ? 1 : 0);
    expect(backend.terminal().writtenText).toBe(typed);
  });

  it.each([
    ["Ctrl+C", { code: "KeyC", key: "c", ctrlKey: true }],
    ["Ctrl+V", { code: "KeyV", key: "v", ctrlKey: true }],
    ["Ctrl+Alt+Shift+C", { code: "KeyC", key: "C", ctrlKey: true, altKey: true, shiftKey: true }],
    ["Insert", { code: "Insert", key: "Insert" }],
  ] as const)("leaves %s to the program", async (_name, init) => {
    mount();
    await settle();
    expect(handler(key(init))).toBe(true);
    expect(clipboard.writeText).not.toHaveBeenCalled();
    expect(clipboard.readText).not.toHaveBeenCalled();
  });
});

describe("TerminalView opening failures", () => {
  it.each([
    [{ code: "AGENT_ALREADY_RUNNING", message: "elsewhere" }, null],
    [{ code: "INTERNAL", message: "boom" }, "Échec du lancement de l'agent : boom"],
    ["plain text", "Échec du lancement de l'agent : plain text"],
  ])("%j shows banner %j", async (error, banner) => {
    const { backend } = mount({ open: () => Promise.reject(error) });
    await settle();
    expect(screen.queryByTestId("terminal-error")?.textContent ?? null).toBe(banner);
    expect(backend.terminals).toEqual([]);
  });

  it.each([
    [
      { code: "AGENT_ALREADY_RUNNING", message: "elsewhere" },
      "\r\n\x1b[2mCellule disponible — l'agent est en cours dans une autre cellule.\x1b[0m\r\n",
    ],
    [{ code: "INTERNAL", message: "boom" }, "\r\n\x1b[31mfailed to open terminal: boom\x1b[0m\r\n"],
  ])("writes the line for %j into the emulator", async (error, line) => {
    const write = vi.spyOn(Terminal.prototype, "write");
    mount({ open: () => Promise.reject(error) });
    await settle();
    expect(write.mock.calls.map((c) => c[0])).toEqual([line]);
  });

  it("shows backend text as text, never as markup", async () => {
    mount({ open: () => Promise.reject({ code: "X", message: "<img src=x onerror=alert(1)>" }) });
    await settle();
    expect(screen.getByTestId("terminal-error").textContent).toContain("<img src=x onerror=alert(1)>");
    expect(screen.getByTestId("terminal-error").querySelector("img")).toBeNull();
  });
});

describe("TerminalView in agent mode", () => {
  function portal(suspended: () => boolean): WritePortal & { seen: string[] } {
    const seen: string[] = [];
    return {
      seen,
      onHumanData: (d) => void seen.push(d),
      isSuspended: suspended,
      bindHandle: vi.fn(),
      unbindHandle: vi.fn(),
    };
  }

  it("lets the portal see every key and drops keys while it is suspended", async () => {
    let suspended = false;
    const p = portal(() => suspended);
    const { backend, send, view } = mount({ agentMode: true, portal: p });
    await settle();
    expect(p.bindHandle).toHaveBeenCalledWith(expect.objectContaining({ sessionId: backend.terminal().sessionId }));
    send("a");
    suspended = true;
    send("b");
    suspended = false;
    send("c");
    await settle();
    expect(p.seen).toEqual(["a", "b", "c"]);
    expect(backend.terminal().writtenText).toBe("ac");
    view.unmount();
    expect(p.unbindHandle).toHaveBeenCalledOnce();
  });

  it("ignores the portal outside agent mode", async () => {
    const p = portal(() => true);
    const { backend, send } = mount({ portal: p });
    await settle();
    send("k");
    await settle();
    expect(p.seen).toEqual([]);
    expect(backend.terminal().writtenText).toBe("k");
  });
});

describe("TerminalView fitting", () => {
  let frames: FrameRequestCallback[];
  beforeEach(() => {
    frames = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  const runFrames = () => {
    let ran = 0;
    while (frames.length > 0 && ran < 100) {
      frames.shift()!(0);
      ran += 1;
    }
    return ran;
  };

  it("retries a hidden container on at most 8 further frames, then once per trigger", async () => {
    const { backend, rerender } = mount({ refitSignal: 0 });
    await settle();
    frames.length = 0; // the emulator's own render frames
    rerender({ refitSignal: 1 });
    expect(runFrames()).toBe(9);
    rerender({ refitSignal: 2 });
    expect(runFrames()).toBe(1);
    expect(backend.terminal().resizes).toEqual([]);
  });

  it("gives a re-attached session this view's size, and a new one none beyond the one it opened with", async () => {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(640);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(400);
    const first = mount();
    await settle();
    runFrames();
    const live = first.backend.terminal();
    expect(live.resizes).toEqual([]);
    first.view.unmount();
    // Shown meanwhile in a smaller view (the agents panel).
    live.rows = 25;
    live.cols = 34;

    const view = render(
      <DIProvider gateways={first.gateways}>
        <TerminalView cwd="/w" sessionId={live.sessionId} />
      </DIProvider>,
    );
    await settle();
    runFrames();
    expect(live.resizes).toEqual([[24, 80]]);
    view.unmount();
  });

  it("folds several triggers within one frame into one fit", async () => {
    const cancelled = vi.mocked(window.cancelAnimationFrame);
    const { rerender } = mount({ refitSignal: 0 });
    await settle();
    frames.length = 0;
    rerender({ refitSignal: 1 });
    rerender({ refitSignal: 2 });
    expect(frames).toHaveLength(2);
    expect(cancelled).toHaveBeenLastCalledWith(1);
  });
});

describe("network banner", () => {
  const base: ResolvedSystemPermissionsDto = {
    wanted: "allow",
    effective: "allow",
    runtimeLock: { state: "none" },
    control: { mode: "editable" },
    runtimeControl: { mode: "readOnly" },
  };
  it.each([
    ["allowed", base, null],
    ["locked with a reason", { ...base, runtimeLock: { state: "locked", reason: "sandbox" } }, "Réseau verrouillé par le runtime. sandbox"],
    ["locked, control reason", { ...base, runtimeLock: { state: "locked" }, control: { mode: "readOnly", reason: "policy" } }, "Réseau verrouillé par le runtime. policy"],
    ["denied without reasons", { ...base, effective: "deny" }, "Réseau interdit pour cet agent. Le réseau est interdit pour cette cellule."],
  ] as const)("%s", (_label, permissions, expected) => {
    expect(networkBannerText(permissions as ResolvedSystemPermissionsDto)).toBe(expected);
  });

  it("renders as a status over the emulator", async () => {
    mount({ systemPermissions: { ...base, effective: "deny" } });
    await settle();
    expect(screen.getByRole("status").textContent).toBe("Réseau interdit pour cet agent. Le réseau est interdit pour cette cellule.");
  });
});

describe("TerminalView without a usable emulator", () => {
  it("stays empty and opens no session when the emulator cannot open", async () => {
    const matchMedia = window.matchMedia;
    // The emulator needs media queries to open; without them it throws.
    (window as { matchMedia?: unknown }).matchMedia = undefined;
    try {
      const { backend } = mount();
      await settle();
      expect(backend.calls).toEqual([]);
    } finally {
      window.matchMedia = matchMedia;
    }
  });
});

describe("TerminalView while the emulator loads", () => {
  // A module graph of their own, where no terminal has loaded the emulator yet.
  async function unloaded() {
    vi.resetModules();
    const [{ TerminalView: View }, { DIProvider: Provider }, emulator] = await Promise.all([
      import("./TerminalView"),
      import("../gateways/DIProvider"),
      import("./emulator"),
    ]);
    const fake = createFakeGateways();
    const ready = vi.fn();
    const show = (cwd = "/w") => (
      <Provider gateways={fake.gateways}>
        <View cwd={cwd} onReady={ready} />
      </Provider>
    );
    return { ...fake, emulator, ready, show };
  }

  afterEach(() => {
    vi.doUnmock("./xterm");
    vi.resetModules();
  });

  it("opens its session once the emulator has loaded, not as it mounts", async () => {
    const { backend, emulator, ready, show } = await unloaded();
    expect(emulator.emulator.loaded()).toBeNull();
    const view = render(show());
    expect(view.container.querySelector(".xterm")).toBeNull();
    expect(ready).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(backend.terminals).toHaveLength(1));
    expect(emulator.emulator.loaded()).not.toBeNull();
    expect(view.container.querySelectorAll(".xterm")).toHaveLength(1);
    expect(ready).toHaveBeenCalledOnce();
  });

  it("opens nothing for a view gone or moved before the emulator loaded", async () => {
    const { backend, emulator, show } = await unloaded();
    const gone = render(show());
    gone.unmount();
    const moved = render(show("/a"));
    moved.rerender(show("/b"));
    await emulator.emulator.load();
    await vi.waitFor(() => expect(backend.terminals).toHaveLength(1));
    await settle();
    expect(backend.terminals.map((t) => t.cwd)).toEqual(["/b"]);
    expect(moved.container.querySelectorAll(".xterm")).toHaveLength(1);
  });

  it("says so when the emulator cannot be fetched, and the next terminal tries again", async () => {
    vi.doMock("./xterm", () => {
      throw new Error("chunk gone");
    });
    const { backend, emulator, show } = await unloaded();
    const first = render(show());
    expect((await first.findByTestId("terminal-error")).textContent).toContain("failed to load the terminal");
    expect(backend.calls).toEqual([]);
    first.unmount();
    vi.doUnmock("./xterm");
    const second = render(show());
    await vi.waitFor(() => expect(backend.terminals).toHaveLength(1));
    expect(emulator.emulator.loaded()).not.toBeNull();
    expect(second.queryByTestId("terminal-error")).toBeNull();
  });
});
