// The tickets panel in the real window, end to end: kavo under Xvfb with
// automation on, driven through WebKitWebDriver. It starts where a new user
// starts, on an empty data folder, with fake agent CLIs on PATH whose
// `claude` runs the fake assistant program; the first run stores the
// Claude profile the assistant then uses. Through the page: two sprints
// made in the sprints manager; a ticket created with a sprint chosen
// (created, then moved, then opened); its carnet saved with "Save carnet"
// in view and on top, unscrolled, on the 1280x800 screen; its title edited while another
// change goes through the page's bridge (the conflict banner, the typed
// title kept, a second save that succeeds); a ticket linked through the
// picker; the ticket moved to the other sprint from its row; the sprints
// reordered in the manager; the assistant asked, its final answer
// replacing the pending turn. A screenshot of the screen at each step.
//   node tickets_panel_e2e.mjs <kavo> <fake assistant program> <screenshot folder>
// Exits 0 on success, 77 when no X server can be started or the ticket
// commands are not built, 1 on failure.
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { Page, createProject, kavoEnv, openFloatingPanel, passFirstRun, runInWindow, startKavo, until, withFakeAgentClis } from "./webdriver.mjs";

const [kavo, assistant, shots] = process.argv.slice(2).map((arg) => resolve(arg));

const q = (text) => JSON.stringify(text);
const detail = (ref) => `//div[@role='dialog'][.//h2[normalize-space(.)=${q(`ticket ${ref}`)}]]`;
const manager = "//div[@role='dialog' and @aria-label='manage sprints']";

await runInWindow({ prefix: "tickets-panel", shots }, async ({ processes, display, home, check, screenshot }) => {
  const env = withFakeAgentClis({ ...kavoEnv(display, home), SHELL: "/bin/sh" }, join(home, "bin"), assistant);
  check(!existsSync(join(env.XDG_DATA_HOME, "app.kavo.ide")), "the data folder is empty before the start");

  const { wd } = await startKavo(processes, kavo, env);
  const page = new Page(wd, (await wd.openSession(kavo)).sessionId);
  await until("the client to render", () => page.run("return document.getElementById('root')?.childElementCount ?? 0"));
  await passFirstRun(page, check);
  const root = join(home, "projects", "board");
  await createProject(page, "Board", root);
  const projectId = JSON.parse(readFileSync(join(root, ".kavoi", "project.json"), "utf8")).id;
  const call = async (command, request) => {
    const answer = await page.invoke(command, { request: { projectId, ...request } });
    if (answer?.err) throw new Error(`${command}: ${JSON.stringify(answer.err)}`);
    return answer.ok;
  };
  const probe = await page.invoke("sprint_list", { request: { projectId } });
  if (probe?.err?.message === "not built") {
    console.log("skipped: the ticket commands are not built");
    return 77;
  }
  await screenshot("project");

  // The tickets panel, floating.
  await openFloatingPanel(page, "Tickets");
  await until("the empty tickets panel", () => page.find("//p[normalize-space(.)='No tickets.']"));
  await screenshot("panel");

  // Two sprints, made in the manager.
  await page.click("//button[@aria-label='manage sprints']", "the sprints button");
  for (const name of ["Alpha", "Beta"]) {
    await page.type(`${manager}//input[@aria-label='new sprint name']`, name, "the new sprint name");
    await page.click(`${manager}//button[normalize-space(.)='Create sprint']`, "create sprint");
    await until(`the row of ${name}`, () => page.find(`${manager}//section[@aria-label=${q(`sprint row ${name}`)}]`));
  }
  const sprints = await call("sprint_list", {});
  check(JSON.stringify(sprints.items.map((s) => s.name)) === '["Alpha","Beta"]', `the manager made two sprints (${JSON.stringify(sprints)})`);
  const [alpha, beta] = sprints.items.map((s) => s.id);
  await page.click(`${manager}/header//button[normalize-space(.)='Close']`, "the manager's close button");

  // A ticket created with a sprint chosen: created, moved, then opened.
  await page.click("//button[normalize-space(.)='New']", "the new ticket button");
  await page.type("//input[@aria-label='new ticket title']", "First ticket", "the new ticket title");
  await page.click("//button[@aria-label='choose sprint for new ticket']", "the sprint chooser");
  await page.click("//button[@role='option' and @aria-label='select sprint Alpha']", "sprint Alpha");
  await page.click("//button[@type='submit' and normalize-space(.)='Create']", "the create button");
  await until("the new ticket's detail", () => page.find(detail("#1")));
  const created = await call("ticket_read", { ref: "#1", includeCarnet: false });
  check(created.title === "First ticket" && created.sprintId === alpha, `the ticket is made, then moved to Alpha, before it opens (${JSON.stringify(created)})`);
  await screenshot("created");

  // The carnet: "Save carnet" is clickable where the dialog opened, neither
  // under its bottom edge nor under the assistant's button.
  await page.type(`${detail("#1")}//textarea[@aria-label='ticket carnet']`, "Start with the store.", "the carnet");
  const saveCarnet = `${detail("#1")}//button[normalize-space(.)='Save carnet']`;
  await page.element(saveCarnet, "the enabled Save carnet");
  const reach = await page.run(
    `const el = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     const r = el.getBoundingClientRect();
     const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
     let scrolled = 0;
     for (let p = el.parentElement; p; p = p.parentElement) scrolled += p.scrollTop;
     return { onTop: hit !== null && el.contains(hit), inWindow: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth, scrolled, window: [innerWidth, innerHeight], screen: [screen.width, screen.height] };`,
    saveCarnet,
  );
  check(reach.onTop && reach.inWindow && reach.scrolled === 0, `Save carnet is in view and on top without scrolling (${JSON.stringify(reach)})`);
  await page.click(saveCarnet, "Save carnet");
  const noted = await until("the saved carnet", async () => {
    const t = await call("ticket_read", { ref: "#1", includeCarnet: true });
    return t.carnet?.includes("Start with the store.") ? t : null;
  }).catch((e) => e.message);
  check(typeof noted === "object", `the carnet is saved (${JSON.stringify(noted)})`);
  // The page holds the saved carnet (nothing left to save) before the next edit.
  await until("the carnet saved in the page", async () => {
    const el = await page.find(saveCarnet);
    return el && !(await page.wd.call("GET", `/session/${page.id}/element/${el}/enabled`)) ? true : null;
  });
  await screenshot("carnet");

  // Its title edited while another window changes it: the save meets the
  // conflict, the typed title stays, and a second save goes through. The
  // other change's event is held back until the checks are done, as when it
  // comes late: else the reload it starts can beat the click (the save is
  // then disabled, or no longer stale) or clear the banner.
  await page.type("//input[@id='td-title']", " edited", "the title field");
  await page.run(
    `const deliver = window.__KAVO_DELIVER__;
     const held = [];
     window.__e2eRelease = () => { window.__KAVO_DELIVER__ = deliver; for (const go of held.splice(0)) go(); };
     window.__KAVO_DELIVER__ = (entries, lengths) => new Promise((settle) => held.push(() => settle(deliver(entries, lengths))));`,
  );
  const raced = await page.runAsync(
    `const [projectId, version, done] = arguments;
     window.__KAVO_SHELL_BRIDGE__
       .invoke("ticket_update", { request: { projectId, ref: "#1", expectedVersion: version, description: "changed elsewhere" } })
       .then(() => {
         const save = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Save changes");
         save.click();
         done("clicked");
       }, (e) => done(JSON.stringify(e)));`,
    [projectId, (typeof noted === "object" ? noted : created).version],
  );
  check(raced === "clicked", `the other change went through before the save (${raced})`);
  // While the ticket is read again the alert is the save's error; the banner follows.
  const BANNER = "This ticket was modified elsewhere and reloaded. Re-apply your change.";
  const banner = await until("the conflict banner", () =>
    page.text(`${detail("#1")}//*[@role='alert']`).then((t) => (t === BANNER ? t : null)),
  ).catch((e) => e.message);
  const alerts = await page.run(`return [...document.querySelectorAll("[role='alert']")].map((a) => a.textContent);`);
  check(banner === BANNER && alerts.length === 1, `the conflict banner shows, alone (${banner}; ${JSON.stringify(alerts)})`);
  const kept = await page.run("return document.getElementById('td-title').value;");
  const description = await page.run("return document.getElementById('td-desc').value;");
  check(kept === "First ticket edited" && description === "changed elsewhere", `the typed title stays, the other change shows (${kept} / ${description})`);
  await screenshot("conflict");
  await page.run("window.__e2eRelease();");
  // The late event reloads the ticket, which ends the banner, before the second save.
  await until("the late event's reload", async () => (await page.find(`${detail("#1")}//*[@role='alert']`)) === null);
  await page.click(`${detail("#1")}//button[normalize-space(.)='Save changes']`, "save changes again");
  const saved = await until("the second save", async () => {
    const t = await call("ticket_read", { ref: "#1", includeCarnet: false });
    return t.title === "First ticket edited" ? t : null;
  }).catch((e) => e.message);
  check(saved?.description === "changed elsewhere", `the second save keeps both changes (${JSON.stringify(saved)})`);
  await screenshot("saved");

  // A link through the picker.
  await call("ticket_create", { title: "Second ticket", priority: "low" });
  await page.click(`${detail("#1")}//button[@aria-label='add link']`, "add link");
  await page.click("//div[@role='dialog']//button[@aria-label='select ticket #2']", "ticket #2 in the picker");
  const linked = await until("the link", async () => {
    const t = await call("ticket_read", { ref: "#1", includeCarnet: false });
    return t.links.length > 0 ? t.links : null;
  }).catch((e) => e.message);
  check(JSON.stringify(linked) === '[{"targetRef":"#2","kind":"relatesTo"}]', `#1 relates to #2 (${JSON.stringify(linked)})`);
  await page.element(`${detail("#1")}//button[@aria-label='open ticket #2']`, "the link's chip");
  await screenshot("linked");
  await page.click("//button[@aria-label='close ticket #1']", "the detail's close button");
  await until("the detail to close", async () => !(await page.find(detail("#1"))));

  // Moved to the other sprint from its row.
  await page.select("//select[@aria-label='sprint for #1']", "Beta", "Beta in the row's select");
  const moved = await until("the move", async () => {
    const t = await call("ticket_read", { ref: "#1", includeCarnet: false });
    return t.sprintId === beta ? t : null;
  }).catch((e) => e.message);
  check(typeof moved === "object", `#1 is in Beta (${JSON.stringify(moved)})`);
  await page.element("//section[@aria-label='sprint section Beta']//button[@aria-label='open ticket #1']", "#1 under Beta");
  await screenshot("moved");

  // Sprints reordered in the manager.
  await page.click("//button[@aria-label='manage sprints']", "the sprints button");
  await page.click(`${manager}//button[@aria-label='move sprint Beta up']`, "Beta up");
  const order = await until("the new order", async () => {
    const names = (await call("sprint_list", {})).items.map((s) => s.name);
    return names[0] === "Beta" ? names : null;
  }).catch((e) => e.message);
  check(JSON.stringify(order) === '["Beta","Alpha"]', `Beta comes first (${JSON.stringify(order)})`);
  const first = await until("Beta's row first", () => page.find(`(${manager}//section[starts-with(@aria-label,'sprint row ')])[1][@aria-label='sprint row Beta']`)).catch((e) => e.message);
  check(!String(first).startsWith("timed out"), `the manager shows Beta first (${first})`);
  await screenshot("reordered");
  await page.click(`${manager}/header//button[normalize-space(.)='Close']`, "the manager's close button");

  // The assistant: its final answer replaces the pending turn.
  await page.click("//section[@aria-label='sprint section Beta']//button[@aria-label='open ticket #1']", "#1's chip");
  await page.click(`${detail("#1")}//button[@aria-label="ouvrir l'assistant IA"]`, "the assistant button");
  await page.select(`//select[@aria-label="profil de l'assistant"]`, "Claude Code", "the assistant's profile");
  await page.click("//button[normalize-space(.)='Ouvrir la conversation']", "open the conversation");
  await page.type(`//textarea[@aria-label="message à l'assistant"]`, "Summarise this ticket", "the message");
  await page.click("//button[normalize-space(.)='Envoyer']", "the send button");
  const answered = await until("the assistant's answer", () =>
    page.run(
      `const turns = [...document.querySelectorAll("[data-testid='chat-transcript'] [data-role]")];
       const last = turns[turns.length - 1];
       return last && last.dataset.role === "assistant" && !last.querySelector("[role='status']")
         ? turns.map((t) => [t.dataset.role, t.textContent]) : null;`,
    ),
  ).catch((e) => e.message);
  check(JSON.stringify(answered) === '[["user","Summarise this ticket"],["assistant","done"]]', `the final answer replaces the pending turn (${JSON.stringify(answered)})`);
  await screenshot("assistant");
});
