// An agent whose program ends, in the real window: kavo under Xvfb driven
// through WebKitWebDriver. After the first run, an agent on the saved
// Claude profile (a fake program that exits with status 3 on "bye") is
// chosen in a cell; the user types "bye", and the cell and the agents panel
// say the session ended while the live list no longer has it. The ended cell
// is split: it keeps its notice, and neither it nor the new cell starts the
// agent by itself. Then each end is followed by a relaunch, by picking the
// agent again or by the notice's Relancer, and each starts a new program, the
// only live session. A screenshot at each step.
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

  // The program ends: the cell and its selector say so, and the live list no longer has it.
  const endedCell = `${cellPath(1)}//*[@role='status' and starts-with(@aria-label,'session ended')]`;
  const shownOption = (path) =>
    page.run(`return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.selectedOptions[0]?.textContent ?? null;`, path);
  const endSession = async (when) => {
    await page.click(`${cellPath(1)}//div[contains(@class,'xterm-screen')]`, "the cell's screen");
    await page.type(cellInput(1), "bye\n", "the cell's input");
    const said = await until("the cell to say its session ended", () => page.text(endedCell)).catch((e) => e.message);
    check(typeof said === "string" && said.includes("Scout : session terminée (code 3)"), `${when}, the cell says the session ended (${said})`);
    const option = await shownOption(selector);
    check(option === "Scout (session terminée (code 3))", `${when}, its selector shows the ended agent (${option})`);
    const after = await until("the live list without the agent", async () => ((await live())?.length === 0 ? [] : null)).catch((e) => e.message);
    check(Array.isArray(after), `${when}, list_live_agents no longer has the agent (${JSON.stringify(after)})`);
  };
  await endSession("on bye");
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

  // Split, the ended cell is mounted anew beside a new one: it shows its
  // notice again instead of launching the agent, and the new cell is a shell.
  const cellIds = () => page.run("return [...document.querySelectorAll(\"[data-testid='layout-cell']\")].map((c) => c.dataset.nodeId);");
  const [endedId] = await cellIds();
  await page.click(`${cellPath(1)}//button[starts-with(@aria-label,'split ') and contains(@aria-label,' columns')]`, "split the ended cell");
  const ids = await until("two cells", async () => {
    const now = await cellIds();
    return now.length === 2 ? now : null;
  });
  check(ids[0] === endedId, `the ended cell comes first, the new one beside it (${JSON.stringify(ids)})`);
  // The new cell's shell has started: both cells have opened what they open.
  const prompt = await page.rowShown(cellRows(2), "the new cell's prompt", (r) => r !== "").catch((e) => e.message);
  check(/^[$#]$/.test(prompt), `the new cell runs a shell (${prompt})`);
  const kept = await page.text(endedCell);
  check(typeof kept === "string" && kept.includes("Scout : session terminée (code 3)"), `the split cell still says the session ended (${kept})`);
  const relaunchButton = `${cellPath(1)}//button[@aria-label=${JSON.stringify(`relaunch ${endedId}`)} and normalize-space(.)='Relancer']`;
  check((await page.find(relaunchButton)) !== null, "the split cell still offers Relancer");
  const keptOption = await shownOption(selector);
  check(keptOption === "Scout (session terminée (code 3))", `the split cell's selector still shows the agent ended (${keptOption})`);
  const newOption = await shownOption(`${cellPath(2)}//select[starts-with(@aria-label,'agent selector')]`);
  check(newOption === "Plain", `the new cell has no agent (${newOption})`);
  const none = await live();
  check(none?.length === 0, `neither cell launches the agent by itself (${JSON.stringify(none)})`);
  await screenshot("split-ended");

  // Each relaunch the user asks for starts a new program, the only live
  // session; it is ended again before the next.
  const relaunches = [
    { how: "picked again", relaunch: pickScout },
    { how: "by Relancer", relaunch: () => page.click(relaunchButton, "the notice's Relancer") },
    { how: "picked again once more", relaunch: pickScout },
  ];
  let pid = first;
  let session = running?.[0]?.sessionId;
  for (const [round, { how, relaunch }] of relaunches.entries()) {
    if (round > 0) await endSession(`before the agent is ${how}`);
    await relaunch();
    const next = await startedPid(`the agent's banner, ${how}`, pid);
    check(next !== null && next !== pid, `${how}, the agent starts anew (pid ${pid}, then ${next})`);
    const gone = await until("the ended status to go", async () => ((await page.find(endedCell)) === null ? true : null)).catch((e) => e.message);
    check(gone === true, `${how}, the cell no longer says the session ended (${gone})`);
    const again = await until("the live list to have it", async () => {
      const now = await live();
      return now?.length > 0 ? now : null;
    }).catch((e) => e.message);
    check(
      Array.isArray(again) && again.length === 1 && again[0].agentId === agentId && again[0].nodeId === endedId && again[0].sessionId !== session,
      `${how}, the live list has one new session of it, in its cell (${JSON.stringify(again)})`,
    );
    await screenshot(`relaunched-${round + 1}`);
    pid = next ?? pid;
    session = again?.[0]?.sessionId ?? session;
  }
});
