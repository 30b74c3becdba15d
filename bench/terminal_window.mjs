// Drives the real window for terminal_window_bench.cpp: kavo under Xvfb
// with automation on, through WebKitWebDriver, past the first run by a
// profile document. A project's first cell opens a shell; the page's
// terminal probe hands over each emulator, each handle, and each chunk once
// xterm parsed it. Timed inside the page (performance.now):
//   - `cat` of the given file (numbered lines) through the visible cell,
//     from the command to the parse of the mark printed after it, while the
//     memory of kavo and its web process is sampled every 200 ms (beside the
//     idle window's, and 8 s after): their PSS, and their own part of it
//     (anonymous and IPC memory, not the shared libraries' pages, whose
//     share moves with the other processes of the machine); the page's
//     delivery function is timed meanwhile (batches, their text, the time
//     spent converting and handing over);
//   - the same `cat` through a terminal opened on a bare channel that only
//     counts the bytes: what the native side and the channel's format carry
//     with no emulator behind them, the format's cap, and the memory it
//     takes (sampled as above, beside the window before it);
//   - the same bytes, as the terminal shows them, written straight into a
//     bare xterm.js of the cell's size and font in the same page, laid over
//     the cell, with no native side: each 64 KiB chunk through `write`,
//     1 MiB at most in flight; and the memory a bare xterm takes for as
//     many bytes, from a ring of such chunks, beside the page's before it.
//     The bare xterm has none of the cell's patches but the one to xterm's
//     line class, which is the whole page's;
//   - a key typed into a second cell's emulator (as a user types) until
//     xterm parsed its echo, `keys` times, idle, then while the first cell
//     runs `yes`, with the page's frame intervals meanwhile, and beside
//     `yes` when the key's write was answered and when the echo's batch
//     reached the page;
//   - the bare IPC ping (`health` through the page's bridge), `keys` times.
//   node terminal_window.mjs <kavo> <keys> <file to cat>
// Prints one JSON line of figures; logs to stderr; exits 77 when no X
// server can be started, 1 on failure.
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import {
  cellPath,
  cellRows,
  createProject,
  openPage,
  processesOf,
  runInWindow,
  shellEnv,
  skipFirstRun,
  sleep,
  startKavo,
  until,
  within,
} from "../desktop/e2e/webdriver.mjs";

const [kavo, keysText, catFile] = process.argv.slice(2);
const keys = Number(keysText);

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
      if (!d) return deliver(entries, lengths);
      const t0 = performance.now();
      const answer = deliver(entries, lengths);
      d.ms += performance.now() - t0;
      d.batches += 1;
      d.text += entries.length;
      d.entries += lengths.split(",").length;
      return answer;
    };
    return null;`);
  await sleep(2000);
  // The cat through the cell; the page says when the mark after it parsed.
  const memory = sampleMemory(app.pid, home, new Set([driver.pid, process.pid]));
  const cat = await runAsync(
    `const [file, done] = arguments;
     const bench = window.__kf;
     const h = bench.handles[0];
     let seen = 0;
     let t0 = 0;
     bench.deliver = { ms: 0, batches: 0, text: 0, entries: 0 };
     bench.onChunk = (id, bytes) => {
       if (id !== h.sessionId) return;
       seen += bytes.length;
       // BEL ends the mark, and shows nowhere else in the output.
       if (bytes.includes(7)) {
         bench.onChunk = null;
         const delivery = bench.deliver;
         bench.deliver = null;
         done({ ms: performance.now() - t0, seen, delivery });
       }
     };
     t0 = performance.now();
     h.write(new TextEncoder().encode("cat '" + file + "'; printf '\\\\033]0;E\\\\007'\\r")).catch((e) => done({ error: String(e) }));`,
    catFile,
  );
  await memory.stop();
  if (cat.error) throw new Error(cat.error);
  // What the web process lets go of once the flood is over.
  await sleep(8000);
  const settled = memory.settled();

  // The same cat to a channel that only counts: the format's cap, and the
  // memory it takes, beside the window's before it.
  const capMemory = sampleMemory(app.pid, home, new Set([driver.pid, process.pid]));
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
    const sampler = sampleMemory(app.pid, home, new Set([driver.pid, process.pid]));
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

  // The same bytes straight into a bare emulator of the same size.
  const bare = await runAsync(
    `const [size, done] = arguments;
     (async () => {
       const bench = window.__kf;
       const { term, box } = bench.bareTerm();
       // The file's lines as the terminal shows them, made before timing.
       const chunks = [];
       const enc = new TextEncoder();
       let text = "";
       let made = 0;
       for (let n = 0; made < size; n++) {
         const line = String(n).padStart(9, "0") + " " + (Math.imul(n, 2654435761) >>> 0).toString(16).padStart(8, "0");
         text += line + "\\r\\n";
         made += line.length + 1;
         if (text.length >= 65536) {
           chunks.push(enc.encode(text));
           text = "";
           // The page answers its heartbeats meanwhile.
           if (chunks.length % 64 === 0) await new Promise((r) => setTimeout(r, 0));
         }
       }
       if (text) chunks.push(enc.encode(text));
       let bytes = 0;
       const t0 = performance.now();
       let inFlight = [];
       let pending = 0;
       for (const c of chunks) {
         bytes += c.length;
         pending += c.length;
         inFlight.push(new Promise((r) => term.write(c, r)));
         if (pending >= 1 << 20) { await Promise.all(inFlight); inFlight = []; pending = 0; }
       }
       await Promise.all(inFlight);
       const ms = performance.now() - t0;
       term.dispose();
       box.remove();
       done({ ms, bytes });
     })().catch((e) => done({ error: String(e) }));`,
    statSync(catFile).size,
  );
  if (bare.error) throw new Error(bare.error);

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
      catMs: cat.ms,
      catBytes: cat.seen,
      delivery: cat.delivery,
      capMs: cap.ms,
      capBytes: cap.seen,
      bareMs: bare.ms,
      bareBytes: bare.bytes,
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
    }),
  );
  await wd.call("DELETE", `/session/${page.id}/window`).catch(() => undefined);
  await within(60_000, app.exited, "kavo to exit").catch(() => undefined);
  return 0;
});
