// Tickets, a sprint and a memory note through the page's own bridge in the
// real window: kavo under Xvfb with automation on, on an empty data folder
// with fake agent CLIs on PATH. The first run is passed and a project is
// created through the page; then, as the client code calls them, a ticket
// and a sprint are created, the ticket is put in the sprint, the tickets
// are listed, the ticket's notebook is rewritten, and a memory note is
// created and recalled. The page's `domain://event` listener receives one
// event per change, in order. A screenshot of the screen at each step.
//   node tickets_e2e.mjs <kavo> <fake agent program> <screenshot folder>
// Exits 0 on success, 77 when no X server can be started, 1 on failure.
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { Page, Processes, createProject, kavoEnv, passFirstRun, sleep, startKavo, until, withFakeAgentClis } from "./webdriver.mjs";

const [kavo, fakeAgent, shots] = process.argv.slice(2).map((arg) => resolve(arg));
const processes = new Processes();
const failures = [];
let screenshot = async () => {};

function check(condition, what) {
  console.log(`${condition ? "ok" : "FAILED"}: ${what}`);
  if (!condition) failures.push(what);
  return condition;
}

const CHANGES = ["issueCreated", "sprintCreated", "issueUpdated", "issueSprintChanged", "issueCarnetUpdated", "memorySaved"];

async function main() {
  const fbdir = processes.folder("kavo-tickets-e2e-screen-");
  let display;
  try {
    display = await processes.startXvfb(fbdir);
  } catch (error) {
    console.log(`skipped: no X server could be started (${error.message})`);
    return 77;
  }
  const home = processes.folder("kavo-tickets-e2e-");
  const env = withFakeAgentClis({ ...kavoEnv(display, home), SHELL: "/bin/sh" }, join(home, "bin"), fakeAgent);
  mkdirSync(shots, { recursive: true });
  let step = 0;
  screenshot = async (name) => {
    await sleep(400);
    const file = join(shots, `tickets-${String(++step).padStart(2, "0")}-${name}.xwd`);
    copyFileSync(join(fbdir, "Xvfb_screen0"), file);
    console.log(`screenshot: ${file}`);
  };

  const { wd } = await startKavo(processes, kavo, env);
  const page = new Page(wd, (await wd.openSession(kavo)).sessionId);
  await until("the client to render", () => page.run("return document.getElementById('root')?.childElementCount ?? 0"));
  await passFirstRun(page, check);
  const root = join(home, "projects", "board");
  await createProject(page, "Board", root);
  const projectId = JSON.parse(readFileSync(join(root, ".kavoi", "project.json"), "utf8")).id;
  await screenshot("project");

  // The page's listener, as the client registers it.
  const listening = await page.runAsync(
    `const done = arguments[arguments.length - 1];
     window.__e2eEvents = [];
     window.__KAVO_SHELL_BRIDGE__.listen("domain://event", (e) => window.__e2eEvents.push(e))
       .then(() => done(true), (e) => done(String(e)));`,
  );
  check(listening === true, `the page listens to domain events (${listening})`);

  const call = async (command, request) => {
    const answer = await page.invoke(command, { request });
    check(answer?.ok !== undefined, `${command} answers (${JSON.stringify(answer).slice(0, 300)})`);
    return answer?.ok;
  };
  const ticket = await call("ticket_create", { projectId, title: "Wire the memory panel" });
  check(ticket?.ref === "#1" && ticket?.version === 1, `the ticket is #1 at version 1 (${JSON.stringify(ticket)})`);
  const sprint = await call("sprint_create", { projectId, name: "December" });
  check(sprint?.ticketCount === 0, `the sprint starts empty (${JSON.stringify(sprint)})`);
  const moved = await call("ticket_assign_sprint", { projectId, ref: "#1", sprintId: sprint?.id, expectedVersion: 1 });
  check(moved?.sprintId === sprint?.id && moved?.version === 2, `the ticket is in the sprint (${JSON.stringify(moved)})`);
  const listed = await call("ticket_list", { projectId, sprintId: sprint?.id });
  check(
    listed?.items?.length === 1 && listed.items[0].ref === "#1" && listed.nextCursor == null,
    `the sprint lists the ticket alone (${JSON.stringify(listed)})`,
  );
  const noted = await call("ticket_update_carnet", { projectId, ref: "#1", carnet: "# Notes\n\nStart with the store.\n", expectedVersion: moved?.version });
  check(noted?.version > moved?.version && noted?.carnet == null, `the notebook is rewritten (${JSON.stringify(noted)})`);
  const carnet = readFileSync(join(root, ".kavoi", "tickets", "1", "carnet.md"), "utf8");
  check(carnet.includes("Start with the store."), `the notebook is on disk (${JSON.stringify(carnet)})`);
  await screenshot("tickets");

  const note = await call("create_memory", {
    projectId,
    name: "memory-panel",
    description: "Where the memory panel stands",
    type: "project",
    content: "It writes through the note store.\n",
  });
  check(note?.name === "memory-panel", `the note is saved (${JSON.stringify(note)})`);
  const recalled = await call("recall_memory", { projectId, text: "memory panel", tokenBudget: 100 });
  // The driver hands objects back with their keys in its own order.
  const [entry, ...more] = recalled ?? [];
  check(
    more.length === 0 &&
      entry?.slug === "memory-panel" &&
      entry?.title === "memory-panel" &&
      entry?.hook === "Where the memory panel stands" &&
      entry?.type === "reference",
    `the note is recalled (${JSON.stringify(recalled)})`,
  );

  const seen = await until("the memory event to reach the page", async () => {
    const events = await page.run("return window.__e2eEvents.map((e) => e.type)");
    const changes = events.filter((t) => CHANGES.includes(t));
    return changes.includes("memorySaved") ? changes : null;
  }).catch((e) => e.message);
  check(JSON.stringify(seen) === JSON.stringify(CHANGES), `the page receives each change once, in order (${JSON.stringify(seen)})`);
  await screenshot("done");
  return failures.length === 0 ? 0 : 1;
}

let code = 1;
try {
  code = await main();
} catch (error) {
  console.log(`FAILED: ${error.stack ?? error}`);
  await screenshot("failed").catch(() => undefined);
  code = 1;
} finally {
  await processes.end(code === 0 ? null : (child) => console.log(`--- ${child.name}\n${child.output}`));
}
process.exit(code);
