// The side panels in the real window, end to end: kavo under Xvfb driven
// through WebKitWebDriver, in a project whose folder is a git repository
// with a merge. The git panel stages and commits a file, checks out a
// branch, creates one (a name git refuses is refused in view, changing
// nothing); a "gitGraph" layout draws the merge in two lanes; an agent's
// network is set to "Réseau interdit" and the tiles read what the backend
// resolves; over an advanced project set, "Write" to "Deny" changes only the
// write rules on disk; `kavo_ask_agent` joins the MCP project default after
// its confirmation; a template previews a GFM table; a memory note is saved
// and listed; after an agent starts, the git panel lists the user's files and
// none of Kavo's machine-local ones; the project context panel refuses a FIFO
// and a link to /dev/zero planted as .kavoi/CONTEXT.md, with the window still
// answering, and shows a plain file put back. A step whose commands this
// build lacks is skipped, saying so.
//   node panels_e2e.mjs <kavo> <fake agent program> <screenshot folder>
// Exits 0 on success, 77 when no X server can be started, 1 on failure.
import { execFileSync } from "node:child_process";
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { Page, createAgent, createProject, kavoEnv, openFloatingPanel, passFirstRun, runInWindow, startKavo, until, withFakeAgentClis } from "./webdriver.mjs";

const [kavo, fakeAgent, shots] = process.argv.slice(2).map((arg) => resolve(arg));
const git = (cwd, ...args) => execFileSync("git", args, { cwd, encoding: "utf8", env: { ...process.env, GIT_AUTHOR_NAME: "E2E", GIT_AUTHOR_EMAIL: "e2e@kavo.test", GIT_COMMITTER_NAME: "E2E", GIT_COMMITTER_EMAIL: "e2e@kavo.test" } }).trim();

// A repository on "main" with a branch "feature" merged back (two lanes).
function repositoryWithMerge(root) {
  mkdirSync(root, { recursive: true });
  git(root, "init", "-q", "-b", "main");
  writeFileSync(join(root, "README.md"), "demo\n");
  git(root, "add", "README.md");
  git(root, "commit", "-q", "-m", "initial");
  git(root, "checkout", "-q", "-b", "feature");
  writeFileSync(join(root, "feature.txt"), "feature\n");
  git(root, "add", "feature.txt");
  git(root, "commit", "-q", "-m", "feature work");
  git(root, "checkout", "-q", "main");
  writeFileSync(join(root, "main.txt"), "main\n");
  git(root, "add", "main.txt");
  git(root, "commit", "-q", "-m", "main work");
  git(root, "merge", "-q", "--no-ff", "-m", "merge feature", "feature");
}

// The JSON documents under `folder` whose text holds `needle`.
function documentsHolding(folder, needle) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name.endsWith(".json") && readFileSync(path, "utf8").includes(needle)) found.push(path);
    }
  };
  walk(folder);
  return found;
}

await runInWindow({ prefix: "panels", shots }, async ({ processes, display, home, check, screenshot }) => {
  const env = withFakeAgentClis({ ...kavoEnv(display, home), SHELL: "/bin/sh" }, join(home, "bin"), fakeAgent);
  check(!existsSync(join(env.XDG_DATA_HOME, "app.kavo.ide")), "the data folder is empty before the start");

  const root = join(home, "projects", "repo");
  repositoryWithMerge(root);
  writeFileSync(join(root, "notes.txt"), "to commit\n");

  const { wd } = await startKavo(processes, kavo, env);
  const page = new Page(wd, (await wd.openSession(kavo)).sessionId);
  await until("the client to render", () => page.run("return document.getElementById('root')?.childElementCount ?? 0"));
  await passFirstRun(page, check);
  await createProject(page, "Repo", root);
  const projectId = await until("the project's id", async () => {
    const listed = await page.invoke("list_projects", {});
    return listed.ok?.find((p) => p.root === root)?.id ?? null;
  });
  await screenshot("project");

  // Whether the backend serves every command a step needs; says so when not.
  const serves = async (what, commands) => {
    for (const [command, args] of commands) {
      const answer = await page.invoke(command, args);
      const message = String(answer.err?.message ?? answer.err ?? "");
      if (/Command \S+ not found/.test(message)) {
        console.log(`skipped: ${what} (this build has no command ${command})`);
        return false;
      }
    }
    return true;
  };
  const openPanel = (title) => openFloatingPanel(page, title);
  // A floating panel covers the menus: it is closed, and gone, before the next one opens.
  const closePanel = async (title) => {
    await page.click(`//button[@aria-label=${JSON.stringify(`Fermé — ${title}`)}]`, `the ${title} panel's close button`);
    await until(`the ${title} panel to close`, async () => !(await page.find(`//button[@aria-label=${JSON.stringify(`Fermé — ${title}`)}]`)));
  };
  const textOf = (xpath) => page.text(xpath);
  // Whether the element lies whole inside the window and every scrolled box around it.
  const shownWhole = (xpath) =>
    page.run(
      `const el = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
       if (!el) return false;
       const box = el.getBoundingClientRect();
       const inside = (r, o) => r.left >= o.left - 0.5 && r.top >= o.top - 0.5 && r.right <= o.right + 0.5 && r.bottom <= o.bottom + 0.5;
       let shown = inside(box, { left: 0, top: 0, right: innerWidth, bottom: innerHeight });
       for (let p = el.parentElement; p; p = p.parentElement)
         if (/auto|scroll|hidden/.test(getComputedStyle(p).overflowX + getComputedStyle(p).overflowY)) shown = shown && inside(box, p.getBoundingClientRect());
       return shown;`,
      xpath,
    );
  const branchesLine = () => textOf("//section[@aria-label='Branches']//p");

  // Git: stage, commit, check out a branch.
  if (await serves("the git panel", [["git_status", { projectId }], ["git_branches", { projectId }], ["git_log", { projectId, limit: 1 }]])) {
    await openPanel("Git");
    await page.click("//button[@aria-label='stage notes.txt']", "stage notes.txt");
    await until("notes.txt staged", () => page.find("//button[@aria-label='unstage notes.txt']"));
    await page.type("//input[@aria-label='commit message']", "Add notes", "the commit message");
    await page.click("//button[@type='submit' and normalize-space(.)='Commit']", "Commit");
    const committed = await until("the commit in the repository", () => (git(root, "log", "-1", "--format=%s") === "Add notes" ? true : null)).catch((e) => e.message);
    check(committed === true, `the commit is in the repository (${committed})`);
    await page.click("//button[@aria-label='checkout feature']", "checkout feature");
    const head = await until("HEAD on feature", () => (git(root, "symbolic-ref", "--short", "HEAD") === "feature" ? true : null)).catch((e) => e.message);
    check(head === true, `HEAD points at feature (${head})`);
    const current = await until("the panel to read Current: feature", async () => ((await textOf("//section[@aria-label='Branches']//p")) === "Current: feature" ? true : null)).catch((e) => e.message);
    check(current === true, `the panel reads Current: feature (${current})`);
    await screenshot("git-panel");

    // Create & checkout: a new branch at the current commit, made current.
    const tip = git(root, "rev-parse", "HEAD");
    await page.type("//input[@aria-label='new branch name']", "fix/checkout", "the new branch name");
    await page.click("//button[@type='submit' and normalize-space(.)='Create & checkout']", "Create & checkout");
    const made = await until("HEAD on fix/checkout", () => (git(root, "symbolic-ref", "--short", "HEAD") === "fix/checkout" ? true : null)).catch((e) => e.message);
    check(made === true && git(root, "rev-parse", "fix/checkout") === tip, `Create & checkout makes fix/checkout at the current commit and checks it out (${made})`);
    const shownCurrent = await until("the panel to read Current: fix/checkout", async () => ((await branchesLine()) === "Current: fix/checkout" ? true : null)).catch((e) => e.message);
    check(shownCurrent === true, `the panel reads Current: fix/checkout (${shownCurrent})`);
    check((await page.find("//section[@aria-label='Branches']//li[normalize-space(.)='fix/checkout']")) !== null, "the new branch is listed");
    await screenshot("git-branch-created");

    // A name git refuses as a branch: the refusal shows where the user looks, nothing changes.
    const refs = git(root, "for-each-ref", "--format=%(refname) %(objectname)");
    await page.type("//input[@aria-label='new branch name']", "two words", "the refused branch name");
    await page.click("//button[@type='submit' and normalize-space(.)='Create & checkout']", "Create & checkout");
    const alert = "//section[@aria-label='Branches']//*[@role='alert']";
    const refusal = await until("the refusal", () => page.text(alert)).catch((e) => e.message);
    check(String(refusal).includes("'two words' is not a valid branch name"), `git's refusal shows beside the form (${refusal})`);
    const inView = await until("the refusal in view", async () => ((await shownWhole(alert)) ? true : null)).catch((e) => e.message);
    check(inView === true, `the refusal lies in view (${inView})`);
    check(git(root, "for-each-ref", "--format=%(refname) %(objectname)") === refs && git(root, "symbolic-ref", "--short", "HEAD") === "fix/checkout", "the refused name changes nothing in the repository");
    await screenshot("git-branch-refused");
    await closePanel("Git");
  }

  // A gitGraph layout: its name through the window's prompt, then the merge in two lanes.
  if (await serves("the git graph layout", [["git_graph", { projectId, limit: 1 }], ["list_layouts", { projectId }]])) {
    await page.click("//button[@aria-label='create layout']", "create layout");
    await page.click("//button[@aria-label='create git graph layout']", "create git graph layout");
    await until("the layout name prompt", async () => {
      try {
        return (await wd.call("GET", `/session/${page.id}/alert/text`)) === "New layout name:" ? true : null;
      } catch {
        return null;
      }
    });
    await wd.call("POST", `/session/${page.id}/alert/text`, { text: "History" });
    await wd.call("POST", `/session/${page.id}/alert/accept`, {});
    const merge = "//div[@role='listitem'][contains(@aria-label, ': merge feature')]";
    await until("the merge row", () => page.find(merge));
    const drawing = await page.run(
      `const row = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
       const svg = row.querySelector("svg");
       return { width: svg.getAttribute("width"), curves: [...svg.querySelectorAll("path")].filter((p) => p.getAttribute("d").includes("C")).length };`,
      merge,
    );
    check(drawing.width === "40" && drawing.curves === 1, `the merge opens a second lane (${JSON.stringify(drawing)})`);
    await screenshot("git-graph");
  }

  // Network permission of an agent, and the tiles as the backend resolves them.
  const permissionCommands = [
    ["get_project_system_permissions", { projectId }],
    ["get_project_permissions", { projectId }],
    ["get_mcp_tool_permissions", { projectId }],
  ];
  if (await serves("the permissions panel", permissionCommands)) {
    const agentId = await createAgent(page, { name: "Netty", profileName: "Claude Code", manifest: join(root, ".kavoi", "agents.json") });
    await until("the agents panel to close", async () => !(await page.find("//button[@aria-label='Fermé — Agents']")));
    await openPanel("Permissions");
    await page.click("//button[starts-with(normalize-space(.), 'Netty')]", "the agent's card");
    await page.select("//select[@aria-label='Réseau — Netty network']", "Réseau interdit", "Réseau interdit");
    await page.click("//button[@aria-label='Save network']", "Save network");
    const resolved = await until("the saved override", async () => {
      const r = await page.invoke("resolve_agent_system_permissions", { request: { projectId, agentId } });
      return r.ok?.wanted === "deny" ? r.ok : null;
    }).catch((e) => e.message);
    const tiles = await until("the tiles", async () => {
      const t = await page.run(`return ["wanted","effective","runtime","control"].map((k) => document.querySelector("[data-testid=tile-" + k + "] div:last-child")?.textContent);`);
      return t[0] === "Réseau interdit" ? t : null;
    }).catch((e) => e.message);
    const label = { allow: "Réseau autorisé", deny: "Réseau interdit", ask: "Réseau demande" };
    check(
      Array.isArray(tiles) && typeof resolved === "object" && tiles[1] === label[resolved.effective] && tiles[2] === (resolved.runtimeLock.state === "locked" ? "Runtime verrouillé" : resolved.runtimeControl.mode === "readOnly" ? "Aucun runtime actif" : "Runtime modifiable"),
      `the tiles read the backend's resolution (${JSON.stringify(tiles)}; ${JSON.stringify(resolved)})`,
    );
    await screenshot("network");

    // An advanced project set: Write to Deny changes only the write rules on disk.
    const advanced = {
      fallback: "ask",
      rules: [
        { capability: "read", effect: "deny", paths: ["secrets/**"], commands: [] },
        { capability: "write", effect: "allow", paths: ["docs/**"], commands: [] },
        { capability: "executeBash", effect: "allow", paths: [], commands: [{ matcher: { kind: "prefix", value: "git " }, effect: "allow" }] },
      ],
    };
    const stored = await page.invoke("update_project_permissions", { request: { projectId, permissions: advanced } });
    check(!stored.err, `the advanced set is stored through the bridge (${JSON.stringify(stored)})`);
    await page.click("//h2[normalize-space(.)='Permissions']/following-sibling::div//button[normalize-space(.)='Refresh']", "the permissions panel's Refresh");
    await page.click("//button[starts-with(normalize-space(.), 'Project defaults')]", "the project card");
    await until("the advanced badge", () => page.find("//span[normalize-space(.)='Advanced']")).catch(async (e) => {
      console.log("BODY", await page.run("return document.body.innerText.slice(0, 4000)"));
      throw e;
    });
    const [file] = documentsHolding(join(root, ".kavoi"), "docs/**");
    const before = file ? JSON.parse(readFileSync(file, "utf8")) : null;
    await page.click("//div[@role='group' and @aria-label='Write permission']//button[normalize-space(.)='Deny']", "Write: Deny");
    await page.click("(//section[@aria-label='Project defaults']//button[normalize-space(.)='Save'])[1]", "Save");
    const after = await until("the saved set on disk", () => {
      const now = file ? JSON.parse(readFileSync(file, "utf8")) : null;
      return JSON.stringify(now) !== JSON.stringify(before) ? now : null;
    }).catch((e) => e.message);
    const rulesOf = (doc) => JSON.stringify(doc?.projectDefaults?.rules ?? doc?.project_defaults?.rules ?? doc?.defaults?.rules ?? doc);
    const others = (doc) => rulesOf(doc) === "undefined" ? null : JSON.parse(rulesOf(doc)).filter?.((r) => r.capability !== "write");
    check(
      file !== undefined && typeof after === "object" && JSON.stringify(others(after)) === JSON.stringify(others(before)) && rulesOf(after).includes('"deny"') && !rulesOf(after).includes("docs/**"),
      `only the write rules changed on disk (${file}: ${rulesOf(before)} → ${rulesOf(after)})`,
    );
    await screenshot("write-deny");

    // kavo_ask_agent joins the project default after its confirmation.
    await page.click("//button[@role='tab' and normalize-space(.)='Tools MCP Kavo']", "the MCP tab");
    // The last rows sit under the panel's horizontal scroll bar when scrolled to the bottom edge.
    await page.element("//input[@id='mcp-tool-kavo_ask_agent']", "kavo_ask_agent");
    await page.run("document.getElementById('mcp-tool-kavo_ask_agent').scrollIntoView({ block: 'center' });");
    await page.click("//input[@id='mcp-tool-kavo_ask_agent']", "kavo_ask_agent");
    await page.click("//button[normalize-space(.)='Enregistrer']", "Enregistrer");
    await page.click("//div[@role='alert']//button[normalize-space(.)='Confirmer']", "Confirmer");
    const mcp = await until("the saved default", async () => {
      const doc = await page.invoke("get_mcp_tool_permissions", { projectId });
      return doc.ok?.projectDefault?.allowedTools?.includes("kavo_ask_agent") ? doc.ok.projectDefault.allowedTools : null;
    }).catch((e) => e.message);
    check(Array.isArray(mcp), `kavo_ask_agent is in the MCP project default (${JSON.stringify(mcp)})`);
    await screenshot("mcp");
    await closePanel("Permissions");
  }

  // A template previewing a GFM table.
  if (await serves("the templates panel", [["list_templates", {}]])) {
    await openPanel("Templates");
    await page.click("//button[@aria-label='create template']", "create template");
    await page.type("//input[@aria-label='template name']", "Tabular", "the template name");
    await page.select("//select[@aria-label='template default profile']", "Claude Code", "the default profile");
    // WebKit's driver types a line break as the Enter key.
    const ENTER = "\uE007";
    await page.type("//textarea[@aria-label='template content']", ["| tool | use |", "|---|---|", "| git | history |", ""].join(ENTER), "the content");
    await page.click("//button[@role='tab' and normalize-space(.)='Preview']", "Preview");
    const cells = await until("the preview's table", async () => {
      const found = await page.run(`return [...document.querySelectorAll("[data-testid=markdown-preview] th, [data-testid=markdown-preview] td")].map((c) => c.textContent);`);
      return found.length > 0 ? found : null;
    }).catch(async (e) => `${e.message}: ${await page.text("//*[@data-testid='markdown-preview']")} / ${await page.run("return document.querySelector(\"textarea[aria-label='template content']\")?.value ?? null;")}`);
    check(JSON.stringify(cells) === JSON.stringify(["tool", "use", "git", "history"]), `the preview draws the table (${JSON.stringify(cells)})`);
    await page.click("//button[@aria-label='Save template']", "Save template");
    const listed = await until("the template's row", () => page.find("//button[@aria-label='edit Tabular']")).catch((e) => e.message);
    check(typeof listed === "string" && !listed.startsWith("timed out"), "the template is listed");
    await screenshot("template");
    await closePanel("Templates");
  }

  // A memory note saved and listed.
  if (await serves("the memory panel", [["read_memory_index", { projectId }]])) {
    await openPanel("Memory");
    await page.click("//button[@aria-label='create memory']", "create memory");
    // A note's name is its kebab-case slug.
    await page.type("//input[@aria-label='memory name']", "release-steps", "the note name");
    await page.type("//input[@aria-label='memory description']", "How we ship", "the description");
    await page.type("//textarea[@aria-label='memory content']", "Tag, build, ship.", "the content");
    await page.click("//button[@aria-label='Save note']", "Save note");
    const listed = await until("the note's row", () => page.find("//button[@aria-label='edit memory release-steps']")).catch((e) => e.message);
    const memoryText = await page.run("return [...document.querySelectorAll('[role=dialog]')].map((d) => d.innerText).join(' | ').slice(0, 1500);");
    check(typeof listed === "string" && !listed.startsWith("timed out"), `the note is listed (${listed}; ${memoryText})`);
    await screenshot("memory");
    await closePanel("Memory");
  }

  // An agent started: the git panel lists the user's files and what the team
  // may share, and none of the run folders, logs, locks and records Kavo keeps per machine.
  if (await serves("the git panel after an agent start", [["git_status", { projectId }], ["list_live_agents", { projectId }]])) {
    writeFileSync(join(root, "mine.txt"), "the user's\n");
    const runnerId = await createAgent(page, { name: "Runner", profileName: "Claude Code", manifest: join(root, ".kavoi", "agents.json") });
    await openPanel("Agents");
    await page.click("//button[@aria-label='launch Runner']", "the agent's launch button");
    // The start lays out the agent's run folder, its MCP wiring last.
    const started = await until("the agent's run folder", () => (existsSync(join(root, ".kavoi", "run", runnerId, ".mcp.json")) ? true : null)).catch((e) => e.message);
    check(started === true, `the agent is started in its run folder (${started})`);
    await closePanel("Agents");
    const ignored = git(root, "status", "--porcelain", "--ignored", "-uall").split("\n").filter((l) => l.startsWith("!! ")).map((l) => l.slice(3));
    check(ignored.some((p) => p.startsWith(".kavoi/run/")), `Kavo wrote its run folder, which git ignores (${JSON.stringify(ignored)})`);
    await openPanel("Git");
    await until("the user's file in the panel", () => page.find("//button[@aria-label='stage mine.txt']"));
    const listed = await page.run(`return [...document.querySelectorAll("section[aria-label='Changes'] button[aria-label^='stage '], section[aria-label='Changes'] button[aria-label^='unstage ']")].map((b) => b.getAttribute("aria-label").replace(/^(un)?stage /, ""));`);
    const local = /^\.kavoi\/(run|requests|conversations|background-tasks|app-data)\/|^\.kavoi\/(live-state|layouts|layout)\.json$|^\.kavoi\/memory\/\.index\/|\.lock$|\.tmp$/;
    check(listed.includes("mine.txt") && !listed.some((p) => local.test(p) || ignored.includes(p)), `the panel lists the user's files and none of Kavo's machine-local ones (${JSON.stringify(listed)})`);
    await screenshot("git-after-agent");
    await closePanel("Git");
  }

  // The context file lies where a confined agent writes: what it plants
  // there is refused, never waited on nor followed, and left as it is.
  if (await serves("the project context panel", [["read_project_context", { projectId }]])) {
    const contextFile = join(root, ".kavoi", "CONTEXT.md");
    const contextPanel = "//section[.//textarea[@aria-label='project context']]";
    const contextAlert = `${contextPanel}//*[@role='alert']`;
    const contextText = () => page.run("return document.querySelector(\"textarea[aria-label='project context']\")?.value ?? null;");
    const planted = [
      { name: "fifo", plant: () => execFileSync("mkfifo", [contextFile]), is: (st) => st.isFIFO(), refusal: `${contextFile} is a FIFO, not a regular file` },
      { name: "link-to-dev-zero", plant: () => symlinkSync("/dev/zero", contextFile), is: (st) => st.isSymbolicLink(), refusal: `${contextFile} is a link, and no link is followed in the project` },
    ];
    for (const { name, plant, is, refusal } of planted) {
      rmSync(contextFile, { force: true });
      plant();
      await openPanel("Project context");
      const shown = await until(`the refusal of the ${name}`, () => page.text(contextAlert)).catch((e) => e.message);
      check(typeof shown === "string" && shown.includes(refusal), `the panel names the refusal of the ${name} (${shown})`);
      check((await contextText()) === "", `the panel shows no text from the ${name}`);
      await screenshot(`context-${name}`);
      await closePanel("Project context");
      const answers = await page.invoke("list_projects", {});
      check(answers.ok?.some((p) => p.root === root) === true, `the window still answers after the ${name} (${JSON.stringify(answers.err ?? null)})`);
      check(is(lstatSync(contextFile)), `the planted ${name} is left as it was`);
    }

    rmSync(contextFile, { force: true });
    const plain = "# Demo\n\nThe team's notes for agents.\n";
    writeFileSync(contextFile, plain);
    await openPanel("Project context");
    const read = await until("the plain file's text", async () => ((await contextText()) === plain ? true : null)).catch((e) => e.message);
    check(read === true && (await page.find(contextAlert)) === null, `the panel shows the plain file's text and no error (${read}; ${await page.text(contextAlert)})`);
    await screenshot("context-plain");
    await closePanel("Project context");
  }
});
