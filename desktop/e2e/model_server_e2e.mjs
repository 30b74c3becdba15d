// An OpenCode agent bound to a local model server, launched in the real
// window while the server is slow to answer: kavo under Xvfb with
// automation on, driven through WebKitWebDriver, from an empty data folder
// with fake agent CLIs and a fake `llama-server` on PATH that answers its
// health check only seconds after it starts. Through the page: the first
// run (OpenCode is installed after it); "Paramètres", "Profils IA", "Configurer les profils": a model server
// on a local .gguf file and a free port, started on demand, the OpenCode
// profile ticked and bound to it; a project, an agent on that profile, its launch from the
// agents panel. While the launch waits, the agent's row shows the server
// starting, and the page receives the server's statuses, in order, before
// the agent is launched; the server is then the fake one, started once
// with the file and the port.
//   node model_server_e2e.mjs <kavo> <fake agent program> <fake llama-server> <screenshot folder>
// Exits 0 on success, 77 when no X server can be started, 1 on failure.
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  BOUND,
  Page,
  createAgent,
  createProject,
  freePort,
  kavoEnv,
  openFloatingPanel,
  passFirstRun,
  runInWindow,
  startKavo,
  until,
  withFakeAgentClis,
} from "./webdriver.mjs";

const [kavo, fakeAgent, fakeLlama, shots] = process.argv.slice(2).map((arg) => resolve(arg));

// How long the fake server keeps its health check unanswered.
const LATE_MS = 6000;
const OPENCODE = "OpenCode + llama.cpp";
const q = (text) => JSON.stringify(text);
const button = (label) => `//button[normalize-space(.)=${q(label)}]`;

// A controlled box takes a whole new value the way a user's edit arrives.
async function replaceValue(page, xpath, value) {
  await page.element(xpath);
  await page.run(
    `const el = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, arguments[1]);
     el.dispatchEvent(new Event("input", { bubbles: true }));`,
    xpath,
    value,
  );
}

await runInWindow({ prefix: "model-server", shots }, async ({ processes, display, home, check, screenshot }) => {
  const bin = join(home, "bin");
  const record = join(home, "llama-record.json");
  const env = {
    ...withFakeAgentClis({ ...kavoEnv(display, home), SHELL: "/bin/sh" }, bin, fakeAgent),
    FAKE_LLAMA_MODE: `serve:${LATE_MS}`,
    FAKE_LLAMA_RECORD: record,
  };
  copyFileSync(fakeLlama, join(bin, "llama-server"));
  const model = join(home, "models", "journey.gguf");
  mkdirSync(join(home, "models"));
  writeFileSync(model, "GGUF fake weights\n");
  const dataDir = join(env.XDG_DATA_HOME, "app.kavo.ide");
  check(!existsSync(dataDir), "the data folder is empty before the start");

  const { wd, app } = await startKavo(processes, kavo, env);
  const page = new Page(wd, (await wd.openSession(kavo)).sessionId);
  await until("the client to render", () => page.run("return document.getElementById('root')?.childElementCount ?? 0"));
  await passFirstRun(page, check);
  // OpenCode, installed after the first run, runs the fake agent.
  writeFileSync(join(bin, "opencode"), `#!/bin/sh\nexec ${q(fakeAgent)} "$@"\n`);
  chmodSync(join(bin, "opencode"), 0o755);

  // The server and the OpenCode profile bound to it, as a user sets them.
  await page.click("//button[@aria-haspopup='menu' and normalize-space(.)='Paramètres']", "the settings menu");
  await page.click("//div[@role='menu']//button[contains(., 'Profils IA')]", "the AI profiles item");
  await page.click(button("Configurer les profils"), "configure the profiles");
  const port = await freePort();
  await page.click("//button[@aria-label='add model server']", "add a model server");
  await page.type("//input[@aria-label='server name']", "Journey local", "the server name");
  await page.click(button("Fichier .gguf local"), "a local file as the source");
  await page.type("//input[@aria-label='local gguf file']", model, "the model file");
  await replaceValue(page, "//input[@aria-label='server served model name']", "journey");
  await replaceValue(page, "//input[@aria-label='server port']", String(port));
  await replaceValue(page, "//input[@aria-label='server base url']", `http://127.0.0.1:${port}/v1`);
  // Kavo starts it when a launch needs it.
  if (!(await page.run("return document.querySelector(\"input[aria-label='server auto start']\").checked;")))
    await page.click("//input[@aria-label='server auto start']", "the server's auto start");
  // The button waits for the form's checks and the command's preview; a
  // click before that does nothing (on a loaded machine, often).
  await until("the save button to be enabled", () =>
    page.run("return document.querySelector(\"button[aria-label='save model server']\")?.disabled === false;"),
  );
  await page.click("//button[@aria-label='save model server']", "save the server");
  // Under load a click can land while the editor redraws (its preview) and
  // be lost: the form then still shows, enabled, with nothing saved. The
  // click is given again then, and said.
  let clicks = 1;
  let lastClick = Date.now();
  const server = await until("the saved server", async () => {
    const saved = ((await page.invoke("list_model_servers", {})).ok ?? []).find((s) => s.name === "Journey local");
    if (saved) return saved;
    const idle = await page.run("return document.querySelector(\"button[aria-label='save model server']\")?.disabled === false;");
    if (idle && Date.now() - lastClick > 5000) {
      await page.click("//button[@aria-label='save model server']", "save the server again");
      ++clicks;
      lastClick = Date.now();
    }
    return undefined;
  }).catch((e) => e.message);
  if (clicks > 1) console.log(`note: the save took ${clicks} clicks`);
  if (typeof server !== "object") {
    // What the form showed instead: its messages and fields.
    const shown = await page.run(
      `return { alerts: [...document.querySelectorAll("[role=alert]")].map((e) => e.textContent),
                fields: [...document.querySelectorAll("input[aria-label^='server'], input[aria-label='local gguf file']")].map((e) => e.getAttribute("aria-label") + "=" + e.value),
                save: document.querySelector("button[aria-label='save model server']")?.disabled ?? "gone" };`,
    ).catch((e) => e.message);
    await screenshot("not-saved");
    check(false, `the server is stored (${server}; the form: ${JSON.stringify(shown)})`);
    return 1;
  }
  check(true, "the server is stored");
  const ticked = await page.run("return document.querySelector(arguments[0])?.checked ?? null;", `input[aria-label=${q(`use ${OPENCODE}`)}]`);
  if (ticked === false) await page.click(`//input[@aria-label=${q(`use ${OPENCODE}`)}]`, "tick OpenCode");
  await page.select(`//select[@aria-label=${q(`${OPENCODE} local model server`)}]`, "Journey local", "the profile's server");
  await screenshot("bound");
  await page.click(button("Save and continue"), "save the profiles");
  const profile = await until("the bound OpenCode profile", async () =>
    ((await page.invoke("list_profiles", {})).ok ?? []).find((p) => p.opencode?.localModelServerId === server.id),
  ).catch((e) => e.message);
  if (!check(typeof profile === "object", `the OpenCode profile names the server (${JSON.stringify(profile)})`)) return 1;

  await page.click(button("Fermer les paramètres"), "close the settings");

  // A project and an agent on that profile.
  const root = join(home, "journey");
  await createProject(page, "Journey", root);
  const agentId = await createAgent(page, { name: "Llama", profileName: profile.name, profileId: profile.id, manifest: join(root, ".kavoi", "agents.json") });
  check(Boolean(agentId), `the agent is made (${agentId})`);

  // What the page receives from now on, in order, timed.
  await page.runAsync(
    `const done = arguments[arguments.length - 1];
     window.__journey = [];
     const note = (what) => window.__journey.push({ at: performance.now(), ...what });
     const bridge = window.__KAVO_SHELL_BRIDGE__;
     Promise.all([
       bridge.listen("domain://event", (e) => {
         if (e.type === "modelServerStatusChanged") note({ kind: "status", state: e.status.state, serverId: e.serverId });
         else if (e.type === "agentLaunched" || e.type === "agentLaunchFailed") note({ kind: e.type, agentId: e.agentId });
       }),
       bridge.listen("model_server_status_changed", (e) => note({ kind: "statusEvent", state: e.status?.state })),
     ]).then(() => done(null), (e) => done(String(e)));`,
  );
  await openFloatingPanel(page, "Agents");
  await page.click("//button[@aria-label='launch Llama']", "the agent's launch button");
  const launchedAt = Date.now();
  const chips = [];
  const seen = async () => {
    const chip = await page.text("//*[@aria-label='model server status']").catch(() => null);
    if (chip && chips.at(-1) !== chip) chips.push(chip);
    return chips.includes("serveur prêt") ? chips : null;
  };
  await until("the server to be ready in the agent's row", seen, LATE_MS + BOUND.shown).catch(() => null);
  check(chips.includes("démarrage du serveur…"), `the agent's row shows the server starting while the launch waits (${JSON.stringify(chips)})`);
  await screenshot("ready");
  const received = await until("the agent's launch", async () => {
    const list = await page.run("return window.__journey;");
    return list.some((e) => e.kind === "agentLaunched" || e.kind === "agentLaunchFailed") ? list : null;
  }).catch(async (e) => `${e.message}: ${JSON.stringify(await page.run("return [window.__journey, [...document.querySelectorAll('[role=alert]')].map((a) => a.textContent)];"))}`);
  if (!check(Array.isArray(received), `the launch ends (${received})`)) return 1;
  const statuses = received.filter((e) => e.kind === "status");
  const launched = received.findIndex((e) => e.kind === "agentLaunched");
  check(launched >= 0, `the agent is launched (${JSON.stringify(received.filter((e) => e.kind !== "status"))})`);
  check(
    statuses.every((s) => s.serverId === server.id) &&
      JSON.stringify(statuses.map((s) => s.state)) === JSON.stringify(["probing", "starting", "ready"]),
    `the page receives probing, starting, ready for the server (${JSON.stringify(statuses.map((s) => s.state))})`,
  );
  const lastStatus = received.map((e) => e.kind).lastIndexOf("status");
  check(launched > lastStatus, "every status arrives before the agent is launched");
  const starting = statuses.find((s) => s.state === "starting");
  const ready = statuses.find((s) => s.state === "ready");
  check(
    starting && ready && ready.at - starting.at >= LATE_MS / 2,
    `the launch waited on the slow server between starting and ready (${starting && ready ? Math.round(ready.at - starting.at) : "?"} ms)`,
  );
  check(
    JSON.stringify(received.filter((e) => e.kind === "statusEvent").map((e) => e.state)) === JSON.stringify(statuses.map((s) => s.state)),
    "the window's own status event carries the same states",
  );
  const recorded = JSON.parse(readFileSync(record, "utf8"));
  const at = (flag) => recorded.args[recorded.args.indexOf(flag) + 1];
  check(at("--model") === model && at("--port") === String(port), `the fake server was started on the file and the port (${recorded.args.join(" ")})`);
  check(Date.now() - launchedAt >= LATE_MS, "the launch took at least the server's delay");
  check(!app.output.includes("AddressSanitizer"), "kavo reports no sanitizer error");
});
