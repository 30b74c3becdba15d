#include "bench/window/probe.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "json/json.hpp"

namespace kavo::bench {

namespace {

void say(const std::string& line) {
  std::fputs(("bench: " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// First frame: the first one drawn once the page shows something. A page
// that renders into #root after its scripts ran (the kavo page) is waited
// for until the root has content, or the frame timed would sometimes hold
// the page's first render and sometimes come before it; a page without
// one (the bare page) shows its content as parsed. The rAF callback runs
// before the frame is drawn, the task after it runs once it has been.
constexpr std::string_view kScript = R"JS((() => {
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  const call = (cmd, args) => handler.postMessage(JSON.stringify({ cmd, args: args ?? {} }));
  const rounds = @ROUNDS@;
  const warm = 50;
  // A refusal would time the error's path: said once per phase.
  const checked = async (phase, cmd, args) => {
    const answer = JSON.parse(String(await call(cmd, args)));
    if (answer && "err" in answer) await call("__bench_failed", { name: phase, error: JSON.stringify(answer.err) });
  };
  // Where the page's start went, on its own clock (ms from the navigation's
  // start): the page received, its scripts and style sheets received, this
  // probe run (the page's modules evaluated: it is the last one), the root
  // shown, the frame's callbacks begun (the first style and layout are done
  // by then), the frame drawn.
  const ms = (t) => Math.round(t ?? -1);
  const probed = performance.now();
  let rooted = probed;
  let called = probed;
  const trace = (framed) => {
    const nav = performance.getEntriesByType("navigation")[0];
    const loaded = performance.getEntriesByType("resource").filter((r) => /\.(js|css)$/.test(r.name) && !r.name.includes("__bench"));
    const assets = loaded.reduce((end, r) => Math.max(end, r.responseEnd), 0);
    return `page ${ms(nav?.responseEnd)} assets ${ms(assets)} (${loaded.length}) modules ${ms(probed)} root ${ms(rooted)} raf ${ms(called)} frame ${ms(framed)}`;
  };
  // The first screen as drawn, without a script: its markup and the rules
  // of its style sheets, for a window that times drawing it alone.
  const screen = () => {
    const rules = [...document.styleSheets].flatMap((sheet) => {
      try {
        return [...sheet.cssRules].map((rule) => rule.cssText);
      } catch {
        return [];
      }
    });
    const root = document.getElementById("root");
    const lang = document.documentElement.lang ? ` lang="${document.documentElement.lang}"` : "";
    return `<!doctype html><html${lang}><head><meta charset="utf-8"><title>still</title><style>${rules.join("\n")}</style></head>` +
      `<body>${root ? root.outerHTML : document.body.innerHTML}</body></html>`;
  };
  async function run() {
    const framed = performance.now();
    await call("__bench_first_frame");
    await call("__bench_trace", { name: trace(framed) });
    await call("__bench_screen", { name: screen() });
    await call("__bench_wait");
    for (const [phase, cmd, args, setup] of @PHASES@) {
      await call("__bench_step", { name: phase });
      await checked(phase, cmd, args);
      if (setup) continue;
      for (let i = 1; i < warm; i++) await call(cmd, args);
      await call("__bench_phase", { name: phase });
      for (let i = 0; i < rounds; i++) await call(cmd, args);
    }
    await call("__bench_done");
    window.close();
  }
  const shown = () => {
    const root = document.getElementById("root");
    if (!root || root.firstChild) return Promise.resolve();
    return new Promise((resolve) => {
      const watch = new MutationObserver(() => {
        if (!root.firstChild) return;
        rooted = performance.now();
        watch.disconnect();
        resolve();
      });
      watch.observe(root, { childList: true });
    });
  };
  shown().then(() =>
    requestAnimationFrame(() => {
      called = performance.now();
      setTimeout(() => run().catch((e) => console.error("probe", e)), 0);
    }));
})();
)JS";

}  // namespace

std::string probe_script(std::string_view handler, const std::vector<Phase>& phases, int rounds) {
  std::string list = "[";
  for (const Phase& p : phases)
    list += fmt::format("{}[{},{},{},{}]", list.size() > 1 ? "," : "", json::write_compact(p.name),
                        json::write_compact(p.command), p.args_json, p.setup);
  list += "]";
  std::string script(kScript);
  replace_all(script, "@HANDLER@", handler);
  replace_all(script, "@PHASES@", list);
  replace_all(script, "@ROUNDS@", std::to_string(rounds));
  return script;
}

std::string with_probe(std::string html, std::string_view probe_url) {
  const std::string tag = fmt::format("<script type=\"module\" src=\"{}\"></script>", probe_url);
  const std::size_t end = html.rfind("</body>");
  if (end == std::string::npos)
    html += tag;
  else
    html.insert(end, tag);
  return html;
}

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Stats gap_stats(const std::vector<std::int64_t>& arrivals) {
  if (arrivals.size() < 2) return {};
  std::vector<std::int64_t> gaps;
  gaps.reserve(arrivals.size() - 1);
  for (std::size_t i = 1; i < arrivals.size(); ++i) gaps.push_back(arrivals[i] - arrivals[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  const std::size_t n = gaps.size();
  const std::size_t p99 = (n * 99 + 99) / 100;  // ceil(0.99 n), at least 1
  return Stats{gaps[n / 2], gaps[std::min(n, p99) - 1], n};
}

Probe::Probe(std::vector<Phase> phases) : phases_(std::move(phases)) {}

Probe::~Probe() {
  if (waiter_.joinable()) waiter_.join();
}

void Probe::arrived(std::string_view command) {
  const std::int64_t now = monotonic_ns();
  std::lock_guard lock(mutex_);
  if (!phase_.empty() && command == phase_command_) arrivals_.back().second.push_back(now);
}

bool Probe::handle(std::string_view command, std::string_view phase_name,
                   std::function<void()> reply, std::string_view error) {
  if (command == "__bench_first_frame") {
    say(fmt::format("first-frame {}", monotonic_ns()));
  } else if (command == "__bench_trace") {
    say(fmt::format("trace {}", phase_name));
  } else if (command == "__bench_screen") {
    say(fmt::format("screen {}", json::write_compact(std::string(phase_name))));
  } else if (command == "__bench_wait") {
    if (waiter_.joinable()) waiter_.join();
    waiter_ = std::thread([reply = std::move(reply)] {
      // End of input answers too: a driver gone must not leave the page
      // waiting forever.
      std::string line;
      while (std::getline(std::cin, line) && line != "go") {
      }
      reply();
    });
    return true;
  } else if (command == "__bench_phase") {
    std::lock_guard lock(mutex_);
    phase_ = phase_name;
    phase_command_.clear();
    for (const Phase& p : phases_)
      if (p.name == phase_) phase_command_ = p.command;
    arrivals_.emplace_back(phase_, std::vector<std::int64_t>{});
  } else if (command == "__bench_step") {
    say(fmt::format("step {}", phase_name));
  } else if (command == "__bench_failed") {
    say(fmt::format("failed {} {}", phase_name, error));
  } else if (command == "__bench_done") {
    std::lock_guard lock(mutex_);
    phase_.clear();
    for (const auto& [phase, times] : arrivals_) {
      const Stats s = gap_stats(times);
      say(fmt::format("rt {} {} {} {}", phase, s.median_ns, s.p99_ns, s.count));
    }
    say("done");
  } else {
    return false;
  }
  reply();
  return true;
}

}  // namespace kavo::bench
