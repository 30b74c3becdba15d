// `kill -TERM` of the real window with work running: kavo under Xvfb with
// automation on, on an empty data folder with fake agent CLIs on PATH
// (`claude` runs a fake agent program). Through the page the first run is
// passed, a project is created, an agent on the Claude profile is started in a cell (it starts kavo's MCP bridge, so the
// project's socket is bound) and a background `sleep` it owns is started.
// Then kavo gets SIGTERM: no dialog, it ends 0, no process of the run and no
// socket is left, the windows and the running agent are recorded, and the
// next start finds the project, its agent and the window.
//   node signal_e2e.mjs <kavo> <fake agent program> <screenshot folder>
// Exits 0 on success, 77 when no X server can be started, 1 on failure.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  BOUND,
  createAgent,
  createProject,
  kavoEnv,
  openPage,
  passFirstRun,
  processesOf,
  runInWindow,
  startKavo,
  until,
  withFakeAgentClis,
  within,
} from "./webdriver.mjs";

const [kavo, fakeAgent, shots] = process.argv.slice(2).map((arg) => resolve(arg));

// Every socket file under `folder`.
function socketsUnder(folder) {
  const found = [];
  const walk = (dir) => {
    let entries = [];
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isSocket()) found.push(path);
    }
  };
  walk(folder);
  return found;
}

await runInWindow({ prefix: "signal", shots }, async ({ processes, display, home, check, screenshot }) => {
  const env = withFakeAgentClis({ ...kavoEnv(display, home), SHELL: "/bin/sh" }, join(home, "bin"), fakeAgent);
  delete env.ENV;
  const dataDir = join(env.XDG_DATA_HOME, "app.kavo.ide");

  const first = await startKavo(processes, kavo, env);
  const page = await openPage(first.wd, kavo);
  await passFirstRun(page, check);

  const root = join(home, "projects", "demo");
  await createProject(page, "Demo", root);
  const projectId = JSON.parse(readFileSync(join(root, ".kavoi", "project.json"), "utf8")).id;
  const agentId = await createAgent(page, {
    name: "Scout",
    profileName: "Claude Code",
    manifest: join(root, ".kavoi", "agents.json"),
  });

  // Started in a cell: its banner, then the tools its MCP bridge listed.
  const cell = "(//div[@data-testid='layout-cell'])[1]";
  const rows = `${cell}//div[contains(@class,'xterm-rows')]`;
  await page.select(`${cell}//select[starts-with(@aria-label,'agent selector')]`, "Scout", "the cell's agent option");
  const listed = await until("the agent's tool count", async () =>
    (await page.rows(rows)).some((r) => /^fake-agent: kavo lists \d+ tools$/.test(r.trim())),
  ).catch((e) => e.message);
  check(listed === true, `the agent runs and reached kavo's MCP server (${listed})`);

  const spawned = await page.invoke("spawn_background_command", {
    request: { projectId, ownerAgentId: agentId, label: "nap", command: "sleep", args: ["293"], cwd: root },
  });
  check(spawned?.ok?.state === "running", `the background sleep runs (${JSON.stringify(spawned)})`);
  const bound = socketsUnder(home);
  check(bound.length > 0, `the project's MCP socket is bound (${JSON.stringify(bound)})`);
  await screenshot("running");

  // The session manager's way out.
  process.kill(first.app.pid, "SIGTERM");
  const exit = await within(BOUND.exit, first.app.exited, "kavo to exit after SIGTERM");
  check(exit.code === 0, `kavo exits 0 on SIGTERM (${JSON.stringify(exit)})`);
  check(/\[shutdown\] SIGTERM received/.test(first.app.output), "it says why it shuts down");

  const spare = new Set([first.driver.pid, process.pid]);
  let left = [];
  await until("the run's processes to end", () => (left = processesOf(home, spare)).length === 0, BOUND.exit).catch(() => {});
  check(left.length === 0, `no process of the run is left (${JSON.stringify(left)})`);
  const sockets = socketsUnder(home);
  check(sockets.length === 0, `no socket is left (${JSON.stringify(sockets)})`);

  const windowsFile = join(dataDir, "windows.json");
  const saved = existsSync(windowsFile) ? JSON.parse(readFileSync(windowsFile, "utf8")) : null;
  check(saved?.windows?.some((w) => w.label === "main") === true, `windows.json lists main (${JSON.stringify(saved)})`);
  const layoutsFile = join(root, ".kavoi", "layouts.json");
  const leaves = [];
  const walk = (node) => {
    if (!node || typeof node !== "object") return;
    if (node.agent === agentId) leaves.push(node);
    for (const value of Object.values(node)) walk(value);
  };
  walk(existsSync(layoutsFile) ? JSON.parse(readFileSync(layoutsFile, "utf8")) : null);
  check(leaves.length === 1 && leaves[0].agentWasRunning === true, `the agent's cell is marked running (${JSON.stringify(leaves)})`);
  await first.driver.kill("SIGTERM");
  await first.driver.exited;

  // The next start finds what the first one left.
  const second = await startKavo(processes, kavo, env);
  const again = await openPage(second.wd, kavo);
  const projects = await again.invoke("list_projects", {});
  check(
    JSON.stringify(projects?.ok ?? null).includes(projectId),
    `the next start lists the project (${JSON.stringify(projects).slice(0, 300)})`,
  );
  const agents = await again.invoke("list_agents", { projectId });
  check(JSON.stringify(agents?.ok ?? null).includes(agentId), `and its agent (${JSON.stringify(agents).slice(0, 300)})`);
  await again.invoke("open_project", { projectId });
  const tasks = await again.invoke("list_background_tasks", { projectId });
  check(
    tasks?.ok !== undefined && !JSON.stringify(tasks.ok).includes('"running"'),
    `its stopped task is not taken for running (${JSON.stringify(tasks).slice(0, 300)})`,
  );
  await screenshot("next-start");

  // Ctrl-C in the terminal ends it the same way.
  process.kill(second.app.pid, "SIGINT");
  const ended = await within(BOUND.exit, second.app.exited, "kavo to exit after SIGINT");
  check(ended.code === 0, `the next start exits 0 on SIGINT (${JSON.stringify(ended)})`);
});
