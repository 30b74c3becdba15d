// The settings in the real window, end to end: kavo under Xvfb with
// automation on, driven through WebKitWebDriver over a temporary data folder
// holding one Codex profile. Through the page: "Paramètres", "Profils IA",
// "Configurer les profils"; a model server added from a hub reference (its
// served name guessed, its command shown) and saved; the Codex profile bound
// to a catalogue provider with a typed key (masked, shown, masked), after
// which the box is empty and the key is in no answer, log or profiles.json;
// "Déploiement": "Démarrer" on a port the test holds (PORT_IN_USE),
// "Modifier le port" focusing the port box, another port and "Réessayer"
// (running); "Appareils": "Appairer" shows a code and its countdown, and a
// loopback HTTP client that pairs shows highlighted. Steps whose commands
// are not built are skipped, saying so.
//   node settings_e2e.mjs <kavo> <screenshot folder>
// Exits 0 on success, 77 when no X server can be started, 1 on failure.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import { Page, Processes, freePort, kavoEnv, sleep, startKavo, until } from "./webdriver.mjs";

const [kavo, shots] = process.argv.slice(2).map((arg) => resolve(arg));
const processes = new Processes();
const failures = [];
let screenshot = async () => {};

function check(condition, what) {
  console.log(`${condition ? "ok" : "FAILED"}: ${what}`);
  if (!condition) failures.push(what);
  return condition;
}

const KEY = "sk-journey-7f3a9c21-secret";
const q = (text) => JSON.stringify(text);
const button = (label) => `//button[normalize-space(.)=${q(label)}]`;

async function built(page, command, args = {}) {
  const answer = await page.invoke(command, args);
  if (answer?.err?.message === "not built" || answer?.err?.code === "NOT_IMPLEMENTED") {
    console.log(`skipped: ${command} is not built, so are the steps on it`);
    return false;
  }
  return true;
}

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

async function settings(page, section) {
  await page.click("//button[@aria-haspopup='menu' and normalize-space(.)='Paramètres']", "the settings menu");
  await page.click(`//div[@role='menu']//button[contains(., ${q(section)})]`, `the ${section} item`);
}

async function main() {
  const fbdir = processes.folder("kavo-st-e2e-screen-");
  let display;
  try {
    display = await processes.startXvfb(fbdir);
  } catch (error) {
    console.log(`skipped: no X server could be started (${error.message})`);
    return 77;
  }
  const home = processes.folder("kavo-st-e2e-");
  const env = { ...kavoEnv(display, home), SHELL: "/bin/sh" };
  mkdirSync(shots, { recursive: true });
  const dataDir = join(env.XDG_DATA_HOME, "app.kavo.ide");
  mkdirSync(dataDir, { recursive: true });
  const profile = { id: "1d7e0c44-8a2b-4f6e-9b35-0c2d4e6f8a10", name: "Codex", command: "codex", args: [], structuredAdapter: "codex" };
  writeFileSync(join(dataDir, "profiles.json"), JSON.stringify({ version: 1, profiles: [profile] }, null, 2), { mode: 0o600 });

  let step = 0;
  screenshot = async (name) => {
    await sleep(400);
    const file = join(shots, `settings-${String(++step).padStart(2, "0")}-${name}.xwd`);
    copyFileSync(join(fbdir, "Xvfb_screen0"), file);
    console.log(`screenshot: ${file}`);
  };

  const { wd, app } = await startKavo(processes, kavo, env);
  const page = new Page(wd, (await wd.openSession(kavo)).sessionId);
  await until("the client to render", () => page.run("return document.getElementById('root')?.childElementCount ?? 0"));

  // AI profiles: a model server, then a Codex profile bound with a key.
  await settings(page, "Profils IA");
  await page.click(button("Configurer les profils"), "configure the profiles");
  if (await built(page, "list_model_servers")) {
    await page.click("//button[@aria-label='add model server']", "add a model server");
    await page.type("//input[@aria-label='server name']", "Journey Qwen", "the server name");
    await page.type("//input[@aria-label='hugging face model']", "unsloth/Qwen3.5-9B-GGUF:Q4_K_M", "the hub reference");
    const guessed = await page.run("return document.querySelector(\"input[aria-label='server served model name']\").value;");
    check(guessed === "Qwen3.5-9B-GGUF", `the served name is guessed (${guessed})`);
    const command = await until("the command preview", () => page.text("//*[@aria-label='preview command line']")).catch((e) => e.message);
    check(command.includes("unsloth/Qwen3.5-9B-GGUF:Q4_K_M"), `the command names the model (${command})`);
    await screenshot("server-editor");
    await page.click("//button[@aria-label='save model server']", "save the server");
    const servers = await until("the saved server", async () => {
      const list = (await page.invoke("list_model_servers", {})).ok ?? [];
      return list.some((s) => s.name === "Journey Qwen") ? list : null;
    }).catch((e) => e.message);
    check(Array.isArray(servers), `the server is stored (${JSON.stringify(servers)})`);
  }
  if (await built(page, "list_codex_providers")) {
    const providers = (await page.invoke("list_codex_providers", {})).ok ?? [];
    const chosen = providers.find((p) => p.models.length > 0);
    if (!check(Boolean(chosen), "the Codex catalogue offers a provider with a model")) return 1;
    const ticked = await page.run("return document.querySelector(\"input[aria-label='use Codex']\")?.checked ?? null;");
    if (ticked === false) await page.click("//input[@aria-label='use Codex']", "tick Codex");
    await page.select("//select[@aria-label='Codex provider']", chosen.displayName, "the provider");
    await page.select("//select[@aria-label='Codex model']", chosen.models[0], "the model");
    const keyBox = "//input[@aria-label='Codex api key']";
    await page.type(keyBox, KEY, "the key");
    const kind = () => page.run("return document.querySelector(\"input[aria-label='Codex api key']\").type;");
    const seen = [await kind()];
    await page.click("//button[@aria-label='afficher/masquer la clé API']", "show the key");
    seen.push(await kind());
    await page.click("//button[@aria-label='afficher/masquer la clé API']", "hide the key");
    seen.push(await kind());
    check(JSON.stringify(seen) === '["password","text","password"]', `the key is masked, shown, masked (${seen})`);
    await page.click("//button[@aria-label='Enregistrer Codex']", "save the Codex binding");
    const emptied = await until("the key box to empty", () =>
      page.run("return document.querySelector(\"input[aria-label='Codex api key']\").value === '' ? 'empty' : null;"),
    ).catch((e) => e.message);
    check(emptied === "empty", `the key box is empty after the save (${emptied})`);
    const listed = JSON.stringify((await page.invoke("list_profiles", {})).ok);
    const stored = readFileSync(join(dataDir, "profiles.json"), "utf8");
    check(listed.includes("apiKeyRef") && !listed.includes(KEY), "the profile answers a key reference, never the key");
    check(!stored.includes(KEY), "profiles.json does not hold the key");
    check(!app.output.includes(KEY), "the log does not hold the key");
    await screenshot("codex-bound");
  }

  // Deployment: a busy port, then another one.
  await settings(page, "Déploiement");
  if (await built(page, "embedded_server_status")) {
    const held = createServer();
    const busy = await freePort();
    await new Promise((done) => held.listen(busy, "127.0.0.1", done));
    try {
      const portBox = "//section[@aria-label='deployment settings']//label[normalize-space(.)='Port']/following::input[1]";
      await replaceValue(page, portBox, String(busy));
      await page.click(button("Démarrer"), "start the server");
      const refused = await until("the busy-port alert", () =>
        page.text("//*[@role='alert'][contains(., \"Le serveur n'a pas démarré automatiquement. \")]"),
      ).catch((e) => e.message);
      check(refused.startsWith("Le serveur n'a pas démarré automatiquement. "), `a busy port is reported (${refused})`);
      await screenshot("port-in-use");
      await page.click(button("Modifier le port"), "edit the port");
      const focused = await page.run("return document.activeElement?.closest('section')?.getAttribute('aria-label') === 'deployment settings' && document.activeElement.type === 'number';");
      check(focused === true, "the port box has the focus");
      const port = await freePort();
      await replaceValue(page, portBox, String(port));
      await page.click(button("Réessayer"), "retry");
      const running = await until("the running state", () =>
        page.text("//*[@data-testid='server-state']").then((t) => (t === "En cours d'exécution" ? t : null)),
      ).catch((e) => e.message);
      check(running === "En cours d'exécution", `the server runs on another port (${running})`);
      await screenshot("running");

      // Devices: a code, its countdown, a device that pairs over loopback HTTP.
      await settings(page, "Appareils");
      await page.click(button("Appairer"), "pair");
      const code = await until("the pairing code", () =>
        page.run("return document.querySelector(\"[data-testid='pairing-code-value']\")?.getAttribute('aria-label') ?? null;"),
      ).catch(() => null);
      const countdown = await page.text("//*[@data-testid='pairing-code-countdown']");
      check(Boolean(code) && /^Expire dans \d+ (s|min)$/.test(countdown ?? ""), `a code and its countdown show (${code}; ${countdown})`);
      await screenshot("code");
      const paired = await fetch(`http://127.0.0.1:${port}/api/pair`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ code, name: "Journey phone" }),
      }).then((r) => r.status, (e) => e.message);
      check(paired >= 200 && paired < 300, `the loopback client pairs (${paired})`);
      const fresh = await until("the new device, highlighted", () =>
        page.run("return [...document.querySelectorAll(\"[data-testid='device-row'][data-fresh]\")].map((r) => r.textContent).find((t) => t.includes('Journey phone')) ?? null;"),
      ).catch((e) => e.message);
      check(fresh.includes("Journey phone"), `the paired device shows highlighted (${fresh})`);
      await screenshot("paired");
    } finally {
      held.close();
    }
  }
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
