// An agent whose program ends, in the real window: kavo under Xvfb driven
// through WebKitWebDriver. After the first run, an agent on the saved
// Claude profile (a fake program that exits with status 3 on "bye") is
// chosen in a cell; the user types "bye", and the cell and the agents panel
// say the session ended while the live list no longer has it; picking the
// agent again in its cell starts its program anew. A screenshot at each
// step.
//   node agent_end_e2e.mjs <kavo> <exiting agent program> <screenshot folder>
// Exits 0 on success, 77 when no X server can be started, 1 on failure.
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  Page,
  cellInput,
  cellPath,
  cellRows,
  createAgent,
  createProject,
  kavoEnv,
  openFloatingPanel,
  passFirstRun,
  runInWindow,
  startKavo,
  until,
  withFakeAgentClis,
} from "./webdriver.mjs";

const [kavo, exitingAgent, shots] = process.argv.slice(2).map((arg) => resolve(arg));
const BANNER = /^exiting-agent: ready (\d+)$/;

await runInWindow({ prefix: "agent-end", shots }, async ({ processes, display, home, check, screenshot }) => {
  const env = withFakeAgentClis({ ...kavoEnv(display, home), SHELL: "/bin/sh" }, join(home, "bin"), exitingAgent);
  delete env.ENV;
  const { wd } = await startKavo(processes, kavo, env);
  const page = new Page(wd, (await wd.openSession(kavo)).sessionId);
  await until("the client to render", () => page.run("return document.getElementById('root')?.childElementCount ?? 0"));
  await passFirstRun(page, check);

  const root = join(home, "projects", "demo");
  await createProject(page, "Demo", root);
  const projectId = JSON.parse(readFileSync(join(root, ".kavoi", "project.json"), "utf8")).id;
  const manifest = join(root, ".kavoi", "agents.json");
  const agentId = await createAgent(page, { name: "Scout", profileName: "Claude Code", manifest });
  check(typeof agentId === "string", `the agent is created (${agentId})`);

  const selector = `${cellPath(1)}//select[starts-with(@aria-label,'agent selector')]`;
  const pickScout = () => page.click(`${selector}/option[normalize-space(.)='Scout']`, "the cell's Scout option");
  // A launch that finds the cell's conversation asks whether to resume it.
  // `before`: the pid of a banner the cell may still show until it starts again.
  const startedPid = async (what, before = null) => {
    const row = await until(what, async () => {
      const fresh = await page.find("//button[normalize-space(.)='Nouvelle conversation']");
      if (fresh) await page.click("//button[normalize-space(.)='Nouvelle conversation']", "the new conversation button");
      return (await page.rows(cellRows(1))).map((r) => r.trim()).find((r) => BANNER.test(r) && BANNER.exec(r)[1] !== before);
    }).catch((e) => e.message);
    return BANNER.exec(row ?? "")?.[1] ?? null;
  };
  const live = async () => (await page.invoke("list_live_agents", { projectId }))?.ok;

  await pickScout();
  const first = await startedPid("the agent's banner");
  check(first !== null, `the agent runs in the cell (pid ${first})`);
  const running = await live();
  check(running?.length === 1 && running[0].agentId === agentId, `the live list has it (${JSON.stringify(running)})`);
  await screenshot("agent-running");

  // The program ends.
  await page.click(`${cellPath(1)}//div[contains(@class,'xterm-screen')]`, "the cell's screen");
  await page.type(cellInput(1), "bye\n", "the cell's input");
  const endedCell = `${cellPath(1)}//*[@role='status' and starts-with(@aria-label,'session ended')]`;
  const said = await until("the cell to say its session ended", () => page.text(endedCell)).catch((e) => e.message);
  check(typeof said === "string" && said.includes("Scout : session terminée (code 3)"), `the cell says the session ended (${said})`);
  const shownOption = await page.run(`return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.selectedOptions[0]?.textContent ?? null;`, selector);
  check(shownOption === "Scout (session terminée (code 3))", `its selector shows the ended agent (${shownOption})`);
  const after = await until("the live list without the agent", async () => ((await live())?.length === 0 ? [] : null)).catch((e) => e.message);
  check(Array.isArray(after), `list_live_agents no longer has the agent (${JSON.stringify(after)})`);
  await screenshot("cell-ended");

  // Opened after the end, the panel knows the agent is not running; the
  // code of its end reaches only a panel open when it ended.
  await openFloatingPanel(page, "Agents");
  const runningRow = await page.find("//*[contains(., 'running in Kavo')]");
  check(runningRow === null, "the agents panel no longer shows it running");
  const launchButton = await page.find("//button[@aria-label='launch Scout']");
  check(launchButton !== null, "the agents panel offers to launch it");
  await screenshot("panel-ended");
  await page.click("//button[@aria-label='Fermé — Agents']", "the agents panel's close button");

  // Picked again in its cell: a new program.
  await pickScout();
  const second = await startedPid("the agent's banner again", first);
  check(second !== null && second !== first, `the agent starts anew (pid ${first}, then ${second})`);
  const gone = await until("the ended status to go", async () => ((await page.find(endedCell)) === null ? true : null)).catch((e) => e.message);
  check(gone === true, `the cell no longer says the session ended (${gone})`);
  const again = await live();
  check(again?.length === 1 && again[0].agentId === agentId, `the live list has it again (${JSON.stringify(again)})`);
  await screenshot("relaunched");
});
