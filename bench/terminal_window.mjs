// Drives the real window for terminal_window_bench.cpp: kavo under Xvfb
// with automation on, through WebKitWebDriver, past the first run by a
// profile document. A project's first cell opens a shell; the page's
// terminal probe hands over each emulator, each handle, and each chunk once
// xterm parsed it. Beside it on the same display, a plain WebKitGTK window
// (its own driver) shows terminal_plain.html: xterm.js as its package
// ships it, the one the client bundles, with none of the cell's patches and
// its default options but the cell's rows, columns and font. Timed inside
// each page (performance.now), `runs` times each, alternating, the cell
// first (either one's pace moves with what ran just before it):
//   - `cat` of the given file (numbered lines) through the visible cell,
//     from the command to the parse of the mark printed after it, keeping
//     the length of each chunk xterm was handed and the bytes around the
//     file's lines; during the first, the memory of kavo and its web process
//     is sampled every 200 ms (beside the idle window's, and 8 s after):
//     their PSS, and their own part of it (anonymous and IPC memory, not the
//     shared libraries' pages, whose share moves with the other processes of
//     the machine); the page's delivery function is timed meanwhile
//     (batches, their text, the time spent converting and handing over);
//   - the same bytes in the same chunks written into the plain xterm.js,
//     made before timing, each through `write` once less than 1 MiB is
//     waiting to be parsed (a peer's own flow control, with no native side),
//     from the first write to the parse of the last chunk;
//   - in both, where each run's time went (PROFILE below);
//   - the same `cat` through a terminal opened on a bare channel that only
//     counts the bytes: what the native side and the channel's format carry
//     with no emulator behind them, the format's cap, and the memory it
//     takes (sampled as above, beside the window before it);
//   - the memory a bare xterm.js of the cell's size in the window's page
//     takes for as many bytes, from a ring of 64 KiB chunks of those lines,
//     1 MiB at most in flight, beside the page's before it;
//   - a key typed into a second cell's emulator (as a user types) until
//     xterm parsed its echo, `keys` times, idle, then while the first cell
//     runs `yes`, with the page's frame intervals meanwhile, and beside
//     `yes` when the key's write was answered and when the echo's batch
//     reached the page;
//   - the bare IPC ping (`health` through the page's bridge), `keys` times;
//   - the machine's load averages at the start and at the end.
//   node terminal_window.mjs <kavo> <plain window> <keys> <runs> <file to cat>
// Prints one JSON line of figures; logs to stderr; exits 77 when no X
// server can be started, 1 on failure.
import { readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import {
  cellPath,
  cellRows,
  createProject,
  kavoEnv,
  openPage,
  processesOf,
  runInWindow,
  shellEnv,
  Page,
  skipFirstRun,
  sleep,
  startAutomated,
  startKavo,
  until,
  within,
} from "../desktop/e2e/webdriver.mjs";

const [kavo, plainWindow, keysText, runsText, catFile] = process.argv.slice(2);
const keys = Number(keysText);
const runs = Number(runsText);

// Where a run's time goes in a page while window.__profile.on: in
// timers' tasks (xterm parses in them), in frames (it draws in them), and
// in the window's delivery function (timed where it is wrapped); the rest
// is the page waiting, or collecting garbage.
const PROFILE = `window.__profile = { on: false, tasks: 0, frames: 0, delivery: 0 };
  const timed = (key, f) => function (...args) {
    const profile = window.__profile;
    if (!profile.on) return f.apply(this, args);
    const t0 = performance.now();
    try {
      return f.apply(this, args);
    } finally {
      profile[key] += performance.now() - t0;
    }
  };
  const setTimeout = window.setTimeout;
  window.setTimeout = (f, ...rest) => setTimeout(typeof f === "function" ? timed("tasks", f) : f, ...rest);
  const requestAnimationFrame = window.requestAnimationFrame;
  window.requestAnimationFrame = (f) => requestAnimationFrame.call(window, timed("frames", f));
  return null;`;
const PROFILE_START = "Object.assign(window.__profile, { on: true, tasks: 0, frames: 0, delivery: 0 });";
const PROFILE_END = "(window.__profile.on = false, { ...window.__profile })";

// The 1, 5 and 15 minute load averages, as `uptime` shows them.
const load = () => readFileSync("/proc/loadavg", "latin1").split(" ").slice(0, 3).map(Number);

// The file's line `n` as the terminal gets it (the line discipline makes
// "\n" "\r\n"): 20 bytes.
const LINE = 20;
const lineText = (n) => `${String(n).padStart(9, "0")} ${(Math.imul(n, 2654435761) >>> 0).toString(16).padStart(8, "0")}\r\n`;

function indexOf(bytes, text, last = false) {
  const needle = Buffer.from(text, "latin1");
  const hay = Buffer.from(bytes);
  return last ? hay.lastIndexOf(needle) : hay.indexOf(needle);
}

// What came around the file's lines in a cell's run (the command's echo
// before, the mark and prompt after), from the bytes the run kept of its
// start and end; an error when the run's bytes are not those around the
// file's lines.
function aroundLines(run, lines) {
  const first = indexOf(run.head, lineText(0));
  const lastText = lineText(lines - 1);
  const last = indexOf(run.tail, lastText, true);
  if (first < 0 || last < 0) throw new Error("the cell's output does not hold the file's first and last lines");
  const before = run.head.slice(0, first);
  const after = run.tail.slice(last + lastText.length);
  if (before.length + lines * LINE + after.length !== run.seen)
    throw new Error(`the cell parsed ${run.seen} bytes, not the file's lines and ${before.length + after.length} around them`);
  return { before, after };
}

// A process's PSS and the part of it that is its own (anonymous memory and
// the shared memory of its IPC), in MiB; none once it is gone. The rest is
// the pages of shared libraries (WebKit's, ICU's): their share moves as
// other processes of the machine map and unmap them, which is no growth of
// ours.
function memoryOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "latin1");
    const kib = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
    return { pss: kib("Pss") / 1024, own: (kib("Pss_Anon") + kib("Pss_Shmem")) / 1024 };
  } catch {
    return null;
  }
}

// kavo and its web process, sampled every 200 ms until `stop`: per process
// and summed, the PSS and the own memory at the start (idle) and at their
// peaks, and `settle` of them some seconds after.
function sampleMemory(kavoPid, home, spare) {
  const take = () => {
    const parts = { kavo: memoryOf(kavoPid) ?? { pss: 0, own: 0 } };
    for (const line of processesOf(home, spare)) {
      const [pid, ...cmd] = line.split(" ");
      if (!cmd.join(" ").includes("WebKitWebProcess")) continue;
      const m = memoryOf(Number(pid));
      if (m) parts.web = { pss: (parts.web?.pss ?? 0) + m.pss, own: (parts.web?.own ?? 0) + m.own };
    }
    parts.web ??= { pss: 0, own: 0 };
    parts.sum = { pss: parts.kavo.pss + parts.web.pss, own: parts.kavo.own + parts.web.own };
    return parts;
  };
  const idle = take();
  const peak = structuredClone(idle);
  let sampling = true;
  const loop = (async () => {
    while (sampling) {
      const now = take();
      for (const part of Object.keys(peak))
        for (const kind of ["pss", "own"]) peak[part][kind] = Math.max(peak[part][kind], now[part][kind]);
      await sleep(200);
    }
  })();
  return {
    idle,
    peak,
    async stop() {
      sampling = false;
      await loop;
    },
    settled: take,
  };
}

const loadAtStart = load();
await runInWindow({ prefix: "term-bench", log: console.error }, async ({ processes, display, home }) => {
  const env = shellEnv(display, home);
  skipFirstRun(env);

  const { app, driver, wd } = await startKavo(processes, kavo, env);
  const page = await openPage(wd, kavo);
  const run = (script, ...args) => page.run(script, ...args);
  const runAsync = (script, ...args) => page.runLong(script, args);

  // Before any terminal opens; the delivery function is wrapped once the
  // bridge has installed it.
  await run(`window.__kf = { terms: [], handles: [], onChunk: null, deliver: null };
    window.__KAVO_TERMINAL_PROBE__ = {
      opened: (t) => window.__kf.terms.push(t),
      bound: (h) => window.__kf.handles.push(h),
      written: (id, bytes) => window.__kf.onChunk?.(id, bytes),
    };
    return null;`);
  await createProject(page, "Flood", join(home, "flood"));
  await page.rowShown(cellRows(1), "the shell's prompt", (r) => r !== "");
  await until("the shell's handle", () => run("return window.__kf.handles.length > 0"));
  await run(PROFILE);
  await run(`const bench = window.__kf;
    // A bare emulator of the cell's size and font, laid over the cell.
    bench.bareTerm = () => {
      const model = bench.terms[0];
      const cell = model.element.getBoundingClientRect();
      const box = document.createElement("div");
      Object.assign(box.style, { position: "fixed", left: cell.left + "px", top: cell.top + "px", width: cell.width + "px", height: cell.height + "px", zIndex: 1000 });
      document.body.appendChild(box);
      const term = new model.constructor({ ...model.options, rows: model.rows, cols: model.cols });
      term.open(box);
      return { term, box };
    };
    const deliver = window.__KAVO_DELIVER__;
    window.__KAVO_DELIVER__ = (entries, lengths) => {
      if (entries.length < 256) bench.small?.();
      const d = bench.deliver;
      const profile = window.__profile;
      if (!d && !profile.on) return deliver(entries, lengths);
      const t0 = performance.now();
      const answer = deliver(entries, lengths);
      const ms = performance.now() - t0;
      if (profile.on) profile.delivery += ms;
      if (!d) return answer;
      d.ms += ms;
      d.batches += 1;
      d.text += entries.length;
      d.entries += lengths.split(",").length;
      return answer;
    };
    return null;`);
  // The plain window, and its terminal of the cell's rows, columns and font.
  // Its own HOME: its web process is none of the window's memory.
  const plainEnv = kavoEnv(display, processes.folder("kavo-term-bench-plain-"));
  const plainApp = await startAutomated(processes, plainWindow, plainEnv, "plain window");
  const plain = new Page(plainApp.wd, (await plainApp.wd.openSession(plainWindow)).sessionId);
  const plainPage = pathToFileURL(join(dirname(fileURLToPath(import.meta.url)), "terminal_plain.html")).href;
  await plain.wd.call("POST", `/session/${plain.id}/url`, { url: plainPage });
  await until("xterm.js in the plain window", () => plain.run("return typeof Terminal === 'function'"));
  await plain.run(PROFILE);
  const shape = await run(`const t = window.__kf.terms[0];
    return { rows: t.rows, cols: t.cols, fontFamily: t.options.fontFamily, fontSize: t.options.fontSize };`);
  await plain.run(
    `window.__plain = new Terminal(arguments[0]);
     window.__plain.open(document.getElementById("terminal"));
     return null;`,
    shape,
  );
  const spare = new Set([driver.pid, process.pid]);
  const lines = statSync(catFile).size / (LINE - 1);
  if (!Number.isInteger(lines)) throw new Error("the file to cat is not whole numbered lines");

  // The cat through the cell; the page says when the mark after it parsed.
  const cellRun = (first) =>
    runAsync(
      `const [file, first, done] = arguments;
       const bench = window.__kf;
       const h = bench.handles[0];
       let seen = 0;
       let t0 = 0;
       // Each chunk's length; the first bytes and the last, whole chunks.
       const lengths = [];
       const head = [];
       let headBytes = 0;
       const tail = [];
       let tailBytes = 0;
       const keep = 4096;
       if (first) bench.deliver = { ms: 0, batches: 0, text: 0, entries: 0 };
       bench.onChunk = (id, bytes) => {
         if (id !== h.sessionId) return;
         seen += bytes.length;
         lengths.push(bytes.length);
         if (headBytes < keep) { head.push(bytes.slice(0, keep)); headBytes += bytes.length; }
         tail.push(bytes);
         tailBytes += bytes.length;
         while (tailBytes - tail[0].length >= keep) tailBytes -= tail.shift().length;
         // BEL ends the mark, and shows nowhere else in the output.
         if (bytes.includes(7)) {
           const ms = performance.now() - t0;
           const profile = ${PROFILE_END};
           bench.onChunk = null;
           const delivery = bench.deliver;
           bench.deliver = null;
           const join = (parts) => {
             const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
             parts.reduce((at, p) => (all.set(p, at), at + p.length), 0);
             return all;
           };
           done({ ms, seen, delivery, profile, lengths, head: Array.from(join(head).subarray(0, keep)), tail: Array.from(join(tail).subarray(-keep)) });
         }
       };
       ${PROFILE_START}
       t0 = performance.now();
       h.write(new TextEncoder().encode("cat '" + file + "'; printf '\\\\033]0;E\\\\007'\\r")).catch((e) => done({ error: String(e) }));`,
      catFile,
      first,
    ).then((r) => {
      if (r.error) throw new Error(r.error);
      return r;
    });

  // The same bytes, in the same chunks, into the plain terminal.
  const plainRun = (cell) => {
    const { before, after } = aroundLines(cell, lines);
    return plain
      .runLong(
        `const [lengths, before, after, lines, done] = arguments;
         (async () => {
           const head = Uint8Array.from(before);
           const tail = Uint8Array.from(after);
           const hex = (d) => (d < 10 ? 48 + d : 87 + d);
           const put = (into, at, n) => {
             for (let i = 8, v = n; i >= 0; i--, v = Math.floor(v / 10)) into[at + i] = 48 + (v % 10);
             into[at + 9] = 32;
             for (let i = 17, c = Math.imul(n, 2654435761) >>> 0; i >= 10; i--, c >>>= 4) into[at + i] = hex(c & 15);
             into[at + 18] = 13;
             into[at + 19] = 10;
           };
           const line = new Uint8Array(${LINE});
           const middle = lines * ${LINE};
           const chunks = [];
           let pos = 0;
           for (const length of lengths) {
             const c = new Uint8Array(length);
             for (let i = 0; i < length; ) {
               if (pos < head.length) {
                 const k = Math.min(length - i, head.length - pos);
                 c.set(head.subarray(pos, pos + k), i);
                 i += k;
                 pos += k;
               } else if (pos - head.length < middle) {
                 const m = pos - head.length;
                 const n = Math.floor(m / ${LINE});
                 const off = m % ${LINE};
                 if (off === 0 && length - i >= ${LINE}) {
                   put(c, i, n);
                   i += ${LINE};
                   pos += ${LINE};
                 } else {
                   put(line, 0, n);
                   const k = Math.min(length - i, ${LINE} - off);
                   c.set(line.subarray(off, off + k), i);
                   i += k;
                   pos += k;
                 }
               } else {
                 const m = pos - head.length - middle;
                 const k = Math.min(length - i, tail.length - m);
                 c.set(tail.subarray(m, m + k), i);
                 i += k;
                 pos += k;
               }
             }
             chunks.push(c);
             if (chunks.length % 64 === 0) await new Promise((r) => setTimeout(r, 0));
           }
           await new Promise((r) => setTimeout(r, 1000));
           const term = window.__plain;
           let next = 0;
           let waiting = 0;
           let parsed = 0;
           let seen = 0;
           let marked = false;
           ${PROFILE_START}
           const t0 = performance.now();
           await new Promise((resolve) => {
             const feed = () => {
               while (next < chunks.length && waiting < 1 << 20) {
                 const c = chunks[next];
                 chunks[next++] = null;
                 waiting += c.length;
                 term.write(c, () => {
                   waiting -= c.length;
                   seen += c.length;
                   // As the cell's probe looks for its mark.
                   marked ||= c.includes(7);
                   if (++parsed === lengths.length) resolve();
                   else feed();
                 });
               }
             };
             feed();
           });
           const ms = performance.now() - t0;
           done({ ms, seen, marked, profile: ${PROFILE_END} });
         })().catch((e) => done({ error: String(e) }));`,
        [cell.lengths, before, after, lines],
      )
      .then((r) => {
        if (r.error) throw new Error(r.error);
        if (!r.marked) throw new Error("the plain terminal never parsed the mark");
        return r;
      });
  };

  await sleep(2000);
  const memory = sampleMemory(app.pid, home, spare);
  const cat = await cellRun(true);
  await memory.stop();
  // What the web process lets go of once the flood is over.
  await sleep(8000);
  const settled = memory.settled();
  const timed = [];
  for (let i = 0; i < runs; i++) {
    const cell = i === 0 ? cat : await cellRun(false);
    await sleep(2000);
    const bare = await plainRun(cell);
    timed.push({
      cell: { ms: cell.ms, bytes: cell.seen, chunks: cell.lengths.length, profile: cell.profile },
      plain: { ms: bare.ms, bytes: bare.seen, profile: bare.profile },
    });
    console.error(`run ${i + 1}: cell ${cell.ms.toFixed(0)} ms, plain ${bare.ms.toFixed(0)} ms for ${cell.seen} bytes in ${cell.lengths.length} chunks`);
    await sleep(2000);
  }
  await plain.wd.call("DELETE", `/session/${plain.id}/window`).catch(() => undefined);

  // The same cat to a channel that only counts: the format's cap, and the
  // memory it takes, beside the window's before it.
  const capMemory = sampleMemory(app.pid, home, spare);
  const cap = await runAsync(
    `const [file, rows, cols, done] = arguments;
     const bridge = window.__KAVO_SHELL_BRIDGE__;
     const channel = bridge.channel();
     channel.bytes = true;
     let seen = 0;
     let t0 = 0;
     let sessionId = null;
     channel.onmessage = (bytes) => {
       seen += bytes.length;
       if (t0 > 0 && bytes.includes(7)) {
         const ms = performance.now() - t0;
         t0 = 0;
         bridge.invoke("close_terminal", { sessionId }).finally(() => done({ ms, seen }));
       }
     };
     (async () => {
       const opened = await bridge.invoke("open_terminal", { request: { cwd: "/", rows, cols }, onOutput: channel });
       sessionId = opened.sessionId;
       await new Promise((r) => setTimeout(r, 1000));
       seen = 0;
       t0 = performance.now();
       const command = "cat '" + file + "'; printf '\\\\033]0;E\\\\007'\\r";
       await bridge.invoke("write_terminal", { request: { sessionId, data: Array.from(new TextEncoder().encode(command)) } });
     })().catch((e) => done({ error: String(e && (e.message || JSON.stringify(e))) }));`,
    catFile,
    ...(await run("const t = window.__kf.terms[0]; return [t.rows, t.cols];")),
  );
  await capMemory.stop();
  if (cap.error) throw new Error(cap.error);

  // What a bare emulator of the same size takes in memory for as many bytes
  // (beside the page's before it): a ring of 64 KiB chunks of those lines,
  // made first, written over and over, 1 MiB at most in flight. The timed
  // run below makes all its bytes first, whose 256 MiB would count too.
  await sleep(8000);
  const bareMemory = await (async () => {
    await run(
      `const bench = window.__kf;
       const { term, box } = bench.bareTerm();
       const ring = [];
       const enc = new TextEncoder();
       for (let n = 0; ring.length < 16; ) {
         let text = "";
         while (text.length < 65536) {
           text += String(n).padStart(9, "0") + " " + (Math.imul(n, 2654435761) >>> 0).toString(16).padStart(8, "0") + "\\r\\n";
           n++;
         }
         ring.push(enc.encode(text));
       }
       bench.ring = { term, box, ring };
       return null;`,
    );
    await sleep(2000);
    const sampler = sampleMemory(app.pid, home, spare);
    const wrote = await runAsync(
      `const [size, done] = arguments;
       (async () => {
         const { term, box, ring } = window.__kf.ring;
         window.__kf.ring = null;
         let bytes = 0;
         let inFlight = [];
         let pending = 0;
         for (let i = 0; bytes < size; i++) {
           const c = ring[i % ring.length];
           bytes += c.length;
           pending += c.length;
           inFlight.push(new Promise((r) => term.write(c, r)));
           if (pending >= 1 << 20) { await Promise.all(inFlight); inFlight = []; pending = 0; }
         }
         await Promise.all(inFlight);
         term.dispose();
         box.remove();
         done({ bytes });
       })().catch((e) => done({ error: String(e) }));`,
      statSync(catFile).size,
    );
    await sampler.stop();
    if (wrote.error) throw new Error(wrote.error);
    return sampler;
  })();

  // Key echo in a second cell, idle, then beside `yes` in the first; the
  // IPC ping.
  await page.click(`${cellPath(1)}//button[starts-with(@aria-label,'split ') and contains(@aria-label,' columns')]`);
  await until("the second cell's shell", () => run("return window.__kf.handles.length >= 2"));
  await sleep(2000);
  const echo = (flood) =>
    runAsync(
      `const [keys, flood, cell, done] = arguments;
       const bench = window.__kf;
       const first = bench.handles[0];
       const box = document.evaluate(cell, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
       const term = bench.terms.filter((t) => box.contains(t.element)).at(-1);
       // The second cell's output, whichever handle its view holds now.
       const next = (test) => new Promise((resolve) => {
         bench.onChunk = (id, bytes) => {
           if (id !== first.sessionId && test(bytes)) { bench.onChunk = null; resolve(); }
         };
       });
       // When the key's write was answered, and when the page was handed a
       // small batch (the echo's) after it.
       let replied = 0;
       let arrived = 0;
       const patched = bench.handles.filter((h) => h !== first).map((h) => {
         const write = h.write;
         h.write = (bytes) => { const p = write(bytes); p.then(() => { replied ||= performance.now(); }, () => {}); return p; };
         return [h, write];
       });
       bench.small = () => { arrived ||= performance.now(); };
       (async () => {
         const enc = new TextEncoder();
         if (flood) await first.write(enc.encode("yes\\r"));
         await new Promise((r) => setTimeout(r, 1000));
         // The page's frames meanwhile: what an echo waits for at least.
         const frames = [];
         let last = performance.now();
         let framing = true;
         const frame = (t) => { frames.push(t - last); last = t; if (framing) requestAnimationFrame(frame); };
         requestAnimationFrame(frame);
         const ms = [];
         const reply = [];
         const arrival = [];
         for (let i = 0; i < keys; i++) {
           const key = 97 + (i % 26);
           const echoed = next((bytes) => bytes.includes(key));
           replied = 0;
           arrived = 0;
           const t0 = performance.now();
           // Typed as a user types: through the emulator's input.
           term.input(String.fromCharCode(key), true);
           await echoed;
           const t = performance.now();
           ms.push(t - t0);
           reply.push((replied || t) - t0);
           arrival.push((arrived || t) - t0);
         }
         framing = false;
         const cleared = next(() => true);
         term.input("\\x15", true);
         await cleared;
         for (const [h, write] of patched) h.write = write;
         bench.small = null;
         if (flood) await first.write(new Uint8Array([3]));
         done({ ms, reply, arrival, frames });
       })().catch((e) => done({ error: String(e) }));`,
      keys,
      flood,
      cellPath(2),
    );
  const idleEcho = await echo(false);
  const floodEcho = await echo(true);
  if (idleEcho.error || floodEcho.error) throw new Error(idleEcho.error ?? floodEcho.error);
  const ping = await runAsync(
    `const [keys, done] = arguments;
     (async () => {
       const ms = [];
       for (let i = 0; i < keys; i++) {
         const t0 = performance.now();
         await window.__KAVO_SHELL_BRIDGE__.invoke("health", { request: { note: "ping" } });
         ms.push(performance.now() - t0);
       }
       done({ ms });
     })().catch((e) => done({ error: String(e) }));`,
    keys,
  );
  if (ping.error) throw new Error(ping.error);

  console.log(
    JSON.stringify({
      runs: timed,
      catMs: cat.ms,
      delivery: cat.delivery,
      capMs: cap.ms,
      capBytes: cap.seen,
      memory: {
        idle: memory.idle,
        peak: memory.peak,
        settled,
        cap: { idle: capMemory.idle, peak: capMemory.peak },
        bare: { idle: bareMemory.idle, peak: bareMemory.peak },
      },
      echoIdle: idleEcho.ms,
      echoFlood: floodEcho.ms,
      echoFloodReply: floodEcho.reply,
      echoFloodArrival: floodEcho.arrival,
      framesIdle: idleEcho.frames,
      framesFlood: floodEcho.frames,
      ping: ping.ms,
      load: { start: loadAtStart, end: load() },
    }),
  );
  await wd.call("DELETE", `/session/${page.id}/window`).catch(() => undefined);
  await within(60_000, app.exited, "kavo to exit").catch(() => undefined);
  return 0;
});
