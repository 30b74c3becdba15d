// The window benchmarks, the kavo window beside a bare WebKitGTK window in
// the same run, under an Xvfb of their own with the DMABUF renderer off:
//   - start to first paint: from the fork to the page's first frame showing
//     its content (the kavo page's first render), as the window's native
//     side receives it; the kavo window's data folder is seeded before;
//     beside them the "still" window, the bare one showing the kavo
//     window's first screen as drawn, from its markup and style rules
//     without a script: what the screen costs whatever the scripts do;
//     and the "generic" window, that screen with the type tokens set to
//     the generic families alone: what looking up the tokens' named
//     families (absent ones included) costs on this machine;
//   - idle memory 5 s after that: PSS of the UI process and of its web,
//     network and other helper processes (goal: kavo <= bare + 60 MB);
//   - IPC round trip page -> native -> page, timed natively, for a sync and
//     an async command: median (goal <= 0.5 ms sync) and p99;
//   - the kavo window's seven configuration commands that answer on its
//     thread (pairing code, server status, the three exposure commands,
//     the model server's command preview, the plugins folder), median and
//     p99 beside its ping (goal: p99 under one 16 ms frame), with the data
//     folder on tmpfs; the exposure save again with it on disk ("disk"),
//     where the save syncs a file.
// Each window runs `rounds` times, alternating, which of the two starts
// first swapped each round, each in fresh HOME and XDG folders; the
// figures are the medians over the runs, the start also with its min and
// max and the load averages around the runs.
//   kavo_window_bench [rounds]
// Without Xvfb it says so and exits 0.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/window/probe.hpp"
#include "json/json.hpp"

namespace fs = std::filesystem;
using kavo::bench::monotonic_ns;

namespace {

constexpr int kIdleSeconds = 5;
constexpr std::int64_t kStepTimeoutNs = 120'000'000'000;

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A child with its output on a pipe, in a process group of its own.
struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
  int in = -1;   // its standard input
  std::string buffer;

  // The next whole line, or none once `deadline` has passed or the output
  // ended.
  std::optional<std::string> line(std::int64_t deadline) {
    while (true) {
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return l;
      }
      const std::int64_t left = deadline - monotonic_ns();
      if (left <= 0) return std::nullopt;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left / 1'000'000) + 1) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Waits up to `seconds` for the exit, then kills the whole group; always
  // reaps.
  int finish(int seconds) {
    if (in >= 0) close(in);
    in = -1;
    int status = 0;
    for (int i = 0; i < seconds * 20; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        kill(-pid, SIGKILL);  // helpers left behind
        close(out);
        return status;
      }
      usleep(50'000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(out);
    return status;
  }
};

Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& stderr_path) {
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) std::abort();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (err >= 0) dup2(err, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  if (err >= 0) close(err);
  return Child{pid, out[0], in[1], {}};
}

struct Memory {
  double ui = 0, web = 0, network = 0, other = 0;
  double total() const { return ui + web + network + other; }
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// PSS in MB of the process and everything below it.
Memory pss_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(pid);
  }
  Memory m;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (pid_t c : children[pid]) todo.push_back(c);
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    std::istringstream rollup(read_text(dir / "smaps_rollup"));
    double kb = 0;
    for (std::string line; std::getline(rollup, line);)
      if (line.starts_with("Pss:")) kb = std::strtod(line.c_str() + 4, nullptr);
    const std::string comm = read_text(dir / "comm");
    const double mb = kb / 1024.0;
    if (pid == root)
      m.ui += mb;
    else if (comm.starts_with("WebKitWebProces"))
      m.web += mb;
    else if (comm.starts_with("WebKitNetworkPr"))
      m.network += mb;
    else
      m.other += mb;
  }
  return m;
}

struct Sample {
  double start_ms = 0;
  Memory memory;
  std::map<std::string, std::pair<double, double>> rt_us;  // phase -> median, p99
  std::vector<std::string> refusals;                      // "<phase> <error>"
  std::string trace;                                       // the page's own timings
  std::string screen;                                      // the first screen, as a page
  int round = 0;
};

void write_program(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// What the configuration commands reach outside the window: `xdg-open`
// and `llama-server` on PATH (stand-ins that do nothing), and a web
// client's folder for the embedded server.
void prepare_outside(const fs::path& root) {
  fs::create_directories(root / "bin");
  write_program(root / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
  write_program(root / "bin" / "llama-server", "#!/bin/sh\nexit 0\n");
  fs::create_directories(root / "web");
  std::ofstream(root / "web" / "index.html") << "<!doctype html><title>bench</title>\n";
}

std::string load_average() {
  std::istringstream in(read_text("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::optional<Sample> run_once(const std::string& program, bool seeded, const std::string& page,
                               const std::string& display, const fs::path& home,
                               const fs::path& outside, std::string& why) {
  fs::create_directories(home / "config");
  fs::create_directories(home / "data");
  fs::create_directories(home / "cache");
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  std::vector<std::string> env{
      "DISPLAY=" + display,
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
      "WEBKIT_DISABLE_DMABUF_RENDERER=1",
      "PATH=" + (outside / "bin").string() + ":" +
          std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "KAVO_WEB_ROOT=" + (outside / "web").string(),
  };
  if (!page.empty()) env.push_back("KAVO_BENCH_PAGE=" + page);
  // A sanitized build's windows keep GTK's and WebKit's caches to the end.
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    env.push_back("ASAN_OPTIONS=" + std::string(asan));
  const std::string log = (home / "stderr.log").string();
  // A user's data is already there when kavo starts: writing it is no part
  // of the start.
  if (seeded) {
    Child seeder = start({program, "--seed"}, env, log);
    if (const int status = seeder.finish(60); status != 0) {
      why = "the data folder could not be prepared (exit status " + std::to_string(status) +
            "); its standard error:\n" + read_text(log);
      return std::nullopt;
    }
  }
  const std::int64_t t0 = monotonic_ns();
  Child child = start({program}, env, log);
  Sample sample;
  std::string step = "none";
  bool ok = false;
  std::int64_t deadline = monotonic_ns() + kStepTimeoutNs;
  while (auto line = child.line(deadline)) {
    if (line->starts_with("bench: first-frame ")) {
      const std::int64_t at = std::strtoll(line->c_str() + 19, nullptr, 10);
      sample.start_ms = static_cast<double>(at - t0) / 1e6;
      std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
      sample.memory = pss_tree(child.pid);
      (void)!write(child.in, "go\n", 3);
      deadline = monotonic_ns() + kStepTimeoutNs;
    } else if (line->starts_with("bench: trace ")) {
      sample.trace = line->substr(13);
    } else if (line->starts_with("bench: screen ")) {
      if (auto screen = kavo::json::parse(std::string_view(*line).substr(14));
          screen && screen->kind() == kavo::json::Value::Kind::String)
        sample.screen = std::string(screen->as_string());
    } else if (line->starts_with("bench: rt ")) {
      std::istringstream fields(line->substr(10));
      std::string phase;
      std::int64_t median = 0, p99 = 0;
      fields >> phase >> median >> p99;
      sample.rt_us[phase] = {median / 1e3, p99 / 1e3};
    } else if (line->starts_with("bench: step ")) {
      step = line->substr(12);
    } else if (line->starts_with("bench: failed ")) {
      sample.refusals.push_back(line->substr(14));
    } else if (*line == "bench: done") {
      ok = true;
      break;
    }
  }
  const int status = child.finish(5);
  if (!ok) {
    why = "no figures (exit status " + std::to_string(status) + ", last step " + step +
          "); its standard error:\n" +
          read_text(log);
    return std::nullopt;
  }
  return sample;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Xvfb {
  Child child;
  std::string display;
};

std::optional<Xvfb> start_xvfb(const std::string& program) {
  Child child =
      start({program, "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            {"PATH=/usr/bin:/bin"}, "/dev/null");
  auto n = child.line(monotonic_ns() + 10'000'000'000);
  if (!n || n->empty()) {
    child.finish(0);
    return std::nullopt;
  }
  return Xvfb{child, ":" + *n};
}

fs::path beside_me(const std::string& name) {
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto xvfb_program = find_program("Xvfb");
  if (!xvfb_program) {
    std::puts("kavo_window_bench: skipped: Xvfb is not installed");
    return 0;
  }
  auto xvfb = start_xvfb(*xvfb_program);
  if (!xvfb) {
    std::puts("kavo_window_bench: skipped: Xvfb did not start");
    return 0;
  }
  // The data folders on tmpfs, and once more on disk for the save that
  // syncs a file.
  char memory_pattern[] = "/dev/shm/kavo-window-bench-XXXXXX";
  char disk_pattern[] = "/var/tmp/kavo-window-bench-XXXXXX";
  const char* memory_made = mkdtemp(memory_pattern);
  const char* disk_made = mkdtemp(disk_pattern);
  if (memory_made == nullptr || disk_made == nullptr) {
    std::puts("kavo_window_bench: no folder could be made on /dev/shm or /var/tmp");
    return 1;
  }
  const fs::path root = memory_made;
  const fs::path disk = disk_made;
  prepare_outside(root);
  struct Window {
    std::string name, program;
    bool seeded;
    fs::path folder;
    std::string page;
  };
  const std::string kavo_program = beside_me("kavo_bench_kavo_window").string();
  const std::string bare_program = beside_me("kavo_bench_bare_window").string();
  std::vector<Window> windows{{"bare", bare_program, false, root, ""},
                              {"kavo", kavo_program, true, root, ""},
                              {"disk", kavo_program, true, disk, ""}};
  std::map<std::string, std::vector<Sample>> samples;
  int failed = 0;
  const std::string load_before = load_average();
  for (int r = 0; r < rounds; ++r) {
    // Whichever starts first finds less of the libraries in the page cache.
    if (r > 0) std::swap(windows[0], windows[1]);
    for (std::size_t w = 0; w < windows.size(); ++w) {
      // The vector may grow below: a copy.
      const auto [name, program, seeded, folder, page] = windows[w];
      std::string why;
      auto s = run_once(program, seeded, page, xvfb->display,
                        folder / (name + "-" + std::to_string(r)), root, why);
      if (!s) {
        std::printf("%s, run %d: %s\n", name.c_str(), r + 1, why.c_str());
        ++failed;
        continue;
      }
      for (const std::string& refusal : s->refusals)
        std::printf("%s run %d: refused: %s\n", name.c_str(), r + 1, refusal.c_str());
      failed += s->refusals.empty() ? 0 : 1;
      std::printf(
          "%s run %d: first paint %.1f ms; PSS %.1f MB (ui %.1f, web %.1f, network %.1f, "
          "other %.1f); rt sync %.1f/%.1f us, async %.1f/%.1f us (median/p99)\n",
          name.c_str(), r + 1, s->start_ms, s->memory.total(), s->memory.ui, s->memory.web,
          s->memory.network, s->memory.other, s->rt_us["sync"].first, s->rt_us["sync"].second,
          s->rt_us["async"].first, s->rt_us["async"].second);
      if (!s->trace.empty()) std::printf("  %s page, ms: %s\n", name.c_str(), s->trace.c_str());
      std::fflush(stdout);
      // The still and generic windows join from the first kavo screen
      // on, last in each round.
      if (name == "kavo" && !s->screen.empty() &&
          std::ranges::none_of(windows, [](const Window& w) { return w.name == "still"; })) {
        const fs::path still = root / "still.html";
        std::ofstream(still) << s->screen;
        windows.push_back({"still", bare_program, false, root, still.string()});
        if (const auto head = s->screen.find("</head>"); head != std::string::npos) {
          const fs::path generic = root / "generic.html";
          std::ofstream(generic) << s->screen.substr(0, head)
                                 << "<style>:root{--font-sans:sans-serif;--font-mono:monospace}"
                                    "</style>"
                                 << s->screen.substr(head);
          windows.push_back({"generic", bare_program, false, root, generic.string()});
        }
      }
      s->round = r;
      samples[name].push_back(std::move(*s));
    }
  }
  const std::string load_after = load_average();
  xvfb->child.finish(0);
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove_all(disk, ec);

  std::puts("\nmedians over the runs:");
  std::printf("%-7s %12s %10s %8s %8s %8s %8s %12s %12s %12s %12s\n", "window", "paint ms",
              "PSS MB", "ui", "web", "network", "other", "sync med us", "sync p99", "async med",
              "async p99");
  std::map<std::string, std::pair<double, double>> key;  // window -> (pss, sync median)
  for (const auto& [name, list] : samples) {
    auto pick = [&](auto f) {
      std::vector<double> v;
      for (const Sample& s : list) v.push_back(f(s));
      return median(v);
    };
    const double pss = pick([](const Sample& s) { return s.memory.total(); });
    const double sync = pick([](const Sample& s) { return s.rt_us.at("sync").first; });
    key[name] = {pss, sync};
    std::printf("%-7s %12.1f %10.1f %8.1f %8.1f %8.1f %8.1f %12.1f %12.1f %12.1f %12.1f\n",
                name.c_str(), pick([](const Sample& s) { return s.start_ms; }), pss,
                pick([](const Sample& s) { return s.memory.ui; }),
                pick([](const Sample& s) { return s.memory.web; }),
                pick([](const Sample& s) { return s.memory.network; }),
                pick([](const Sample& s) { return s.memory.other; }), sync,
                pick([](const Sample& s) { return s.rt_us.at("sync").second; }),
                pick([](const Sample& s) { return s.rt_us.at("async").first; }),
                pick([](const Sample& s) { return s.rt_us.at("async").second; }));
  }
  std::puts("\nstart to first frame, ms (min / median / max):");
  std::map<std::string, double> start_median;
  for (const char* name : {"bare", "kavo", "still", "generic"}) {
    std::vector<double> v;
    for (const Sample& s : samples[name]) v.push_back(s.start_ms);
    if (v.empty()) continue;
    std::sort(v.begin(), v.end());
    start_median[name] = median(v);
    std::printf("  %-7s %8.1f / %8.1f / %8.1f  (%zu runs)\n", name, v.front(), median(v), v.back(),
                v.size());
  }
  if (start_median.count("kavo") && start_median.count("bare") && start_median["bare"] > 0) {
    const double ratio = start_median["kavo"] / start_median["bare"];
    std::printf("  kavo = %.2fx bare (goal: <= 1.1x): %s\n", ratio, ratio <= 1.1 ? "met" : "missed");
    // Each round's two starts ran back to back, under much the same load.
    std::vector<double> ratios;
    for (const Sample& k : samples["kavo"])
      for (const Sample& b : samples["bare"])
        if (b.round == k.round && b.start_ms > 0) ratios.push_back(k.start_ms / b.start_ms);
    if (!ratios.empty()) {
      std::sort(ratios.begin(), ratios.end());
      std::printf("  kavo / bare within a round: %.2f / %.2f / %.2f\n", ratios.front(),
                  median(ratios), ratios.back());
    }
  }
  if (start_median.count("still") && start_median.count("bare") && start_median["bare"] > 0)
    std::printf("  still = kavo's first screen without a script: %.2fx bare\n",
                start_median["still"] / start_median["bare"]);
  if (start_median.count("generic") && start_median.count("bare") && start_median["bare"] > 0)
    std::printf("  generic = that screen in the generic families alone: %.2fx bare\n",
                start_median["generic"] / start_median["bare"]);
  // The same starts from the navigation on, on the page's own clock: the
  // part a page decides, without the process start's wider spread.
  std::printf("  navigation to first frame on the page's clock, ms (median):");
  for (const char* name : {"bare", "kavo", "still", "generic"}) {
    std::vector<double> v;
    for (const Sample& s : samples[name])
      if (const auto at = s.trace.rfind(" frame "); at != std::string::npos)
        v.push_back(std::strtod(s.trace.c_str() + at + 7, nullptr));
    if (!v.empty()) std::printf(" %s %.0f", name, median(v));
  }
  std::puts("");
  std::printf("  load average (1, 5, 15 min): %s before, %s after\n", load_before.c_str(),
              load_after.c_str());
  if (key.count("kavo") && key.count("bare")) {
    const double extra = key["kavo"].first - key["bare"].first;
    std::printf("\nidle PSS: kavo = bare %+.1f MB (goal: <= +60 MB): %s\n", extra,
                extra <= 60 ? "met" : "missed");
    std::printf("sync round trip median: %.3f ms (goal: <= 0.5 ms): %s\n", key["kavo"].second / 1e3,
                key["kavo"].second <= 500 ? "met" : "missed");
  }
  // The configuration commands the panels call most, over a project of 20
  // agents, beside the page's ping of the same runs.
  if (samples.count("kavo")) {
    const auto& list = samples["kavo"];
    auto pick = [&](const std::string& phase, bool p99) {
      std::vector<double> v;
      for (const Sample& s : list)
        if (auto it = s.rt_us.find(phase); it != s.rt_us.end())
          v.push_back(p99 ? it->second.second : it->second.first);
      return median(v);
    };
    std::puts("");
    for (const char* phase : {"sync", "profiles", "resolve", "pairing_code", "server_status",
                              "exposure_get", "exposure_save", "exposure_preview",
                              "model_server_preview", "plugins_folder"})
      std::printf("kavo %-20s median %8.1f us, p99 %8.1f us%s\n", phase, pick(phase, false),
                  pick(phase, true),
                  std::string(phase) == "sync"
                      ? " (health ping)"
                      : (pick(phase, true) <= 16'000 ? " (goal p99 <= 16 ms: met)"
                                                     : " (goal p99 <= 16 ms: missed)"));
  }
  if (samples.count("disk")) {
    std::vector<double> median_us, p99_us;
    for (const Sample& s : samples["disk"])
      if (auto it = s.rt_us.find("exposure_save"); it != s.rt_us.end()) {
        median_us.push_back(it->second.first);
        p99_us.push_back(it->second.second);
      }
    std::printf("disk %-20s median %8.1f us, p99 %8.1f us (data folder on disk)\n",
                "exposure_save", median(median_us), median(p99_us));
  }
  return failed == 0 ? 0 : 1;
}
