// Throughput of coloured log output: TerminalView fed from the fake backend's
// sink (as bytes, and as the desktop channel's number arrays), beside bare
// xterm.js fed the same chunks. Each run ends at the last write's callback.
// First, so that the page's script started again as the socket's worker stops there.
import "../../src/transport/remote/socketWorker";
import { createRoot, type Root } from "react-dom/client";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import "./bench.css";
import { DIProvider } from "../../src/gateways/DIProvider";
import { TerminalView } from "../../src/terminal/TerminalView";
import { createFakeGateways } from "../../src/test-support/fakeGateways";
import { bytesFromChannel } from "../../src/transport/desktop/terminalHandle";
import { bareGraphRun, generateHistory, lanesRun, viewGraphRun } from "./gitgraph";
import { bareGridRun, gridRun } from "./grid";
import { panelRun, plainRun, type TicketsRun } from "./tickets";
import { typingRun, type TypingRun } from "./typing";
import { logBytes } from "./logBytes";
import { clientOnlyRun, endRun, remoteRun, socketOnlyRun } from "./remote";
import { attachRun, type AttachHistory } from "./attach";

// The emulator a TerminalView creates is private to it; note it when it opens.
let lastOpened: Terminal | null = null;
const open = Terminal.prototype.open;
Terminal.prototype.open = function (this: Terminal, parent: HTMLElement) {
  lastOpened = this;
  return open.call(this, parent);
};

function chunked(data: Uint8Array, size: number): Uint8Array[] {
  const chunks: Uint8Array[] = [];
  for (let i = 0; i < data.length; i += size) chunks.push(data.subarray(i, i + size));
  return chunks;
}

function joined(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const settle = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
const drained = (term: Terminal) => new Promise<void>((resolve) => term.write(new Uint8Array(0), resolve));

let chunks: Uint8Array[] = [];
let totalBytes = 0;

interface Run {
  ms: number;
  rows: number;
  cols: number;
}

async function viewRun(asArrays: boolean): Promise<Run> {
  const fake = createFakeGateways();
  const slot = document.getElementById("view")!;
  const root: Root = createRoot(slot);
  root.render(
    <DIProvider gateways={fake.gateways}>
      <TerminalView cwd="/bench" />
    </DIProvider>,
  );
  while (fake.backend.terminals.length === 0) await settle();
  await settle();
  const term = lastOpened!;
  const terminal = fake.backend.terminal();
  // What the desktop channel delivers: one JSON number array per message.
  const arrays = asArrays ? chunks.map((c) => Array.from(c)) : [];
  await settle();
  const start = performance.now();
  if (asArrays) for (const a of arrays) terminal.push(bytesFromChannel(a));
  else for (const c of chunks) terminal.push(c);
  await drained(term);
  const ms = performance.now() - start;
  const size = { rows: term.rows, cols: term.cols };
  root.unmount();
  return { ms, ...size };
}

async function bareRun(): Promise<Run> {
  const slot = document.getElementById("bare")!;
  // The same emulator settings TerminalView uses.
  const term = new Terminal({
    convertEol: false,
    cursorBlink: true,
    fontSize: 13,
    fontFamily: 'ui-monospace, SFMono-Regular, "SF Mono", Menlo, Consolas, monospace',
    scrollback: 1000,
    theme: { background: "#0e1116", foreground: "#e6edf3" },
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(slot);
  fit.fit();
  await settle();
  const start = performance.now();
  for (const c of chunks) term.write(c);
  await drained(term);
  const ms = performance.now() - start;
  const size = { rows: term.rows, cols: term.cols };
  term.dispose();
  return { ms, ...size };
}

declare global {
  interface Window {
    __bench: {
      prepare(totalBytes: number, chunkSize: number): void;
      run(mode: "bare" | "view-bytes" | "view-arrays"): Promise<{ mbps: number; rows: number; cols: number }>;
      remote(code: string): Promise<{ mbps: number; rows: number; cols: number }>;
      socketOnly(): Promise<{ mbps: number }>;
      clientOnly(verify?: boolean): Promise<{ mbps: number; differsAt: number | null }>;
      endRun(): void;
      grid(mode: "grid" | "split" | "bare"): Promise<{ bindMs: number; replaceMs: number | null }>;
      tickets(mode: "panel" | "plain", count: number, limit: number | null): Promise<TicketsRun>;
      gitGraph(mode: "view" | "bare", commits: number): Promise<{ ms: number; rows: number }>;
      lanes(commits: number, repeats: number): { ms: number; lanes: number };
      typing(mode: "editor" | "bare"): Promise<TypingRun>;
      attach(changes: number, kind: AttachHistory): Promise<{ ms: number; sizes: number }>;
    };
  }
}

window.__bench = {
  prepare(total, chunkSize) {
    const data = logBytes(total);
    totalBytes = total;
    chunks = chunked(data, chunkSize);
  },
  async run(mode) {
    const run = mode === "bare" ? await bareRun() : await viewRun(mode === "view-arrays");
    return { mbps: totalBytes / (1024 * 1024) / (run.ms / 1000), rows: run.rows, cols: run.cols };
  },
  async remote(code) {
    const run = await remoteRun(totalBytes, code);
    return { mbps: totalBytes / (1024 * 1024) / (run.ms / 1000), rows: run.rows, cols: run.cols };
  },
  async socketOnly() {
    const run = await socketOnlyRun(totalBytes);
    return { mbps: totalBytes / (1024 * 1024) / (run.ms / 1000) };
  },
  async clientOnly(verify) {
    const run = await clientOnlyRun(totalBytes, verify ? joined(chunks) : undefined);
    return { mbps: totalBytes / (1024 * 1024) / (run.ms / 1000), differsAt: run.differsAt };
  },
  endRun,
  grid: (mode) => (mode === "bare" ? bareGridRun() : gridRun(mode)),
  tickets: (mode, count, limit) => (mode === "panel" ? panelRun(count, limit) : plainRun(count, limit)),
  gitGraph: (mode, commits) => (mode === "bare" ? bareGraphRun(generateHistory(commits)) : viewGraphRun(generateHistory(commits))),
  lanes: (commits, repeats) => lanesRun(generateHistory(commits), repeats),
  typing: (mode) => typingRun(mode),
  attach: (changes, kind) => attachRun(changes, kind),
};
