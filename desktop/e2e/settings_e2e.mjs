// The settings in the real window, end to end: kavo under Xvfb with
// automation on, driven through WebKitWebDriver. It starts where a new user
// starts, on an empty data folder, with fake agent CLIs on PATH; the first
// run stores the Codex profile. Through the page: "Paramètres", "Profils IA",
// "Configurer les profils"; a model server added from a hub reference (its
// served name guessed, its command shown) and saved; the Codex profile bound
// to a catalogue provider with a typed key (masked, shown, masked), after
// which the box is empty and the key is in no answer, log or profiles.json;
// "Déploiement": "Démarrer" on a port the test holds (PORT_IN_USE),
// "Modifier le port" focusing the port box, another port and "Réessayer"
// (running); "Appareils": "Appairer" shows a code and its countdown, and a
// loopback HTTP client that pairs shows highlighted. Steps whose commands
// are not built are skipped, saying so.
//   node settings_e2e.mjs <kavo> <fake agent program> <screenshot folder>
// Exits 0 on success, 77 when no X server can be started, 1 on failure.
import { copyFileSync, existsSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Page, freePort, kavoEnv, passFirstRun, runInWindow, startKavo, until, withFakeAgentClis } from "./webdriver.mjs";

const [kavo, fakeAgent, shots] = process.argv.slice(2).map((arg) => resolve(arg));

const KEY = "sk-journey-7f3a9c21-secret";
// The profile the first run stores for the fake Codex CLI.
const CODEX = "OpenAI Codex CLI";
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

await runInWindow({ prefix: "settings", shots }, async ({ processes, display, home, check, screenshot }) => {
  const env = withFakeAgentClis({ ...kavoEnv(display, home), SHELL: "/bin/sh" }, join(home, "bin"), fakeAgent);
  // The command preview needs a llama-server on PATH; the fake one never runs here.
  copyFileSync(fileURLToPath(new URL("../../infrastructure/model_server/testdata/llama-server", import.meta.url)), join(home, "bin", "llama-server"));
  const dataDir = join(env.XDG_DATA_HOME, "app.kavo.ide");
  check(!existsSync(dataDir), "the data folder is empty before the start");

  const { wd, app } = await startKavo(processes, kavo, env);
  const page = new Page(wd, (await wd.openSession(kavo)).sessionId);
  await until("the client to render", () => page.run("return document.getElementById('root')?.childElementCount ?? 0"));
  await passFirstRun(page, check);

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
    const ticked = await page.run("return document.querySelector(arguments[0])?.checked ?? null;", `input[aria-label=${q(`use ${CODEX}`)}]`);
    if (ticked === false) await page.click(`//input[@aria-label=${q(`use ${CODEX}`)}]`, "tick Codex");
    await page.select(`//select[@aria-label=${q(`${CODEX} provider`)}]`, chosen.displayName, "the provider");
    await page.select(`//select[@aria-label=${q(`${CODEX} model`)}]`, chosen.models[0], "the model");
    const keyBox = `//input[@aria-label=${q(`${CODEX} api key`)}]`;
    await page.type(keyBox, KEY, "the key");
    const keyInput = `input[aria-label=${q(`${CODEX} api key`)}]`;
    const kind = () => page.run("return document.querySelector(arguments[0]).type;", keyInput);
    const seen = [await kind()];
    // The Claude profile's form has a button of the same name.
    const toggle = `//section[@aria-label=${q(`profile ${CODEX}`)}]//button[@aria-label='afficher/masquer la clé API']`;
    await page.click(toggle, "show the key");
    seen.push(await kind());
    await page.click(toggle, "hide the key");
    seen.push(await kind());
    check(JSON.stringify(seen) === '["password","text","password"]', `the key is masked, shown, masked (${seen})`);
    await page.click("//button[@aria-label='Enregistrer Codex']", "save the Codex binding");
    const emptied = await until("the key box to empty", () =>
      page.run("return document.querySelector(arguments[0]).value === '' ? 'empty' : null;", keyInput),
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
      const focused = await page.run("const a = document.activeElement; return a?.closest(\"section[aria-label='deployment settings']\") && a.type === 'number' ? 'port' : `${a?.tagName} ${a?.type}`;");
      check(focused === "port", `the port box has the focus (${focused})`);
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
        // As a browser on the served page would send it.
        headers: { "content-type": "application/json", Origin: `http://127.0.0.1:${port}` },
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
});
