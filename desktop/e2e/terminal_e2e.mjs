// Terminal cells under load and at every size, in the real window: kavo
// under Xvfb with automation on, driven through WebKitWebDriver, on an
// empty data folder with fake agent CLIs on PATH (`claude` runs a plain
// shell here). Through the page: the first run is passed and a project is
// created; its cell `cat`s a 256 MB file of numbered, checksummed lines.
// The page's terminal probe hashes what it handed to xterm between two
// marks printed around the `cat`: that hash must be the file's (as the
// terminal shows it), the cell's last rows show the last line, and kavo and
// its web processes stay within bounded memory (PSS sampled and reported).
// Then the cell is split into three rows: in each, the size the shell sees
// is the rows the cell shows, all of them below the cell's toolbar. `yes`
// floods the first cell while the second one's shell answers; Ctrl-C
// typed into the first brings its prompt back; a password typed at a
// prompt that does not echo it reaches the shell and is nowhere in
// kavo.log, which logs the writes. An agent launched
// from the agents panel shows whole inside the window, and then shown in
// the third cell has that cell's size. Last, the second cell prints a
// wrapped line and a redraw that counts on its wrap, is split in two
// columns (its terminal resized live), and after a switch to another
// layout and back shows the rows it showed before the switch. Then, over
// six drags of the separators with output between, each switch back shows
// the end of the output and the prompt; scrolled up, it is shown again on
// the same rows, though its shell wrote on meanwhile; and with the window
// made smaller meanwhile, on the same first row, which is also the first
// one the page shows of it.
//   node terminal_e2e.mjs <kavo> <screenshot folder> [flood megabytes, 256 by default]
// Exits 0 on success, 77 when no X server can be started, 1 on failure.
import { chmodSync, closeSync, existsSync, openSync, readFileSync, writeSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  BOUND,
  cellInput,
  cellPath,
  cellRows,
  createAgent,
  createProject,
  openFloatingPanel,
  openPage,
  passFirstRun,
  runInWindow,
  samplePss,
  shellEnv,
  shownRows,
  sleep,
  startKavo,
  until,
  withFakeAgentClis,
} from "./webdriver.mjs";

const [kavo, shots] = process.argv.slice(2, 4).map((arg) => resolve(arg));
const floodMegabytes = Number(process.argv[4] ?? 256);

// Set-title sequences, which xterm shows nothing of, around the flood.
const START_MARK = "\x1b]0;KS\x07";
const END_MARK = "\x1b]0;KE\x07";

// FNV-1a over bytes, 32 bits; the page's probe computes the same.
const FNV_OFFSET = 0x811c9dc5;
const fnv = (h, b) => Math.imul(h ^ b, 16777619) >>> 0;

// Numbered lines, each with a checksum of its number, to `bytes` or just
// past; answers the last line and the hash of the file as a terminal
// shows it (each line feed after a carriage return), the end mark included.
function writeFlood(path, bytes) {
  const fd = openSync(path, "w");
  let hash = FNV_OFFSET;
  let shown = 0;
  let size = 0;
  let last = "";
  for (let n = 0; size < bytes; ) {
    let block = "";
    for (let i = 0; i < 50_000 && size + block.length < bytes; i++, n++) {
      last = `${String(n).padStart(9, "0")} ${(Math.imul(n, 2654435761) >>> 0).toString(16).padStart(8, "0")}`;
      block += `${last}\n`;
    }
    const buffer = Buffer.from(block, "latin1");
    for (const b of buffer) {
      if (b === 10) hash = fnv(hash, 13);
      hash = fnv(hash, b);
    }
    shown += buffer.length + (block.match(/\n/g)?.length ?? 0);
    writeSync(fd, buffer);
    size += buffer.length;
  }
  closeSync(fd);
  for (const b of Buffer.from(END_MARK, "latin1")) hash = fnv(hash, b);
  return { last, hash, shown: shown + END_MARK.length, size };
}

// Hangs on the page before any terminal opens: per session, the bytes
// xterm parsed between the marks, hashed as they come.
const PROBE = `
  const START = ${JSON.stringify([...Buffer.from(START_MARK, "latin1")])};
  const END = ${JSON.stringify([...Buffer.from(END_MARK, "latin1")])};
  const L = END.length;
  const kt = (window.__kt = { sessions: {} });
  window.__KAVO_TERMINAL_PROBE__ = {
    written: (id, bytes) => {
      let s = kt.sessions[id];
      if (!s) s = kt.sessions[id] = { phase: 0, match: 0, hash: ${FNV_OFFSET}, count: 0, ring: new Uint8Array(L) };
      if (s.phase === 2) return;
      let i = 0;
      if (s.phase === 0) {
        for (; i < bytes.length && s.phase === 0; i++) {
          const b = bytes[i];
          s.match = b === START[s.match] ? s.match + 1 : b === START[0] ? 1 : 0;
          if (s.match === START.length) s.phase = 1;
        }
        if (s.phase === 0) return;
      }
      let h = s.hash;
      let count = s.count;
      const ring = s.ring;
      for (; i < bytes.length; i++) {
        const b = bytes[i];
        h = Math.imul(h ^ b, 16777619) >>> 0;
        ring[count % L] = b;
        count++;
        if (b === 7 && count >= L) {
          let end = true;
          for (let k = 0; k < L && end; k++) end = ring[(count - L + k) % L] === END[k];
          if (end) {
            s.phase = 2;
            break;
          }
        }
      }
      s.hash = h;
      s.count = count;
    },
  };
  return null;`;

async function typeInto(page, n, text) {
  await page.type(cellInput(n), text, `cell ${n}'s input`);
}

// A row of cell `n` that `test` accepts, once one shows.
function rowShown(page, n, what, test, ms = BOUND.shown) {
  return page.rowShown(cellRows(n), `${what} in cell ${n}`, test, ms);
}

// What cell `n` shows of its terminal: the rows xterm has, how many of
// them lie inside the cell's box, and whether the first one starts below
// the toolbar.
function geometry(page, n) {
  return page.run(
    `const cell = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     const box = cell.getBoundingClientRect();
     const bar = cell.querySelector("[data-testid='cell-toolbar']")?.getBoundingClientRect();
     const all = [...cell.querySelector(".xterm-rows").children].map((r) => r.getBoundingClientRect());
     return {
       rows: all.length,
       visible: all.filter((r) => r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5).length,
       belowToolbar: !bar || all.length === 0 || all[0].top >= bar.bottom - 0.5,
       height: Math.round(box.height),
     };`,
    cellPath(n),
  );
}

// The size the terminal of cell `n` reports to its program, as "rows cols".
async function reportedSize(page, n, tag) {
  await typeInto(page, n, `echo "${tag}=$(stty size)"\n`);
  const row = await rowShown(page, n, `${tag}'s size`, (r) => new RegExp(`^${tag}=\\d+ \\d+$`).test(r));
  const [rows, cols] = row.slice(tag.length + 1).split(" ").map(Number);
  return { rows, cols };
}

// The reported size and what the cell shows, once `fits` accepts them (a
// resize is on its way after a layout change) or after a few tries.
async function settledSize(page, n, tag, fits) {
  let last;
  for (let attempt = 1; attempt <= 8; attempt++) {
    last = { size: await reportedSize(page, n, `${tag}${attempt}`), shown: await geometry(page, n) };
    if (fits(last.size, last.shown)) break;
    await sleep(500);
  }
  return last;
}

await runInWindow({ prefix: "terminal", shots }, async ({ processes, display, home, check, screenshot }) => {
  // The "agent" is a shell, so that it can say what size it sees.
  const agentProgram = join(home, "shell-agent");
  const fd = openSync(agentProgram, "w");
  writeSync(fd, "#!/bin/sh\nexec /bin/sh\n");
  closeSync(fd);
  chmodSync(agentProgram, 0o755);
  const env = withFakeAgentClis(shellEnv(display, home), join(home, "bin"), agentProgram);
  // A sanitized kavo keeps freed memory in quarantine (256 MiB by default),
  // which would read as growth; a small one leaves the bound meaningful.
  env.ASAN_OPTIONS = [env.ASAN_OPTIONS, "quarantine_size_mb=16"].filter(Boolean).join(":");

  const { app, driver, wd } = await startKavo(processes, kavo, env);
  const page = await openPage(wd, kavo);
  await passFirstRun(page, check);
  await page.run(PROBE);
  const root = join(home, "projects", "flood");
  await createProject(page, "Flood", root);
  await rowShown(page, 1, "the shell's prompt", (r) => r !== "");

  // 1. The flood.
  const floodFile = join(home, "flood.txt");
  const flood = writeFlood(floodFile, floodMegabytes << 20);
  const pss = samplePss(app.pid, home, new Set([driver.pid, process.pid]), 500);
  await typeInto(page, 1, `printf '\\033]0;KS\\007'; cat ${floodFile}; printf '\\033]0;KE\\007'\n`);
  const started = Date.now();
  let state = null;
  while (Date.now() - started < BOUND.flood) {
    state = await page
      .run("const s = Object.values(window.__kt.sessions).find((x) => x.phase > 0); return s ? { phase: s.phase, hash: s.hash, count: s.count } : null;")
      .catch(() => state);
    if (state?.phase === 2) break;
    await sleep(500);
  }
  const seconds = (Date.now() - started) / 1000;
  const peak = await pss.stop();
  const { idle, idleParts, peakParts } = pss;
  console.log(
    `figures: flood of ${flood.size} bytes in ${seconds.toFixed(1)} s (${(flood.size / 1e6 / seconds).toFixed(1)} MB/s, sampled every 0.5 s); ` +
      `PSS of kavo and its web processes: idle ${idle.toFixed(0)} MiB, peak ${peak.toFixed(0)} MiB ` +
      `(each one's largest, MiB: idle ${JSON.stringify(idleParts)}, flood ${JSON.stringify(peakParts)})`,
  );
  check(state?.phase === 2, `the page saw the flood's end mark (${JSON.stringify(state)})`);
  check(state?.count === flood.shown, `xterm parsed every byte of the flood (${state?.count} of ${flood.shown})`);
  check(state?.hash === flood.hash, `what xterm parsed hashes to the file's hash (${state?.hash} and ${flood.hash})`);
  const lastShown = await rowShown(page, 1, "the flood's last line", (r) => r === flood.last).catch((e) => e.message);
  check(lastShown === flood.last, `the cell shows the last line ${flood.last} (${lastShown})`);
  // The native side holds at most a few MiB of the flood; the web process's
  // heap grows with the scripts it parses until its collector runs.
  const kavoGrowth = (peakParts.kavo ?? 0) - (idleParts.kavo ?? 0);
  check(kavoGrowth < 128, `kavo stays bounded (+${kavoGrowth.toFixed(0)} MiB)`);
  check(peak - idle < 1024, `kavo and its web processes stay bounded (+${(peak - idle).toFixed(0)} MiB)`);
  await screenshot("after-flood");

  // 2. Three rows of cells: each terminal fits its cell.
  await page.click(`${cellPath(1)}//button[starts-with(@aria-label,'split ') and contains(@aria-label,' rows')]`, "split the first cell");
  await until("two cells", async () => (await page.run("return document.querySelectorAll(\"[data-testid='layout-cell']\").length")) === 2);
  await page.click(`${cellPath(2)}//button[starts-with(@aria-label,'split ') and contains(@aria-label,' rows')]`, "split the second cell");
  await until("three cells", async () => (await page.run("return document.querySelectorAll(\"[data-testid='layout-cell']\").length")) === 3);
  for (const n of [2, 3]) await rowShown(page, n, "the shell's prompt", (r) => r !== "");
  const sizes = {};
  for (const n of [1, 2, 3]) {
    const { size, shown } = await settledSize(
      page,
      n,
      `size${n}x`,
      (size, shown) => size.rows === shown.rows && shown.visible === shown.rows && shown.belowToolbar,
    );
    sizes[n] = size;
    check(
      size.rows === shown.rows && shown.visible === shown.rows && shown.belowToolbar,
      `cell ${n} (${shown.height} px high): the shell sees ${size.rows} rows, the cell shows ${shown.visible} of ${shown.rows}, below its toolbar: ${shown.belowToolbar}`,
    );
  }
  await screenshot("three-rows");

  // 3. `yes` floods the first cell; the second answers meanwhile; Ctrl-C
  // ends the flood.
  await typeInto(page, 1, "yes\n");
  await rowShown(page, 1, "yes", (r) => r === "y");
  await typeInto(page, 2, "echo second-$((40+2))\n");
  const second = await rowShown(page, 2, "the second shell's answer", (r) => r === "second-42").catch((e) => e.message);
  check(second === "second-42", `the second cell's shell answers while the first floods (${second})`);
  await typeInto(page, 1, "\uE009c\uE000");
  // What `yes` wrote before the Ctrl-C is shown first, then the shell's
  // prompt; a line typed before that prompt would be answered on its row.
  const prompt = await until(
    "the prompt after Ctrl-C in cell 1",
    async () => {
      const rows = (await page.rows(cellRows(1))).map((r) => r.trim()).filter((r) => r !== "");
      return ["#", "$"].includes(rows.at(-1)) ? rows.at(-1) : null;
    },
    BOUND.flood,
    async () => shownRows(await page.rows(cellRows(1))),
  ).catch((e) => e.message);
  await typeInto(page, 1, "echo ok-$((2*3))\n");
  const ok = await rowShown(page, 1, "echo ok", (r) => r === "ok-6").catch((e) => e.message);
  check(ok === "ok-6", `Ctrl-C stops yes and the prompt takes a command again (${prompt}; ${ok})`);
  await screenshot("after-yes");

  // A password typed at a prompt: the shell gets it, the log only its length.
  const PASSWORD = "hunter2-Qx7v";
  await typeInto(page, 2, 'stty -echo; echo pw-asked; read pw; stty echo; echo "pw-${#pw}"\n');
  // Typed before the echo is off, its first keys would show.
  await rowShown(page, 2, "the prompt that does not echo", (r) => r === "pw-asked");
  await typeInto(page, 2, `${PASSWORD}\n`);
  const read = await rowShown(page, 2, "the prompt's reading", (r) => r === `pw-${PASSWORD.length}`).catch((e) => e.message);
  const log = readFileSync(join(env.XDG_DATA_HOME, "app.kavo.ide", "logs", "kavo.log"), "utf8");
  check(read === `pw-${PASSWORD.length}`, `the shell read the password (${read})`);
  check(log.includes("[pty-write]") && !log.includes(PASSWORD) && !log.includes("hunter2"), "kavo.log logs the writes and holds no character of the password");

  // 4. An agent launched from the agents panel, then shown in a cell.
  const agentId = await createAgent(page, { name: "Shelly", profileName: "Claude Code", manifest: join(root, ".kavoi", "agents.json") });
  check(Boolean(agentId), `the agent is made (${agentId})`);
  await openFloatingPanel(page, "Agents");
  await page.click("//button[@aria-label='launch Shelly']", "the agent's launch button");
  const mini = "//div[@data-testid='agent-mini-terminal']";
  await until("the agent's prompt in the panel", async () => (await page.rows(`${mini}//div[contains(@class,'xterm-rows')]`)).some((r) => r.trim() !== ""));
  // Whole inside the window and the panel's visible part, rows included.
  const placed = await page.run(
    `const el = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     const box = el.getBoundingClientRect();
     const inside = (r, o) => r.left >= o.left - 0.5 && r.top >= o.top - 0.5 && r.right <= o.right + 0.5 && r.bottom <= o.bottom + 0.5;
     let shown = inside(box, { left: 0, top: 0, right: innerWidth, bottom: innerHeight });
     for (let p = el.parentElement; p; p = p.parentElement) {
       const style = getComputedStyle(p);
       if (/auto|scroll|hidden/.test(style.overflowX + style.overflowY)) shown = shown && inside(box, p.getBoundingClientRect());
     }
     const rows = [...el.querySelector(".xterm-rows").children].map((r) => r.getBoundingClientRect());
     return { shown, rows: rows.length, rowsInside: rows.every((r) => inside(r, box)), box: [box.left, box.top, box.right, box.bottom].map(Math.round), window: [innerWidth, innerHeight] };`,
    mini,
  );
  check(placed.shown && placed.rows > 0 && placed.rowsInside, `the panel's terminal lies whole inside the window and the panel (${JSON.stringify(placed)})`);
  await screenshot("agent-in-panel");
  await page.click("//button[@aria-label='Fermé — Agents']", "the agents panel's close button");
  await page.select(`${cellPath(3)}//select[starts-with(@aria-label,'agent selector')]`, "Shelly", "the third cell's agent option");
  await until("the agent's shell in the third cell", async () =>
    (await page.run(
      `const cell = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
       return cell.querySelector("select").value === arguments[1];`,
      cellPath(3),
      agentId,
    )),
  );
  // The plain shell of the same cell saw its size before.
  const { size: agentSize } = await settledSize(
    page,
    3,
    "agent",
    (size) => size.rows === sizes[3].rows && size.cols === sizes[3].cols,
  );
  check(
    agentSize.rows === sizes[3].rows && agentSize.cols === sizes[3].cols,
    `the agent shown in the cell sees the cell's size (${agentSize.rows}x${agentSize.cols}, the cell ${sizes[3].rows}x${sizes[3].cols})`,
  );
  await screenshot("agent-in-cell");

  // 5. A terminal shown again after a layout switch reads as it did.
  // Written over the start of the last row the wrap made.
  const wrapped = (r) => r.startsWith("done-wrapw");
  await typeInto(page, 2, "clear; printf 'w%.0s' $(seq 1 400); printf '\\033[A\\r>> redrawn\\n'; echo done-wrap\n");
  await rowShown(page, 2, "the line written over the wrap", wrapped);
  const wide = await reportedSize(page, 2, "wide");
  await page.click(`${cellPath(2)}//button[starts-with(@aria-label,'split ') and contains(@aria-label,' columns')]`, "split the second cell in columns");
  await until("four cells", async () => (await page.run("return document.querySelectorAll(\"[data-testid='layout-cell']\").length")) === 4);
  const { size: narrow } = await settledSize(page, 2, "narrow", (size) => size.cols < wide.cols);
  check(narrow.cols < wide.cols, `the second cell's terminal is narrower once split (${wide.cols} columns, then ${narrow.cols})`);
  const rowsOf = async () => (await page.rows(cellRows(2))).map((r) => r.trimEnd());
  const live = await rowsOf();
  check(live.some(wrapped), `the terminal resized live shows the line written over the wrap (${JSON.stringify(live)})`);
  await screenshot("resized-live");
  // The layouts' tabs, each beside its delete button: the project's tab
  // above them is a tab too.
  const tabs = "//button[@role='tab'][following-sibling::button[starts-with(@aria-label,'delete layout ')]]";
  const cellCount = () => page.run("return document.querySelectorAll(\"[data-testid='layout-cell']\").length");
  // The new layout's name, asked in a prompt.
  await page.run("window.prompt = () => 'Other'; return null;");
  await page.click("//button[@aria-label='create layout']", "the button that creates a layout");
  await page.click("//button[@aria-label='create terminal layout']", "create a terminal layout");
  await page.element(`(${tabs})[2][@aria-selected='true' and normalize-space(.)='Other']`, "the new layout, shown");
  await until("the new layout's one cell", async () => (await cellCount()) === 1);
  await page.click(`(${tabs})[1]`, "the first layout's tab");
  await page.element(`(${tabs})[1][@aria-selected='true']`, "the first layout, shown again");
  await until("the first layout's four cells", async () => (await cellCount()) === 4);
  await rowShown(page, 2, "the line written over the wrap, shown again", wrapped).catch(() => {});
  let again = await rowsOf();
  // Its prompt may come a moment after the replay.
  await until("the rows as they were", async () => JSON.stringify((again = await rowsOf())) === JSON.stringify(live)).catch(() => {});
  check(JSON.stringify(again) === JSON.stringify(live), `after a layout switch the second cell shows the rows it showed live (${JSON.stringify(live)}, then ${JSON.stringify(again)})`);
  await screenshot("shown-again");

  // 6. After each switch back the terminal shows the end of its output and
  // its prompt, whatever sizes the separators gave it between: output that
  // counts on its wrap, colours and a saved cursor make the replay take
  // those sizes.
  const PROMPT = "kv6>";
  await typeInto(page, 2, `PS1='${PROMPT} '\n`);
  await rowShown(page, 2, "the new prompt", (r) => r === PROMPT);
  const separators = [
    "(//div[@role='separator' and @aria-orientation='horizontal'])[1]",
    "(//div[@role='separator' and @aria-orientation='vertical'])[1]",
  ];
  // The last row of output, the prompt below it, and whether every row lies inside the cell.
  const ending = async () => {
    const shown = await rowsOf();
    let end = shown.length - 1;
    while (end > 0 && shown[end].trim() === "") end--;
    const { rows, visible } = await geometry(page, 2);
    return { output: shown[end - 1]?.trim(), prompt: shown[end]?.trim(), inside: rows > 0 && visible === rows, rows };
  };
  // Odd rounds move the rows' separator up and down (the cell higher,
  // then as before), even ones the columns': the cell shown again may have
  // more rows than it wrote much of its history at.
  for (let round = 1; round <= 6; round++) {
    const horizontal = round % 2 === 1;
    const by = (round % 4 < 2 ? -1 : 1) * (horizontal ? 150 : 80);
    await page.drag(separators[horizontal ? 0 : 1], horizontal ? 0 : by, horizontal ? by : 0, `separator ${round}`);
    await sleep(300);
    const last = `last-${round}`;
    await typeInto(
      page,
      2,
      `printf 'w%.0s' $(seq 1 300); printf '\\033[A\\r>> redrawn-${round}\\n'; seq -f 'row-${round}-%g' 1 1500; ` +
        `printf '\\033\\067\\033[1;1H\\033[44mpainted\\033[0m\\033\\070'; echo ${last}\n`,
    );
    await rowShown(page, 2, `${last} live`, (r) => r === last);
    await page.click(`(${tabs})[2]`, "the other layout's tab");
    await until("the other layout's one cell", async () => (await cellCount()) === 1);
    await page.click(`(${tabs})[1]`, "the first layout's tab");
    await until("the first layout's four cells", async () => (await cellCount()) === 4);
    let seen = await ending();
    await until(`${last} and the prompt shown again`, async () => {
      seen = await ending();
      return seen.output === last && seen.prompt === PROMPT;
    }).catch(() => {});
    check(
      seen.output === last && seen.prompt === PROMPT && seen.inside,
      `after drag ${round} and a switch back the second cell shows its last output and its prompt (${JSON.stringify(seen)})`,
    );
  }
  await screenshot("shown-again-after-drags");

  // 7. Scrolled up, it is shown again on the same rows, though its shell
  // wrote on while the other layout was shown.
  const lateGate = join(home, "late");
  const lateDone = join(home, "late-done");
  await typeInto(page, 2, `(while [ ! -e ${lateGate} ]; do sleep 0.2; done; seq -f 'late-%g' 1 30; : > ${lateDone}) &\n`);
  await rowShown(page, 2, "the prompt after the background job", (r) => r === PROMPT);
  await page.wheel(`${cellPath(2)}//div[contains(@class,'xterm-screen')]`, -400, "the second cell's screen");
  await until("the rows above the prompt", async () => !(await rowsOf()).some((r) => r.trim() === PROMPT)).catch(() => {});
  const above = await rowsOf();
  await page.click(`(${tabs})[2]`, "the other layout's tab");
  await until("the other layout's one cell", async () => (await cellCount()) === 1);
  closeSync(openSync(lateGate, "w"));
  await until("the background job's output", () => existsSync(lateDone));
  await page.click(`(${tabs})[1]`, "the first layout's tab");
  await until("the first layout's four cells", async () => (await cellCount()) === 4);
  let back = await rowsOf();
  await until("the rows scrolled to", async () => JSON.stringify((back = await rowsOf())) === JSON.stringify(above)).catch(() => {});
  check(
    !above.some((r) => r.trim() === PROMPT) && JSON.stringify(back) === JSON.stringify(above),
    `scrolled up, the second cell is shown again on the same rows (${JSON.stringify(above)}, then ${JSON.stringify(back)})`,
  );
  await screenshot("scrolled-shown-again");

  // 8. Scrolled up, the window made smaller while the other layout is shown,
  // and the shell writing on once it is: shown again with fewer rows, it
  // starts at the row it started at, and the page shows no other first row
  // of it before (a blank terminal, before its history is written, shows
  // none).
  const gate = join(home, "smaller");
  const awayDone = join(home, "away-done");
  await typeInto(page, 2, `(while [ ! -e ${gate} ]; do sleep 0.2; done; seq -f 'away-%g' 1 50; : > ${awayDone}) &\n`);
  await rowShown(page, 2, "the prompt after the second background job", (r) => r === PROMPT);
  await page.wheel(`${cellPath(2)}//div[contains(@class,'xterm-screen')]`, -400, "the second cell's screen");
  await until("the rows above the prompt", async () => !(await rowsOf()).some((r) => r.trim() === PROMPT)).catch(() => {});
  const left = await rowsOf();
  const windowSize = () => page.run("return [innerWidth, innerHeight];");
  const [wideWidth, wideHeight] = await windowSize();
  await page.click(`(${tabs})[2]`, "the other layout's tab");
  await until("the other layout's one cell", async () => (await cellCount()) === 1);
  await page.resizeWindow(1000, 650);
  await until("the smaller window", async () => {
    const [width, height] = await windowSize();
    return width < wideWidth && height < wideHeight;
  }).catch(() => {});
  closeSync(openSync(gate, "w"));
  await until("the second background job's output", () => existsSync(awayDone));
  // Every first row the cell's terminal shows, at each change of the page:
  // no frame shows one the page never held.
  await page.run(
    `const rowsAt = arguments[0];
     const seen = [];
     const changes = new MutationObserver(() => {
       const rows = document.evaluate(rowsAt, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
       if (!rows || [...rows.children].every((r) => r.textContent.trim() === "")) return;
       const first = rows.children[0].textContent.trimEnd();
       if (seen[seen.length - 1] !== first) seen.push(first);
     });
     changes.observe(document.body, { childList: true, subtree: true, characterData: true });
     window.__firstRows = () => {
       changes.disconnect();
       return seen;
     };
     return null;`,
    cellRows(2),
  );
  await page.click(`(${tabs})[1]`, "the first layout's tab");
  await until("the first layout's four cells", async () => (await cellCount()) === 4);
  let resized = await rowsOf();
  await until("the first row left", async () => (resized = await rowsOf())[0] === left[0]).catch(() => {});
  const firstRows = await page.run("return window.__firstRows();");
  check(
    left[0].trim() !== "" && !left.some((r) => r.trim() === PROMPT) && resized.length < left.length && resized[0] === left[0],
    `scrolled up, the second cell is shown again with fewer rows (${left.length}, then ${resized.length}) after the window was made smaller, starting at the row it started at (${JSON.stringify(left[0])}, then ${JSON.stringify(resized[0])})`,
  );
  check(
    firstRows.length > 0 && firstRows.every((r) => r === left[0]),
    `the page shows no other first row of the second cell before it (${JSON.stringify(firstRows)})`,
  );
  await screenshot("scrolled-shown-again-smaller");
});
