// The web build's path for terminal output: frames from the stand-in server
// over the page's socket, through RemoteSocketClient into TerminalView. The
// run starts when the view sends "go" (the server then floods) and ends when
// xterm has parsed the last byte.
import { createRoot } from "react-dom/client";
import { Terminal } from "@xterm/xterm";
import { DIProvider } from "../../src/gateways/DIProvider";
import type { TerminalHandle } from "../../src/gateways/gateways";
import { TerminalView } from "../../src/terminal/TerminalView";
import { createRemoteGateways, pageSocketClient } from "../../src/transport/remote/remoteGateways";

// What a run leaves up until the driver has read the threads' times: the socket's worker ends with the client.
let teardown: (() => void) | null = null;

/** Ends what the last run left up. */
export function endRun(): void {
  teardown?.();
  teardown = null;
}

const settle = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));

export async function remoteRun(totalBytes: number, code: string): Promise<{ ms: number; rows: number; cols: number }> {
  const paired = await fetch("/api/pair", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code, name: "bench" }) });
  if (!paired.ok) throw new Error(`pairing failed: HTTP ${paired.status}`);
  const gateways = createRemoteGateways();
  let handle: TerminalHandle | null = null;
  let term: Terminal | null = null;
  let parsed = 0;
  let done!: () => void;
  const finished = new Promise<void>((resolve) => (done = resolve));
  window.__KAVO_TERMINAL_PROBE__ = {
    opened: (t) => (term = t),
    bound: (h) => (handle = h),
    written: (_id, bytes) => {
      parsed += bytes.length;
      if (parsed >= totalBytes) done();
    },
  };
  const root = createRoot(document.getElementById("view")!);
  root.render(
    <DIProvider gateways={gateways}>
      <TerminalView cwd="/bench" />
    </DIProvider>,
  );
  while (!handle || !term) await settle();
  await settle();
  const start = performance.now();
  void (handle as TerminalHandle).write(new TextEncoder().encode("go"));
  await finished;
  const ms = performance.now() - start;
  const size = { rows: (term as Terminal).rows, cols: (term as Terminal).cols };
  teardown = () => {
    root.unmount();
    pageSocketClient()?.dispose();
    delete window.__KAVO_TERMINAL_PROBE__;
  };
  return { ms, ...size };
}

/**
 * The same frames through the remote gateway set into a sink that only
 * counts: the client's ceiling, without the terminal. It answers as a view
 * does, with a promise, so the worker's buffers come back. Given the bytes
 * sent, it also checks each one (untimed runs only): the first offset that
 * differs, or null.
 */
export async function clientOnlyRun(totalBytes: number, expected?: Uint8Array): Promise<{ ms: number; differsAt: number | null }> {
  const gateways = createRemoteGateways();
  let received = 0;
  let differsAt: number | null = null;
  let done!: () => void;
  const finished = new Promise<void>((resolve) => (done = resolve));
  const handle = await gateways.terminal.openTerminal({ cwd: "/bench", rows: 24, cols: 80 }, (bytes) => {
    if (expected && differsAt === null)
      for (let i = 0; i < bytes.length; i++)
        if (bytes[i] !== expected[received + i]) {
          differsAt = received + i;
          break;
        }
    received += bytes.length;
    if (received >= totalBytes) done();
    return Promise.resolve();
  });
  await settle();
  const start = performance.now();
  void handle.write(new TextEncoder().encode("go"));
  await finished;
  const ms = performance.now() - start;
  teardown = () => pageSocketClient()?.dispose();
  return { ms, differsAt: received === totalBytes ? differsAt : (differsAt ?? Math.min(received, totalBytes)) };
}

/** The same frames on a bare WebSocket, only decoded and counted: what the page's socket alone delivers. */
export async function socketOnlyRun(totalBytes: number): Promise<{ ms: number }> {
  const socket = new WebSocket(location.origin.replace(/^http/, "ws") + "/api/ws");
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  let received = 0;
  let start = 0;
  const finished = new Promise<void>((resolve) => {
    socket.onmessage = (event) => {
      const frame = JSON.parse(String(event.data)) as { kind: string; payload: { session?: { sessionId: string }; bytesBase64?: string } };
      if (frame.kind === "terminal.open") {
        start = performance.now();
        const go = btoa("go");
        socket.send(JSON.stringify({ id: "raw2", kind: "terminal.input", payload: { sessionId: frame.payload.session!.sessionId, bytesBase64: go } }));
        return;
      }
      if (frame.kind !== "terminal.output") return;
      received += atob(frame.payload.bytesBase64!).length;
      if (received >= totalBytes) resolve();
    };
  });
  socket.send(JSON.stringify({ id: "raw1", kind: "terminal.open", payload: { cwd: "/bench", rows: 24, cols: 80, nodeId: null } }));
  await finished;
  const ms = performance.now() - start;
  socket.close();
  return { ms };
}
