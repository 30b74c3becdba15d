// A user's day in the real window, end to end: kavo under Xvfb with
// automation on, driven through WebKitWebDriver by clicks and typing.
// It starts where a new user starts, on an empty data folder, with fake
// agent CLIs on PATH (`claude` runs a fake agent program). Through the
// page: the first-run wizard finds the CLIs and the user saves them; a
// project is created and opened in a temporary folder, a shell cell runs a
// command, then floods the cell with `cat` of a large file (the page must
// come through it without a restart), an agent on the saved Claude profile
// is created and chosen in a cell (its banner, then the number of MCP tools
// it listed), a background `sleep` it owns is started through the page's
// bridge, and the main window is closed: the exit dialog shows, the user
// confirms, and kavo ends in order. Started again, kavo does not ask for
// the first run. A screenshot of the screen at each step.
//   node workspace_e2e.mjs <kavo> <fake agent program> <screenshot folder>
// Exits 0 on success, 77 when no X server can be started, 1 on failure.
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  BOUND,
  Page,
  createProject,
  firstRunShown,
  kavoEnv,
  openFloatingPanel,
  passFirstRun,
  processesOf,
  runInWindow,
  startKavo,
  until,
  withFakeAgentClis,
  within,
} from "./webdriver.mjs";

const [kavo, fakeAgent, shots] = process.argv.slice(2).map((arg) => resolve(arg));

// Sized so that the page stays busy for many heartbeats on a loaded
// machine while the test stays well inside its time; the terminal
// benchmark cats 256 MiB.
const FLOOD_BYTES = 8 << 20;
const FLOOD_END = "kavo-flood-end";

// Numbered lines of text, then the end mark on a line of its own.
function floodText(bytes) {
  const lines = [];
  let size = 0;
  for (let n = 0; size < bytes; n++) {
    const line = `flood line ${String(n).padStart(7, "0")} ${"abcdefghijklmnopqrstuvwxyz".repeat(2)}\n`;
    lines.push(line);
    size += line.length;
  }
  lines.push(`${FLOOD_END}\n`);
  return lines.join("");
}

await runInWindow({ prefix: "workspace", shots }, async ({ processes, display, home, check, screenshot }) => {
  const env = withFakeAgentClis({ ...kavoEnv(display, home), SHELL: "/bin/sh" }, join(home, "bin"), fakeAgent);
  delete env.ENV;
  const dataDir = join(env.XDG_DATA_HOME, "app.kavo.ide");

  check(!existsSync(dataDir), "the data folder is empty before the start");
  const { app, driver, wd } = await startKavo(processes, kavo, env);
  const openSession = () => wd.openSession(kavo);
  const page = new Page(wd, (await openSession()).sessionId);
  await until("the client to render", () => page.run("return document.getElementById('root')?.childElementCount ?? 0"));
  await screenshot("started");

  // The first run: the wizard finds the fake CLIs and stores the choice.
  await passFirstRun(page, check);
  const profilesFile = join(dataDir, "profiles.json");
  const stored = existsSync(profilesFile) ? JSON.parse(readFileSync(profilesFile, "utf8")).profiles.map((p) => p.name) : null;
  check(JSON.stringify(stored) === JSON.stringify(["Claude Code", "OpenAI Codex CLI"]), `profiles.json holds the chosen profiles (${JSON.stringify(stored)})`);
  const mode = existsSync(profilesFile) ? (statSync(profilesFile).mode & 0o777).toString(8) : null;
  check(mode === "600", `profiles.json is the user's alone (${mode})`);
  await screenshot("first-run-saved");

  // A project in a folder that does not exist yet.
  const root = join(home, "projects", "demo");
  await createProject(page, "Demo", root);
  check(existsSync(join(root, ".kavoi", "project.json")), "the project's meta document is written");
  await screenshot("project-created");

  // Opened from the projects panel as well, which reconciles its state.
  await page.click("//button[@aria-label='open projects panel']", "the projects panel button");
  await page.click("//button[@aria-label='open Demo']", "the project's open button");
  await page.click("//button[@aria-label='Fermé — Projects']", "the projects panel's close button");
  await screenshot("project-opened");

  // A plain cell runs the user's shell.
  const cell = "(//div[@data-testid='layout-cell'])[1]";
  const rows = `${cell}//div[contains(@class,'xterm-rows')]`;
  await until("the shell's prompt", async () => (await page.rows(rows)).some((r) => r.trim() !== ""));
  await page.click(`${cell}//div[contains(@class,'xterm-screen')]`, "the cell's screen");
  await page.type(`${cell}//textarea[contains(@class,'xterm-helper-textarea')]`, "echo kavo-$((6*7))\n", "the cell's input");
  const shellSaw = await until("kavo-42 in the cell", async () => {
    const shown = await page.rows(rows);
    return shown.some((r) => r.trim() === "kavo-42") ? shown : null;
  }).catch((e) => e.message);
  check(Array.isArray(shellSaw), `the shell answered kavo-42 in a row of its own (${JSON.stringify(shellSaw)})`);
  await screenshot("shell-echo");

  // A flood through the cell keeps the page busy for a while; busy is not
  // stuck, so the page must not be restarted under it.
  const flood = join(home, "flood.txt");
  writeFileSync(flood, floodText(FLOOD_BYTES));
  await page.run("window.__kavoBeforeFlood = true; return null;");
  await page.type(`${cell}//textarea[contains(@class,'xterm-helper-textarea')]`, `cat ${flood}\n`, "the cell's input");
  const flooded = await until(
    "the flood's end in the cell",
    async () => (await page.rows(rows)).some((r) => r.trim() === FLOOD_END),
    BOUND.flood,
  ).catch((e) => e.message);
  check(flooded === true, `the flood's last line shows in the cell (${flooded})`);
  const kept = await page.run("return window.__kavoBeforeFlood === true;").catch((e) => e.message);
  check(kept === true, `the page was not reloaded under the flood (${kept})`);
  const log = join(dataDir, "logs", "kavo.log");
  const restarts = existsSync(log) ? readFileSync(log, "utf8").split("\n").filter((l) => l.includes("stopped answering")) : [];
  check(restarts.length === 0, `the page was not taken for a stuck one (${JSON.stringify(restarts)})`);
  await screenshot("flood");

  // An agent on the stored profile, made in the agents panel.
  await openFloatingPanel(page, "Agents");
  await page.type("//input[@aria-label='agent name']", "Scout", "the agent name field");
  const offered = await until("the saved profiles in the agents panel", () =>
    page.run(`return [...document.querySelectorAll("select[aria-label='agent profile'] option")].map((o) => o.textContent).filter((t) => t.trim() !== "");`)
      .then((names) => (names.length > 0 ? names : null)),
  ).catch((e) => e.message);
  check(
    Array.isArray(offered) && offered.some((n) => n.includes("Claude Code")) && offered.some((n) => n.includes("OpenAI Codex CLI")) && !offered.some((n) => n.includes("OpenCode")),
    `the agents panel offers the saved profiles (${JSON.stringify(offered)})`,
  );
  await page.select("//select[@aria-label='agent profile']", "Claude Code", "the profile option");
  await page.click("//button[@aria-label='create agent']", "the create agent button");
  const manifest = join(root, ".kavoi", "agents.json");
  await until("the agent in the manifest", () => existsSync(manifest) && readFileSync(manifest, "utf8").includes("Scout"));
  const agentId = JSON.parse(readFileSync(manifest, "utf8")).agents.find((a) => a.name === "Scout")?.agentId;
  check(typeof agentId === "string", `the agent is created (${agentId})`);
  await screenshot("agent-created");
  await page.click("//button[@aria-label='Fermé — Agents']", "the agents panel's close button");

  // Chosen in the cell: the agent starts there.
  await page.select(`${cell}//select[starts-with(@aria-label,'agent selector')]`, "Scout", "the cell's agent option");
  // The banner first, then the count: both in the rows, in that order.
  const shown = await until("the agent's banner and tool count", async () => {
    const text = (await page.rows(rows)).map((r) => r.trim());
    return text.some((r) => /^fake-agent: kavo lists/.test(r)) ? text : null;
  }).catch((e) => e.message);
  const lines = Array.isArray(shown) ? shown : [];
  const bannerAt = lines.indexOf("fake-agent: ready");
  const listedAt = lines.findIndex((r) => /^fake-agent: kavo lists \d+ tools$/.test(r));
  check(bannerAt >= 0, `the agent's banner shows (${JSON.stringify(shown)})`);
  check(listedAt > bannerAt && Number(/(\d+) tools/.exec(lines[listedAt] ?? "")?.[1]) > 0, `then the number of MCP tools it listed (${lines[listedAt]})`);
  await screenshot("agent-running");

  // A background command the agent owns.
  const projectId = JSON.parse(readFileSync(join(root, ".kavoi", "project.json"), "utf8")).id;
  const spawned = await page.invoke("spawn_background_command", {
    request: { projectId, ownerAgentId: agentId, label: "nap", command: "sleep", args: ["317"], cwd: root },
  });
  check(spawned?.ok?.state === "running", `the background sleep runs (${JSON.stringify(spawned)})`);
  await screenshot("background-task");

  // Closing the main window with work running asks first.
  await wd.call("DELETE", `/session/${page.id}/window`).catch(() => undefined);
  // The driver forgets the window it asked to close; the window stays
  // while kavo asks, and a new session drives it.
  const dialog = await until("the exit dialog", async () => {
    try {
      return await page.find("//*[@role='alertdialog']");
    } catch {
      await wd.call("DELETE", `/session/${page.id}`).catch(() => undefined);
      page.id = (await openSession()).sessionId;
      return null;
    }
  }).catch((e) => e.message);
  check(typeof dialog === "string" && !dialog.startsWith("timed out"), `the exit dialog shows (${dialog})`);
  const said = await page.text("//*[@id='app-exit-confirm-desc']").catch(() => null);
  check(said === "1 travail actif sera interrompu si vous quittez Kavo maintenant.", `the dialog counts the task (${said})`);
  await screenshot("exit-dialog");
  // The window may close before the driver answers the click: its error
  // counts for nothing, kavo's exit below says whether the click took.
  await page
    .click("//*[@role='alertdialog']//button[normalize-space(.)='Quitter quand même']", "the dialog's quit button")
    .catch((e) => console.log(`the quit click answered: ${e.message}`));

  const exit = await within(BOUND.exit, app.exited, "kavo to exit");
  check(exit.code === 0, `kavo exits 0 (${JSON.stringify(exit)})`);
  const windowsFile = join(dataDir, "windows.json");
  const saved = existsSync(windowsFile) ? JSON.parse(readFileSync(windowsFile, "utf8")) : null;
  check(saved?.windows?.some((w) => w.label === "main") === true, `windows.json lists main (${JSON.stringify(saved)})`);
  const layoutsFile = join(root, ".kavoi", "layouts.json");
  const layouts = existsSync(layoutsFile) ? readFileSync(layoutsFile, "utf8") : "";
  const leaves = [];
  const walk = (node) => {
    if (!node || typeof node !== "object") return;
    if (node.agent === agentId) leaves.push(node);
    for (const value of Object.values(node)) walk(value);
  };
  walk(layouts ? JSON.parse(layouts) : null);
  check(leaves.length === 1 && leaves[0].agentWasRunning === true, `the agent's cell is marked running (${JSON.stringify(leaves)})`);

  const spare = new Set([driver.pid, process.pid]);
  let left = [];
  await until("the run's processes to end", () => (left = processesOf(home, spare)).length === 0, BOUND.exit).catch(() => {});
  check(left.length === 0, `no process is left (${JSON.stringify(left)})`);
  await screenshot("after-exit");

  // The next start goes straight to the workspace.
  const again = await startKavo(processes, kavo, env);
  const next = new Page(again.wd, (await again.wd.openSession(kavo)).sessionId);
  const shell = await until("the workspace after the restart", () => next.find("//*[normalize-space(.)='Demo'] | //input[@aria-label='project name']")).catch((e) => e.message);
  check(typeof shell === "string" && !shell.startsWith("timed out"), `the workspace shows after the restart (${shell})`);
  check(!(await firstRunShown(next)), "the first-run wizard does not come back");
  await screenshot("restarted");
});
