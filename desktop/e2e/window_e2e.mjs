// The real window, end to end: kavo under Xvfb with automation on, driven
// by WebKitWebDriver through a small W3C client over fetch. Temporary HOME
// and XDG folders; every call has a timeout (a refused session hangs); the
// test waits for the title and never navigates.
//   node window_e2e.mjs <kavo> <screenshot folder>
// Exits 0 on success, 77 when no X server can be started, 1 on failure.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { createServer } from "node:net";
import { join } from "node:path";
import { BOUND, kavoEnv, runInWindow, sleep, startKavo, until, within } from "./webdriver.mjs";

const [kavo, shots] = process.argv.slice(2);

await runInWindow({ prefix: "window", shots }, async ({ processes, display, home, check, screenshot }) => {
  const env = kavoEnv(display, home);
  // The remote-access server is to start with the window, on a port that
  // is taken: the start-up says so in the log, once.
  const holder = createServer();
  await new Promise((resolve) => holder.listen(0, "127.0.0.1", resolve));
  const takenPort = holder.address().port;
  const deployment = join(env.XDG_DATA_HOME, "app.kavo.ide", "deployment");
  mkdirSync(deployment, { recursive: true });
  writeFileSync(
    join(deployment, "server-exposure.json"),
    JSON.stringify({ mode: "localOnly", autoStart: true, port: takenPort }),
  );

  // Two view windows restored hidden, as the last exit may save them.
  const hidden = (panel) => ({ label: `view-${panel}`, kind: "view", panel, visible: false, maximized: false, fullscreen: false });
  writeFileSync(
    join(env.XDG_DATA_HOME, "app.kavo.ide", "windows.json"),
    JSON.stringify({ version: 1, windows: [hidden("git"), hidden("tickets")] }),
  );

  const { app, wd } = await startKavo(processes, kavo, env);
  const openSession = () => wd.openSession(kavo);
  const session = await openSession();
  let id = session.sessionId;
  check(session.capabilities?.browserName?.toLowerCase?.() === "kavo", `the session is Kavo's (${JSON.stringify(session.capabilities?.browserName)})`);

  let title = "";
  await until("the page's title", async () => (title = await wd.call("GET", `/session/${id}/title`)) === "Kavo", BOUND.start).catch(() => {});
  check(title === "Kavo", `the page's title is Kavo (${title})`);

  // The client renders after the page's title is there.
  let rendered = 0;
  await until("the client to render", async () => {
    rendered = await wd.call("POST", `/session/${id}/execute/sync`, {
      script: "return document.getElementById('root')?.childElementCount ?? -1",
      args: [],
    });
    return rendered > 0;
  }, BOUND.start).catch(() => {});
  check(rendered > 0, `the client rendered into #root (${rendered} children)`);

  // A hidden view window closes when asked, and is answered closed once
  // it is gone.
  const invoke = (command, args) =>
    wd.call("POST", `/session/${id}/execute/async`, {
      script: `const done = arguments[0];
        window.__KAVO_SHELL_BRIDGE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
          .then((r) => done({ ok: r }), (e) => done({ err: e }));`,
      args: [],
    });
  const labels = async () => ((await invoke("list_open_view_windows", {})).ok ?? []).map((w) => `${w.label}:${w.visible}`).sort();
  let restored = [];
  for (let i = 0; i < 60 && restored.length < 2; i++) {
    restored = await labels();
    if (restored.length < 2) await sleep(250);
  }
  check(restored.join() === "view-git:false,view-tickets:false", `the view windows are restored hidden (${restored})`);
  const closed = await invoke("close_view_window", { panel: "tickets" });
  check(closed?.ok?.closed === true, `a hidden view window is answered closed (${JSON.stringify(closed)})`);
  const left = await labels();
  check(left.join() === "view-git:false", `and is gone from the list (${left})`);

  // A second kavo on the same data folder is refused and names the first.
  const second = spawnSync(kavo, [], { env, encoding: "utf8", timeout: BOUND.exit });
  check(
    second.status === 1 && second.stderr.includes(`another Kavo (pid ${app.pid}) is running on the data folder`),
    `a second kavo is refused (${second.status}: ${second.stderr?.slice(0, 300)})`,
  );

  const health = await wd.call("POST", `/session/${id}/execute/async`, {
    script: `const done = arguments[0];
      window.__KAVO_SHELL_BRIDGE__.invoke("health", { request: { note: "e2e" } })
        .then((r) => done({ ok: r }), (e) => done({ err: e }));`,
    args: [],
  });
  check(health?.ok?.version === "0.3.0" && health?.ok?.note === "e2e", `health is answered (${JSON.stringify(health)})`);

  const unknown = await wd.call("POST", `/session/${id}/execute/async`, {
    script: `const done = arguments[0];
      window.__KAVO_SHELL_BRIDGE__.invoke("Health", {}).then((r) => done({ ok: r }), (e) => done({ err: e }));`,
    args: [],
  });
  check(unknown?.err === "Command Health not found", `an unknown command is refused (${JSON.stringify(unknown)})`);

  // Pages stay on the app's origin: no new window, no frame or navigation
  // elsewhere (links of the web open in the user's browser instead).
  const outside = await wd.call("POST", `/session/${id}/execute/async`, {
    script: `const done = arguments[0];
      const opened = window.open("data:text/html,<title>outside</title>");
      const frame = document.createElement("iframe");
      frame.src = "data:text/html,<title>outside</title>";
      document.body.appendChild(frame);
      setTimeout(() => {
        let inner;
        try { inner = frame.contentWindow.location.href; } catch (e) { inner = "cross-origin"; }
        frame.remove();
        done({ opened: opened === null, frame: inner });
      }, 1500);`,
    args: [],
  });
  check(outside.opened && outside.frame === "about:blank", `no window or frame leaves the app (${JSON.stringify(outside)})`);
  await wd.call("POST", `/session/${id}/execute/sync`, {
    script: `location.href = "data:text/html,<title>outside</title>"; return null;`,
    args: [],
  });
  await sleep(1500);
  const still = await wd.call("GET", `/session/${id}/url`);
  check(still.startsWith("kavo://app/"), `the page stays the app's (${still})`);

  // A page whose web process ends (a crash) or stops answering (a stuck
  // load) comes back by itself.
  // The web process's end also ends the driver's session: a new one drives
  // the same main view.
  const answersAgain = async (what) => {
    let back = null;
    await wd.call("DELETE", `/session/${id}`).catch(() => undefined);
    id = (await openSession()).sessionId;
    for (const end = Date.now() + BOUND.start; !back?.ok && Date.now() < end; ) {
      try {
        back = await wd.call("POST", `/session/${id}/execute/async`, {
          script: `const done = arguments[0];
            if (!window.__KAVO_SHELL_BRIDGE__) { done({}); return; }
            window.__KAVO_SHELL_BRIDGE__.invoke("health", { request: { note: "back" } })
              .then((r) => done({ ok: r }), (e) => done({ err: e }));`,
          args: [],
        }, 5_000);
      } catch (error) {
        back = null;
        // A restart still under way can end the session opened before it:
        // drive the view through a new one.
        if (/invalid session id|no such window/.test(String(error))) {
          await wd.call("DELETE", `/session/${id}`).catch(() => undefined);
          id = (await openSession()).sessionId;
        }
      }
      if (!back?.ok) await sleep(500);
    }
    check(back?.ok?.note === "back", `the page answers again after ${what} (${JSON.stringify(back)})`);
  };
  // The web processes under kavo (a sandbox may stand between them).
  const stat = (pid) => {
    try {
      const text = readFileSync(`/proc/${pid}/stat`, "utf8");
      const close = text.lastIndexOf(")");
      return { name: text.slice(text.indexOf("(") + 1, close), ppid: Number(text.slice(close + 2).split(" ")[1]) };
    } catch {
      return null;
    }
  };
  const under = (pid, ancestor) => {
    for (let p = pid, hops = 0; p > 1 && hops < 16; hops++) {
      const s = stat(p);
      if (!s) return false;
      if (s.ppid === ancestor) return true;
      p = s.ppid;
    }
    return false;
  };
  const webProcesses = () =>
    readdirSync("/proc")
      .filter((p) => /^\d+$/.test(p))
      .map(Number)
      .filter((p) => stat(p)?.name.startsWith("WebKitWebProces") && under(p, app.pid));
  const before = webProcesses();
  check(before.length > 0, `kavo runs a web process (${before})`);
  for (const pid of before) process.kill(pid, "SIGKILL");
  await answersAgain("its web process was killed");

  const logFile = join(env.XDG_DATA_HOME, "app.kavo.ide", "logs", "kavo.log");
  await wd.call("POST", `/session/${id}/execute/sync`, {
    script: "setTimeout(() => { for (;;) {} }, 100); return null;",
    args: [],
  });
  const restarted = await until(
    "the stuck page's restart",
    () => existsSync(logFile) && readFileSync(logFile, "utf8").includes("[window] the page of main stopped answering; restarting it"),
    BOUND.start,
  ).catch(() => false);
  check(restarted, "a page that stopped answering is restarted");
  await answersAgain("it stopped answering");

  // The screen as the client left it, for a person to look at.
  await screenshot("main");

  // Closing the main window with no work runs the shutdown and ends the
  // app, the hidden view window left closed with it.
  await wd.call("DELETE", `/session/${id}/window`).catch(() => undefined);
  const exit = await within(BOUND.exit, app.exited, "kavo to exit");
  check(exit.code === 0, `kavo exits 0 (${JSON.stringify(exit)})`);
  const windowsFile = join(env.XDG_DATA_HOME, "app.kavo.ide", "windows.json");
  const saved = existsSync(windowsFile) ? JSON.parse(readFileSync(windowsFile, "utf8")) : null;
  check(saved?.windows?.some((w) => w.label === "main") === true, `windows.json lists main (${JSON.stringify(saved)})`);
  const log = join(env.XDG_DATA_HOME, "app.kavo.ide", "logs", "kavo.log");
  check(existsSync(log) && readFileSync(log, "utf8").includes("[startup] Kavo launched; diagnostics log armed"), "the diagnostics log is armed");
  const autoStart = readFileSync(log, "utf8")
    .split("\n")
    .filter((line) => line.includes("[embedded-server] auto-start failed: "));
  check(
    autoStart.length === 1 && autoStart[0].includes("auto-start failed: PORT_IN_USE: failed to bind 127.0.0.1:" + takenPort),
    `one log line says the server could not start (${JSON.stringify(autoStart)})`,
  );
  holder.close();
});
