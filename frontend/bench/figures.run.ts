// Figures, not assertions: terminal throughput in headless Chromium and the
// size of the production bundle. Run with `make bench` (or `npm run bench`).
import { readdirSync, readFileSync } from "node:fs";
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { brotliCompressSync, gzipSync, constants } from "node:zlib";
import { build } from "vite";
import { afterAll, beforeAll, describe, it } from "vitest";
import type { Browser, CDPSession, Page, WebWorker } from "puppeteer-core";
import { launchChromium } from "../e2e/browser";
import { serveFolder, type StaticServer } from "../e2e/staticServer";
import { startStandIn } from "../e2e/remoteStandIn";
import { logBytes } from "./page/logBytes";
import type { TicketsRun } from "./page/tickets";
import { benchPageDir } from "./vite.config";

const TOTAL_BYTES = 32 * 1024 * 1024;
const CHUNK_BYTES = 4096;
const REPEATS = 7;
const JS_BROTLI_BUDGET = 250 * 1024;
const GRID_REPEATS = 9;
// Each 10,000-row run takes a minute on a loaded machine; a first page takes
// a second, and its few frames need more runs for a steady median.
const TICKET_REPEATS = 3;
const FIRST_PAGE_REPEATS = 9;
const GRAPH_SIZES = [200, 2000] as const;
const GRAPH_REPEATS = 7;
const TYPING_REPEATS = 5;
const ATTACH_REPEATS = 25;

/** On-CPU nanoseconds and page faults of one thread, or of one kind of thread. */
interface ThreadTime {
  name: string;
  runNs: number;
  faults: number;
}

const readOr = (path: string, fallback: string) => {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return fallback;
  }
};

/**
 * Linux's scheduler times of every thread of some process trees, by pid/tid,
 * named by the kind of process (Chromium's --type, a utility's sub-type) and
 * the thread's name. Unlike wall time they leave out what the other programs
 * of a loaded machine took: read with the page's own profile, they tell where
 * a run's work went.
 */
function threadTimes(rootPids: number[]): Map<string, ThreadTime> {
  const parents = new Map<number, number>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readOr(`/proc/${name}/stat`, "");
    parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
  }
  const inTree = (pid: number): boolean => {
    for (let at: number | undefined = pid; at !== undefined && at > 1; at = parents.get(at)) if (rootPids.includes(at)) return true;
    return false;
  };
  const out = new Map<string, ThreadTime>();
  for (const pid of parents.keys()) {
    if (!inTree(pid)) continue;
    // Chromium's forked processes rewrite their command line with spaces between the arguments.
    const args = readOr(`/proc/${pid}/cmdline`, "").split(/[\0 ]/);
    const type = args.find((a) => a.startsWith("--type="))?.slice(7) ?? (pid === process.pid ? "node" : "browser");
    const sub = args.find((a) => a.startsWith("--utility-sub-type="))?.slice(19).replace(/\.mojom\..*/, "");
    const kind = sub ? `${type}:${sub}` : type;
    let tids: string[] = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      const runNs = Number(readOr(`/proc/${pid}/task/${tid}/schedstat`, "0").split(" ")[0]);
      const stat = readOr(`/proc/${pid}/task/${tid}/stat`, "");
      // Minor faults: fresh memory, which costs more than most work on a loaded virtual machine.
      const faults = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[7] ?? 0);
      out.set(`${pid}/${tid}`, { name: `${kind}/${readOr(`/proc/${pid}/task/${tid}/comm`, "?").trim()}`, runNs, faults });
    }
  }
  return out;
}

/** What each kind of thread took between two readings, threads born between them included. */
function threadDelta(before: Map<string, ThreadTime>, after: Map<string, ThreadTime>): Map<string, ThreadTime> {
  const out = new Map<string, ThreadTime>();
  for (const [id, t] of after) {
    const was = before.get(id);
    const sum = out.get(t.name) ?? { name: t.name, runNs: 0, faults: 0 };
    sum.runNs += t.runNs - (was?.runNs ?? 0);
    sum.faults += t.faults - (was?.faults ?? 0);
    out.set(t.name, sum);
  }
  return out;
}

const kb = (n: number) => `${(n / 1024).toFixed(1)} kB`;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

/**
 * Per run, the median milliseconds each kind of thread was on a CPU, and its
 * page faults: the threads that took at least 2 % of a run in some mode.
 */
function threadTable<M extends string>(threads: Record<M, Map<string, ThreadTime>[]>, modes: readonly M[]): string[] {
  const cell = (mode: M, name: string | null, field: "runNs" | "faults") =>
    median(threads[mode].map((d) => (name === null ? [...d.values()].reduce((n, t) => n + t[field], 0) : (d.get(name)?.[field] ?? 0))));
  const shown = (mode: M, name: string | null) => `${(cell(mode, name, "runNs") / 1e6).toFixed(0)} / ${cell(mode, name, "faults").toFixed(0)}`.padStart(16);
  const names = new Set<string>();
  for (const mode of modes)
    for (const d of threads[mode]) for (const name of d.keys()) if (cell(mode, name, "runNs") >= cell(mode, null, "runNs") * 0.02) names.add(name);
  return [
    `${"thread: ms on a CPU / page faults, per run".padEnd(46)}${modes.map((m) => m.padStart(16)).join("")}`,
    ...[...names].sort().map((name) => `${name.padEnd(46)}${modes.map((m) => shown(m, name)).join("")}`),
    `${"all threads".padEnd(46)}${modes.map((m) => shown(m, null)).join("")}`,
  ];
}

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
}
interface Profile {
  nodes: ProfileNode[];
  samples: number[];
  timeDeltas: number[];
}

/** The functions that took most of a sampled profile's time themselves, with their share. */
function topSelf(profile: Profile, count: number): string[] {
  const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map<string, number>();
  let total = 0;
  profile.samples.forEach((id, i) => {
    const frame = byNode.get(id)!.callFrame;
    const key = `${frame.functionName || "(anonymous)"}${frame.url ? ` ${frame.url.split("/").at(-1)}:${frame.lineNumber + 1}` : ""}`;
    const us = profile.timeDeltas[i] ?? 0;
    self.set(key, (self.get(key) ?? 0) + us);
    total += us;
  });
  return [...self]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([key, us]) => `  ${(us / 1000).toFixed(0).padStart(6)} ms ${((us / total) * 100).toFixed(1).padStart(5)} %  ${key}`);
}

/**
 * With KAVO_BENCH_PROFILE set: one bare and one remote run under the sampling
 * profiler, the page's thread and the socket's worker, printed as the
 * functions that took the time (the page built unminified for their names).
 */
async function profileRuns(page: Page, runs: { bare: () => Promise<unknown>; remote: () => Promise<unknown> }): Promise<void> {
  const lines: string[] = [];
  const sessions: { name: string; session: CDPSession }[] = [];
  const onWorker = (worker: WebWorker) => {
    const session = worker.client;
    sessions.push({ name: "worker", session });
    void session.send("Profiler.enable").then(() => session.send("Profiler.setSamplingInterval", { interval: 200 })).then(() => session.send("Profiler.start"));
  };
  for (const mode of ["bare", "remote"] as const) {
    const main = await page.createCDPSession();
    await main.send("Profiler.enable");
    await main.send("Profiler.setSamplingInterval", { interval: 200 });
    await main.send("Profiler.start");
    sessions.length = 0;
    sessions.push({ name: "page", session: main });
    page.on("workercreated", onWorker);
    await runs[mode]();
    page.off("workercreated", onWorker);
    for (const { name, session } of sessions) {
      const { profile } = (await session.send("Profiler.stop")) as { profile: Profile };
      lines.push(`${mode}, ${name}'s thread:`, ...topSelf(profile, 16));
    }
    await page.evaluate(() => window.__bench.endRun());
    await main.detach();
  }
  console.log(["[bench] remote terminal profile, self time", ...lines].join("\n"));
}

describe("bundle size", () => {
  it("reports JS and CSS of dist, raw, gzip and brotli", async () => {
    const assets = join(process.cwd(), "dist", "assets");
    const lines: string[] = [];
    for (const name of (await readdir(assets)).sort()) {
      const raw = await readFile(join(assets, name));
      const gz = gzipSync(raw, { level: 9 }).length;
      const br = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
      lines.push(`${name.padEnd(28)} raw ${kb(raw.length).padStart(10)}  gzip ${kb(gz).padStart(9)}  brotli ${kb(br).padStart(9)}`);
      if (name.endsWith(".js"))
        lines.push(`  JS brotli budget ${kb(JS_BROTLI_BUDGET)}: ${br <= JS_BROTLI_BUDGET ? "within" : "OVER"} (${((br / JS_BROTLI_BUDGET) * 100).toFixed(0)} %)`);
    }
    console.log(["[bench] bundle", ...lines].join("\n"));
  });
});

describe("terminal throughput", () => {
  let server: StaticServer;
  let browser: Browser;

  beforeAll(async () => {
    // Vitest runs with NODE_ENV "test"; the page must get React's production build.
    const nodeEnv = process.env.NODE_ENV;
    process.env.NODE_ENV = "production";
    try {
      // Unminified when profiling, so that the profile names its functions.
      await build({ configFile: join(process.cwd(), "bench", "vite.config.ts"), ...(process.env.KAVO_BENCH_PROFILE ? { build: { minify: false } } : {}) });
    } finally {
      process.env.NODE_ENV = nodeEnv;
    }
    server = await serveFolder(benchPageDir);
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("reports MB/s of 32 MB of coloured log output", async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 800 });
    await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
    await page.evaluate((total, chunk) => window.__bench.prepare(total, chunk), TOTAL_BYTES, CHUNK_BYTES);
    const modes = ["bare", "view-bytes", "view-arrays"] as const;
    const results: Record<string, number[]> = { bare: [], "view-bytes": [], "view-arrays": [] };
    const sizes: Record<string, string> = {};
    // One unrecorded round first, so no mode pays for the others' warm-up.
    for (const mode of modes) await page.evaluate((m) => window.__bench.run(m), mode);
    for (let i = 0; i < REPEATS; i++)
      for (const mode of modes) {
        const run = await page.evaluate((m) => window.__bench.run(m), mode);
        results[mode]!.push(run.mbps);
        sizes[mode] = `${run.rows}x${run.cols}`;
      }
    const bare = median(results.bare!);
    const bareBest = Math.max(...results.bare!);
    const lines = modes.map((mode) => {
      const m = median(results[mode]!);
      const best = Math.max(...results[mode]!);
      const runs = results[mode]!.map((x) => x.toFixed(1)).join(", ");
      return (
        `${mode.padEnd(12)} median ${m.toFixed(1).padStart(5)} MB/s (${((m / bare) * 100).toFixed(0)} % of bare), ` +
        `best ${best.toFixed(1).padStart(5)} MB/s (${((best / bareBest) * 100).toFixed(0)} %); ${sizes[mode]}; runs ${runs}`
      );
    });
    console.log([`[bench] terminal, ${TOTAL_BYTES / 2 ** 20} MB in ${CHUNK_BYTES}-byte chunks, ${REPEATS} runs each`, ...lines].join("\n"));
    await page.close();
  });

  it("reports MB/s of 32 MB as terminal.output frames through the remote socket client beside bare xterm.js", async () => {
    const standIn = await startStandIn(benchPageDir, "BENCH000");
    // Watching the socket's frames from the driver would copy all 32 MB to it.
    const quiet = await launchChromium({ network: false });
    const chunks: Uint8Array[] = [];
    const data = logBytes(TOTAL_BYTES);
    for (let i = 0; i < data.length; i += CHUNK_BYTES) chunks.push(data.subarray(i, i + CHUNK_BYTES));
    const page = await quiet.newPage();
    await page.setViewport({ width: 1200, height: 800 });
    await page.goto(`${standIn.origin}/index.html`, { waitUntil: "load" });
    await page.evaluate((total, chunk) => window.__bench.prepare(total, chunk), TOTAL_BYTES, CHUNK_BYTES);
    // The server's side: once the view says "go", the whole log as 4 KiB frames.
    const flood = async () => {
      const seen = standIn.backend.terminals.length;
      while (standIn.backend.terminals.length === seen || standIn.backend.terminals.at(-1)!.writtenText !== "go")
        await new Promise((r) => setTimeout(r, 2));
      const session = standIn.backend.terminals.at(-1)!;
      for (const c of chunks) session.push(c);
    };
    const remote = async () => (await Promise.all([page.evaluate((code) => window.__bench.remote(code), standIn.code), flood()]))[0];
    const bare = async () => page.evaluate(() => window.__bench.run("bare"));
    // The frames alone on a bare socket on the page's thread (after pairing, which remote() did): where the client stood before its worker.
    const socketOnly = async () => (await Promise.all([page.evaluate(() => window.__bench.socketOnly()), flood()]))[0];
    // The remote client alone (its socket worker included) into a sink that only counts.
    const clientOnly = async (verify = false) => (await Promise.all([page.evaluate((v) => window.__bench.clientOnly(v), verify), flood()]))[0];
    const browserPid = quiet.process()?.pid;
    type Mode = "bare" | "remote" | "client" | "socket";
    const runs: Record<Mode, () => Promise<{ mbps: number }>> = { bare, remote, client: () => clientOnly(), socket: socketOnly };
    const results: Record<Mode, number[]> = { bare: [], remote: [], client: [], socket: [] };
    const threads: Record<Mode, Map<string, ThreadTime>[]> = { bare: [], remote: [], client: [], socket: [] };
    const measured = async (mode: Mode) => {
      const before = browserPid ? threadTimes([browserPid, process.pid]) : new Map<string, ThreadTime>();
      const pids = [...new Set([...before].filter(([, t]) => t.name.startsWith("renderer/") || t.name.startsWith("utility")).map(([k]) => k.split("/")[0]))];
      const { spawn } = await import("node:child_process");
      const perf = process.env.KAVO_PERF ? spawn("perf", ["stat", "--per-thread", "-e", "task-clock,page-faults,context-switches", "-p", pids.join(","), "-o", `/tmp/remote59b/perf-${mode}-${Date.now()}.txt`]) : null;
      const run = await runs[mode]();
      if (perf) { perf.kill("SIGINT"); await new Promise((r) => perf.on("exit", r)); }
      // Read before the run's worker ends, which takes its thread's times with it.
      if (browserPid) threads[mode].push(threadDelta(before, threadTimes([browserPid, process.pid])));
      await page.evaluate(() => window.__bench.endRun());
      return run;
    };
    let workers = 0;
    page.on("workercreated", () => void (workers += 1));
    await measured("bare");
    await measured("remote");
    // Untimed: every byte through the worker's decoder, as the browser has it, in order.
    const check = await clientOnly(true);
    await page.evaluate(() => window.__bench.endRun());
    if (check.differsAt !== null) throw new Error(`the remote client's bytes differ from those sent at offset ${check.differsAt}`);
    for (const mode of Object.keys(threads) as Mode[]) threads[mode] = [];
    for (let i = 0; i < REPEATS; i++) for (const mode of ["bare", "remote", "client", "socket"] as const) results[mode].push((await measured(mode)).mbps);
    const bareMedian = median(results.bare);
    const lines = (["bare", "remote", "client", "socket"] as const).map(
      (mode) =>
        `${mode.padEnd(7)} median ${median(results[mode]).toFixed(1).padStart(5)} MB/s (${((median(results[mode]) / bareMedian) * 100).toFixed(0)} % of bare); ` +
        `runs ${results[mode].map((x) => x.toFixed(1)).join(", ")}`,
    );
    lines.push(`socket read in a worker: ${workers > 0 ? `yes, ${workers} started` : "no"}`);
    if (browserPid) lines.push(...threadTable(threads, ["bare", "remote", "client", "socket"]));
    console.log([`[bench] remote terminal, ${TOTAL_BYTES / 2 ** 20} MB as ${CHUNK_BYTES}-byte Base64 frames, ${REPEATS} runs each; goal 85 % of bare`, ...lines].join("\n"));
    if (process.env.KAVO_BENCH_PROFILE) await profileRuns(page, { bare, remote });
    await quiet.close();
    await standIn.close();
  }, 900_000);

  it("reports the tickets panel over 10,000 tickets in 10 sprints beside a plain list of the same rows", async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 800 });
    // The page's main-thread time from a run's start to its last row painted:
    // the work each side does, which a loaded machine stretches less than the
    // wall time. The run waits at each checkpoint while it is read.
    const cdp = await page.createCDPSession();
    await cdp.send("Performance.enable");
    const threadMs = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ThreadTime")!.value * 1000;
    let startedAt = 0;
    let threadToPainted = 0;
    await page.exposeFunction("ticketsCheckpoint", async (at: "start" | "painted") => {
      const now = await threadMs();
      if (at === "start") startedAt = now;
      else threadToPainted = now - startedAt;
    });
    await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
    const cases = [
      { name: "stored limit 10,000", limit: 10_000, repeats: TICKET_REPEATS },
      { name: "first page of 100", limit: null, repeats: FIRST_PAGE_REPEATS },
    ];
    const lines: string[] = [];
    for (const c of cases) {
      type Runs = { paintMs: number[]; lastMs: number[]; threadMs: number[]; scrollMs: number[]; p95: number[]; rows: number; frames: number; unmounted: boolean };
      const runs: Record<string, Runs> = {};
      for (let i = 0; i < c.repeats; i++)
        for (const mode of ["plain", "panel"] as const) {
          // A 10,000-row plain run lays out every row and scrolls 875 frames: on a
          // loaded machine one call could outlast the driver's protocol timeout,
          // so the run starts in the page and its result is fetched once done.
          type Slot = { ticketsRun?: TicketsRun | { failed: string } };
          await page.evaluate(
            (m, l) => {
              const slot = window as unknown as Slot;
              delete slot.ticketsRun;
              window.__bench.tickets(m, 10_000, l).then(
                (r) => (slot.ticketsRun = r),
                (e: unknown) => (slot.ticketsRun = { failed: String(e) }),
              );
            },
            mode,
            c.limit,
          );
          await page.waitForFunction(() => (window as unknown as Slot).ticketsRun !== undefined, { timeout: 0, polling: 1000 });
          const outcome = (await page.evaluate(() => (window as unknown as Slot).ticketsRun))!;
          if ("failed" in outcome) throw new Error(`tickets ${mode} run failed: ${outcome.failed}`);
          const run = outcome;
          const r = (runs[mode] ??= { paintMs: [], lastMs: [], threadMs: [], scrollMs: [], p95: [], rows: run.rows, frames: run.frames, unmounted: false });
          r.paintMs.push(run.paintMs);
          // A long list's rows out of sight are never mounted: its last row painted is the last one in sight.
          r.lastMs.push(run.allRowsMs ?? run.paintMs);
          r.unmounted ||= run.allRowsMs === null;
          r.threadMs.push(threadToPainted);
          r.scrollMs.push(run.scrollMs);
          r.p95.push(run.p95FrameMs);
        }
      const plain = runs.plain!;
      const versus = (mine: number[], theirs: number[]) => `${median(mine).toFixed(0).padStart(5)} ms (${(median(mine) / median(theirs)).toFixed(2)} x plain)`;
      for (const mode of ["plain", "panel"] as const) {
        const r = runs[mode]!;
        lines.push(
          `${c.name.padEnd(20)} ${mode.padEnd(6)} ${String(r.rows).padStart(5)} rows, ${c.repeats} runs: first paint ${versus(r.paintMs, plain.paintMs)}, ` +
            `last row ${r.unmounted ? "in sight " : ""}painted ${versus(r.lastMs, plain.lastMs)}, main-thread time to it ${versus(r.threadMs, plain.threadMs)}, ` +
            `scroll ${r.frames} frames ${versus(r.scrollMs, plain.scrollMs)}, p95 frame ${median(r.p95).toFixed(1)} ms` +
            (r.unmounted ? "; rows out of sight unmounted" : ""),
        );
      }
    }
    console.log(
      [`[bench] tickets panel, medians; both sides read through the same gateways, end at a painted frame and scroll over the rows alone; goal within 1.5 x plain`, ...lines].join("\n"),
    );
    await page.close();
  }, 1_800_000);

  it("reports typing into a model-server editor beside a bare controlled input", async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 800 });
    await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
    const modes = ["bare", "editor"] as const;
    const runs: Record<string, { med: number[]; p95: number[]; during: number[]; after: number[] }> = {};
    for (const mode of modes) await page.evaluate((m) => window.__bench.typing(m), mode);
    for (let i = 0; i < TYPING_REPEATS; i++)
      for (const mode of modes) {
        const run = await page.evaluate((m) => window.__bench.typing(m), mode);
        const r = (runs[mode] ??= { med: [], p95: [], during: [], after: [] });
        r.med.push(run.medianMs);
        r.p95.push(run.p95Ms);
        r.during.push(run.previewsDuring);
        r.after.push(run.previewsAfter);
      }
    const bare = runs.bare!;
    const lines = modes.map((mode) => {
      const r = runs[mode]!;
      return (
        `${mode.padEnd(7)} key to painted frame median ${median(r.med).toFixed(1).padStart(5)} ms (${(median(r.med) / median(bare.med)).toFixed(2)} x bare), ` +
        `p95 ${median(r.p95).toFixed(1).padStart(5)} ms (${(median(r.p95) / median(bare.p95)).toFixed(2)} x bare); previews during ${r.during.join("/")}, after ${r.after.join("/")}`
      );
    });
    console.log([`[bench] 200 keys 30 ms apart into the extra arguments, medians of ${TYPING_REPEATS} runs; goal within 1.5 x bare, one preview after, none during`, ...lines].join("\n"));
    await page.close();
  });

  it("reports attaching to a terminal whose 1 MiB scrollback holds 50 size changes beside one with none", async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 800 });
    await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
    const runs = (["log", "redrawn"] as const).flatMap((kind) => [0, 50].map((changes) => ({ kind, changes, ms: [] as number[] })));
    // Each run starts from a collected heap: the runs before leave a
    // terminal's worth of garbage each, which would land in a random run.
    const cdp = await page.createCDPSession();
    const attach = async (r: (typeof runs)[number]) => {
      await cdp.send("HeapProfiler.collectGarbage");
      return page.evaluate((c, k) => window.__bench.attach(c, k), r.changes, r.kind);
    };
    for (const r of runs) await attach(r);
    for (let i = 0; i < ATTACH_REPEATS; i++) for (const r of runs) r.ms.push((await attach(r)).ms);
    const lines = runs.map((r) => {
      const none = median(runs.find((o) => o.kind === r.kind && o.changes === 0)!.ms);
      return (
        `${`${r.kind}, ${r.changes} size changes`.padEnd(26)} median ${median(r.ms).toFixed(0).padStart(5)} ms (${((median(r.ms) / none) * 100).toFixed(0)} % of none); ` +
        `runs ${r.ms.map((x) => x.toFixed(0)).join(", ")}`
      );
    });
    console.log([`[bench] attach, from mount until the scrollback replayed and the session bound; ${ATTACH_REPEATS} runs each; goal within 10 % of none`, ...lines].join("\n"));
    await page.close();
  });

  it("reports a 64-cell layout grid beside 64 bare terminals", async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 800 });
    page.on("console", () => {});
    await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
    const modes = ["bare", "grid", "split"] as const;
    const bind: Record<string, number[]> = { bare: [], grid: [], split: [] };
    const replace: Record<string, number[]> = { bare: [], split: [] };
    for (const mode of modes) await page.evaluate((m) => window.__bench.grid(m), mode);
    for (let i = 0; i < GRID_REPEATS; i++)
      for (const mode of modes) {
        const run = await page.evaluate((m) => window.__bench.grid(m), mode);
        bind[mode]!.push(run.bindMs);
        if (run.replaceMs !== null) replace[mode]!.push(run.replaceMs);
      }
    const bare = median(bind.bare!);
    const bareReplace = median(replace.bare!);
    const lines = [
      ...modes.map((m) => `${`bind ${m}`.padEnd(14)} median ${median(bind[m]!).toFixed(0).padStart(5)} ms (${(median(bind[m]!) / bare).toFixed(2)} x bare)`),
      `${"replace bare".padEnd(14)} median ${bareReplace.toFixed(0).padStart(5)} ms (64 fits)`,
      `${"replace split".padEnd(14)} median ${median(replace.split!).toFixed(0).padStart(5)} ms (${(median(replace.split!) / bareReplace).toFixed(2)} x bare; one tree replacement, 64 refits)`,
    ];
    console.log([`[bench] 64-cell layout, until every terminal is bound and shows its first line; ${GRID_REPEATS} runs each; goal within 1.5 x bare`, ...lines].join("\n"));
    await page.close();
  });

  it("reports GitGraphView with 200 and 2,000 commits beside rows built straight in the DOM", async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 800 });
    page.on("console", () => {});
    await page.goto(`${server.origin}/index.html`, { waitUntil: "load" });
    const lines: string[] = [];
    const lanes: Record<number, { ms: number; lanes: number }> = {};
    for (const n of GRAPH_SIZES) {
      const runs: Record<"view" | "bare", number[]> = { view: [], bare: [] };
      for (const mode of ["view", "bare"] as const) await page.evaluate((m, c) => window.__bench.gitGraph(m, c), mode, n);
      for (let i = 0; i < GRAPH_REPEATS; i++)
        for (const mode of ["view", "bare"] as const) runs[mode].push((await page.evaluate((m, c) => window.__bench.gitGraph(m, c), mode, n)).ms);
      lanes[n] = await page.evaluate((c) => window.__bench.lanes(c, 50), n);
      const view = median(runs.view);
      const bare = median(runs.bare);
      lines.push(
        `${String(n).padStart(5)} commits: view median ${view.toFixed(1).padStart(6)} ms, DOM ${bare.toFixed(1).padStart(6)} ms ` +
          `(${(view / bare).toFixed(2)} x); lanes ${lanes[n]!.ms.toFixed(2)} ms (${((lanes[n]!.ms / view) * 100).toFixed(1)} % of the view), widest row ${lanes[n]!.lanes} lanes`,
      );
    }
    const [small, large] = GRAPH_SIZES;
    lines.push(`lane assignment ${large} / ${small}: ${(lanes[large]!.ms / lanes[small]!.ms).toFixed(1)} x (goal within 12 x)`);
    console.log([`[bench] git graph, to the first frame after the last row; ${GRAPH_REPEATS} runs each; goal within 1.5 x the DOM`, ...lines].join("\n"));
    await page.close();
  });
});
