// What confinement costs. A document written into a project's own folder
// (beneath its root with openat2, no link followed) beside the same bytes
// written with today's path replace elsewhere in the project, in the same
// run. And an agent CLI started to its end under each kind of confined
// plan beside the same start with no plan, and with and without the
// private mount namespace that keeps `.kavoi/` read-only.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "domain/permission/sandbox.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/issue.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/process_family.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/sandbox/cover_keeper.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/sandbox/program.hpp"
#include "infrastructure/session/process.hpp"
#include "infrastructure/testing/confined_shell.hpp"

namespace {

using namespace kavo;

struct Folder {
  std::string path;
  Folder() {
    std::string tmpl = (std::filesystem::current_path() / "kavo-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

// About the size of a busy project's live state.
std::string document() {
  std::string out = "{\"entries\":[";
  for (int i = 0; i < 1000; ++i)
    out += fmt::format(R"({}{{"agentId":"00000000-0000-4000-8000-{:012x}","intent":"item {}"}})",
                       i ? "," : "", i, i);
  return out + "]}";
}

void BM_StoreWrite(benchmark::State& st, const char* folder) {
  Folder project;
  std::filesystem::create_directories(project.path + "/" + folder);
  const std::string path = project.path + "/" + folder + "/live-state.json";
  const std::string bytes = document();
  for (auto _ : st) {
    auto written = infrastructure::replace_file(path, bytes);
    if (!written) st.SkipWithError(written.error().message().c_str());
  }
}
BENCHMARK_CAPTURE(BM_StoreWrite, beneath_root_openat2, ".kavoi")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StoreWrite, path_replace_today, "plain")->Unit(benchmark::kMicrosecond);

// `ReadAll`: reading the whole project, writing left free; `ThreeDenies`:
// the same with three deny rules carved out (two read denies, one a
// pattern, and a write deny), so that the pair shows what carving costs.
enum class Plan { None, WriteOnly, ReadRestricting, Deny, ReadAll, ThreeDenies };

// `view`: whether `.kavoi/` may be kept read-only by a private mount
// namespace; without, by the split of the write grants, so that the pair
// shows what the namespace costs on its own.
// `real`: start the pinned Claude Code (`--version`, its first output)
// instead of a shell script, under the plan a launch gives it (its package
// and interpreter granted), so the fixed cost is set against a real start.
// `own_folders`: `/tmp`, `/var/tmp` and the runtime folder made the agent's
// own and its start files kept, as a launch does; without, the pair shows
// what that costs.
void BM_AgentStart(benchmark::State& st, Plan kind, bool view, bool real = false,
                   bool own_folders = true, std::size_t grown_mb = 0) {
  if (kind != Plan::None && infrastructure::landlock_abi_version() < 1) {
    st.SkipWithError("this kernel offers no Landlock");
    return;
  }
  if (kind != Plan::None && view && !infrastructure::PrivateView::available()) {
    st.SkipWithError("this kernel refuses user namespaces");
    return;
  }
  Folder cli_dir;
  Folder project;
  std::string cli = cli_dir.path + "/fake-cli";
  std::ofstream(cli) << "#!/bin/sh\necho started > /dev/null\necho ready\n";
  ::chmod(cli.c_str(), 0700);
  if (real) {
    cli = std::string(KAVO_AGENT_CLIS_DIR) + "/node_modules/.bin/claude";
    if (::access(cli.c_str(), X_OK) != 0) {
      st.SkipWithError("the pinned agent programs are not installed (make bench installs them)");
      return;
    }
  }
  const std::string run = project.path + "/.kavoi/run/a";
  std::filesystem::create_directories(run + "/tmp");
  std::filesystem::create_directories(project.path + "/.kavoi/requests/a");
  infrastructure::SpawnLine line;
  line.program = cli;
  line.cwd = run;
  for (const char* file : {"secrets/key", ".env", "src/.env", "vendor/lib.c", "src/main.c"}) {
    std::filesystem::create_directories(std::filesystem::path(project.path + "/" + file).parent_path());
    std::ofstream(project.path + "/" + file) << "x\n";
  }
  if (kind != Plan::None) {
    const domain::Capability capability =
        kind == Plan::WriteOnly ? domain::Capability::Write : domain::Capability::Read;
    domain::PermissionRule rule{capability, domain::Effect::Allow, {}, {}};
    const bool whole = kind == Plan::WriteOnly || kind == Plan::ReadAll || kind == Plan::ThreeDenies;
    rule.paths.push_back(domain::Glob{whole ? "**" : "src/**"});
    const domain::Posture posture =
        kind == Plan::Deny ? domain::Posture::Deny : domain::Posture::Ask;
    std::vector<domain::PermissionRule> rules = {rule};
    if (kind == Plan::ThreeDenies)
      for (const auto& [capability, glob] :
           {std::pair{domain::Capability::Read, "secrets/**"},
            std::pair{domain::Capability::Read, "**/.env"},
            std::pair{domain::Capability::Write, "vendor/**"}})
        rules.push_back({capability, domain::Effect::Deny, {domain::Glob{glob}}, {}});
    auto plan = domain::compile_sandbox_plan(domain::EffectivePermissions{rules, posture},
                                             project.path);
    domain::confine_agent(*plan, {{project.path + "/.kavoi/requests/a", run + "/tmp"}, {run}});
    if (own_folders) {
      const char* home = ::getenv("HOME");
      const std::string h = home != nullptr ? home : "/root";
      domain::keep_from_user_programs(
          *plan, {{"/tmp", "/var/tmp", "/run/user/" + std::to_string(::getuid())},
                  {h + "/.bashrc", h + "/.profile", h + "/.zshrc", h + "/.gitconfig", h + "/.ssh",
                   h + "/.config/git", h + "/.config/autostart"}});
    }
    const char* path = ::getenv("PATH");
    line.sandbox = real ? infrastructure::with_program(*plan, cli, path ? path : "") : *plan;
  }
  const auto enforcer = std::make_shared<infrastructure::LandlockSandbox>(view);
  if (real) line.args = {"--version"};
  infrastructure::ChildOptions options;
  options.null_stdin = true;
  // As the window does: a turn's holder that outlived it, once ended, is
  // reaped, so that no start pays for the ended ones before it.
  const infrastructure::OrphanReaper sweep(std::chrono::milliseconds(50));
  // Resident memory of ours, as a Kavo that has run a while holds: what a
  // child that copied it would pay for.
  const std::vector<char> grown(grown_mb << 20, 1);
  benchmark::DoNotOptimize(grown.data());
  for (auto _ : st) {
    auto ran = infrastructure::run_child(line, options, enforcer);
    if (!ran || ran->lines.empty() || (!real && ran->lines != std::vector<std::string>{"ready"})) {
      st.SkipWithError("the agent did not start");
      return;
    }
  }
}
// Fork to the program's end, median of 20 runs each, side by side.
#define KAVO_AGENT_START(name, ...)                  \
  BENCHMARK_CAPTURE(BM_AgentStart, name, __VA_ARGS__) \
      ->Unit(benchmark::kMicrosecond)                 \
      ->Repetitions(20)                               \
      ->ReportAggregatesOnly(true)
KAVO_AGENT_START(unrestricted, Plan::None, true);
KAVO_AGENT_START(write_only_plan, Plan::WriteOnly, true);
KAVO_AGENT_START(read_restricting_plan, Plan::ReadRestricting, true);
KAVO_AGENT_START(deny_fallback_plan, Plan::Deny, true);
KAVO_AGENT_START(write_only_plan_without_namespace, Plan::WriteOnly, false);
KAVO_AGENT_START(read_restricting_plan_without_namespace, Plan::ReadRestricting, false);
KAVO_AGENT_START(write_only_plan_without_private_folders, Plan::WriteOnly, true, false, false);
KAVO_AGENT_START(deny_fallback_plan_without_private_folders, Plan::Deny, true, false, false);
KAVO_AGENT_START(read_all_plan, Plan::ReadAll, true);
KAVO_AGENT_START(read_all_plan_three_denies_carved, Plan::ThreeDenies, true);
KAVO_AGENT_START(read_all_plan_three_denies_carved_after_the_heap_grew, Plan::ThreeDenies, true,
                 false, true, 200);
KAVO_AGENT_START(unrestricted_after_the_heap_grew, Plan::None, true, false, true, 200);
KAVO_AGENT_START(claude_unrestricted, Plan::None, true, true);
KAVO_AGENT_START(claude_write_only_plan, Plan::WriteOnly, true, true);
KAVO_AGENT_START(claude_read_restricting_plan, Plan::ReadRestricting, true, true);
KAVO_AGENT_START(claude_deny_fallback_plan, Plan::Deny, true, true);
KAVO_AGENT_START(claude_write_only_plan_without_private_folders, Plan::WriteOnly, true, true,
                 false);

// Connects from a confined agent through the socket gate, beside the same
// agent with the gate off: to a loopback TCP listener and to a Unix socket
// of the agent's own in its /tmp (which the gate resolves in its view
// first); the gate connects either itself. The median of 1,000
// connects, timed by the agent; the rest of a run (its start) is not in it.
void BM_ConnectThroughTheGate(benchmark::State& st, bool tcp, bool gate) {
  if (infrastructure::landlock_abi_version() < 1 || !infrastructure::PrivateView::available()) {
    st.SkipWithError("this kernel offers no Landlock or no user namespaces");
    return;
  }
  Folder project;
  const std::string run = project.path + "/.kavoi/run/a";
  std::filesystem::create_directories(run + "/tmp");
  std::filesystem::create_directories(project.path + "/.kavoi/requests/a");
  auto plan = domain::compile_sandbox_plan(
      domain::EffectivePermissions{
          {{domain::Capability::Write, domain::Effect::Allow, {domain::Glob{"**"}}, {}}},
          domain::Posture::Ask},
      project.path);
  domain::confine_agent(*plan, {{project.path + "/.kavoi/requests/a", run + "/tmp"}, {run}});
  domain::keep_from_user_programs(*plan, {{"/tmp", "/var/tmp"}, {}});
  // A loopback listener that takes every connection.
  const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener.get(), 512) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    st.SkipWithError("no loopback listener");
    return;
  }
  std::atomic<bool> done{false};
  std::thread accepting([&] {
    while (!done) {
      const int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) ::close(client);
    }
  });
  const std::string port = std::to_string(ntohs(address.sin_port));
  const std::vector<std::string> args =
      tcp ? std::vector<std::string>{"time-tcp", port, "1000"}
          : std::vector<std::string>{"time-own", "1000"};
  double median = 0;
  for (auto _ : st) {
    const std::string out =
        infrastructure::testing::confined_run(*plan, run, KAVO_SOCKET_CLIENT, args, true, gate);
    if (!out.starts_with("MEDIAN ")) {
      st.SkipWithError(out.c_str());
      break;
    }
    median = std::stod(out.substr(7));
  }
  done = true;
  // Wakes the accept once more.
  const UniqueFd wake(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  (void)::connect(wake.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  accepting.join();
  st.counters["median_connect_us"] = median;
}
BENCHMARK_CAPTURE(BM_ConnectThroughTheGate, loopback_tcp_gate, true, true)->Iterations(1);
BENCHMARK_CAPTURE(BM_ConnectThroughTheGate, loopback_tcp_no_gate, true, false)->Iterations(1);
BENCHMARK_CAPTURE(BM_ConnectThroughTheGate, own_unix_socket_gate, false, true)->Iterations(1);
BENCHMARK_CAPTURE(BM_ConnectThroughTheGate, own_unix_socket_no_gate, false, false)->Iterations(1);

// A project of 200,000 files in 2,000 folders, made once for the run.
const std::string& large_project() {
  static Folder project;
  static const bool made = [] {
    for (int d = 0; d < 2000; ++d) {
      const std::string folder = fmt::format("{}/src/m{:04}", project.path, d);
      std::filesystem::create_directories(folder);
      for (int f = 0; f < 100; ++f) std::ofstream(fmt::format("{}/f{:03}.c", folder, f)) << "x\n";
    }
    std::filesystem::create_directories(project.path + "/secrets");
    std::ofstream(project.path + "/secrets/key") << "x\n";
    std::ofstream(project.path + "/.env") << "x\n";
    std::filesystem::create_directories(project.path + "/.kavoi/run/a/tmp");
    std::filesystem::create_directories(project.path + "/.kavoi/requests/a");
    return true;
  }();
  (void)made;
  return project.path;
}

domain::SandboxPlan large_plan(bool denies) {
  const std::string& root = large_project();
  std::vector<domain::PermissionRule> rules = {
      {domain::Capability::Read, domain::Effect::Allow, {domain::Glob{"**"}}, {}}};
  if (denies)
    for (const auto& [capability, glob] : {std::pair{domain::Capability::Read, "secrets/**"},
                                           std::pair{domain::Capability::Read, "**/.env"},
                                           std::pair{domain::Capability::Write, "src/m0000/**"}})
      rules.push_back({capability, domain::Effect::Deny, {domain::Glob{glob}}, {}});
  auto plan = domain::compile_sandbox_plan(
      domain::EffectivePermissions{rules, domain::Posture::Ask}, root);
  const std::string run = root + "/.kavoi/run/a";
  domain::confine_agent(*plan, {{root + "/.kavoi/requests/a", run + "/tmp"}, {run}});
  return *plan;
}

// A start over a large project: with three deny rules, one a pattern that
// walks every folder, beside none.
void BM_AgentStartLargeProject(benchmark::State& st, bool denies) {
  if (infrastructure::landlock_abi_version() < 1 || !infrastructure::PrivateView::available()) {
    st.SkipWithError("this kernel offers no Landlock or refuses user namespaces");
    return;
  }
  infrastructure::SpawnLine line;
  line.program = "/bin/true";
  line.cwd = large_project();
  line.sandbox = large_plan(denies);
  const auto enforcer = std::make_shared<infrastructure::LandlockSandbox>();
  infrastructure::ChildOptions options;
  options.null_stdin = true;
  // As the window does: a turn's holder that outlived it, once ended, is
  // reaped, so that no start pays for the ended ones before it.
  const infrastructure::OrphanReaper sweep(std::chrono::milliseconds(50));
  for (auto _ : st) {
    auto ran = infrastructure::run_child(line, options, enforcer);
    if (!ran) {
      st.SkipWithError(ran.error().message().c_str());
      return;
    }
  }
}
BENCHMARK_CAPTURE(BM_AgentStartLargeProject, no_deny, false)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_AgentStartLargeProject, three_denies_one_a_pattern, true)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

double cpu_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// What keeping the covers costs Kavo while the agent runs: the user saves a
// denied file by rename 100 times, and each time Kavo covers it again in
// the agent's view. Kavo's CPU (its own and its helpers') per save, and the
// time from each save to its cover.
void BM_KeepCoversWhileTheUserSaves(benchmark::State& st) {
  if (infrastructure::landlock_abi_version() < 1 || !infrastructure::PrivateView::available()) {
    st.SkipWithError("this kernel offers no Landlock or refuses user namespaces");
    return;
  }
  Folder project;
  std::ofstream(project.path + "/.env") << "x\n";
  std::filesystem::create_directories(project.path + "/.kavoi/run/a/tmp");
  auto plan = domain::compile_sandbox_plan(
      domain::EffectivePermissions{
          {{domain::Capability::Read, domain::Effect::Deny, {domain::Glob{"**/.env"}}, {}}},
          domain::Posture::Allow},
      project.path);
  auto confinement = infrastructure::LandlockSandbox().prepare(*plan);
  if (!confinement) {
    st.SkipWithError(confinement.error().message().c_str());
    return;
  }
  static char kSleep[] = "/bin/sleep";
  static char kLong[] = "600";
  char* argv[] = {kSleep, kLong, nullptr};
  infrastructure::ForkedChild child;
  child.path = "/bin/sleep";
  child.argv = argv;
  child.envp = environ;
  const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  child.stdio[1] = null.get();
  child.stdio[2] = null.get();
  child.confinement = &*confinement;
  auto held = infrastructure::start_held(child);
  if (!held) {
    st.SkipWithError(held.error().text().c_str());
    return;
  }
  auto kept = confinement->keep(*held);
  if (!kept || !kept->keeper) {
    st.SkipWithError(kept ? "nothing kept" : kept.error().c_str());
    return;
  }
  auto pid = held->release();
  if (!pid) {
    st.SkipWithError(pid.error().text().c_str());
    return;
  }
  {
    infrastructure::CoverKeeper* keeper = kept->keeper.get();
    double cpu = 0;
    double waited = 0;
    std::int64_t saves = 0;
    for (auto _ : st) {
      const double cpu_before = cpu_seconds();
      const auto began = std::chrono::steady_clock::now();
      for (int i = 0; i < 100; ++i) {
        const std::uint64_t before = keeper->placed();
        std::ofstream(project.path + "/.env.tmp") << "saved " << i << "\n";
        std::filesystem::rename(project.path + "/.env.tmp", project.path + "/.env");
        keeper->wait_placed(before, std::chrono::seconds(5));
      }
      waited += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      cpu += cpu_seconds() - cpu_before;
      saves += 100;
    }
    st.counters["cpu_ms_per_save"] = cpu * 1000 / static_cast<double>(saves);
    st.counters["ms_to_cover_per_save"] = waited * 1000 / static_cast<double>(saves);
  }
  ::kill(*pid, SIGKILL);
  infrastructure::reap(*pid);
}
BENCHMARK(BM_KeepCoversWhileTheUserSaves)->Unit(benchmark::kMillisecond)->Iterations(1);

// A confined agent started held and released, as a launch starts one: a
// shell running `script`, with what stands beside it.
struct HeldAgent {
  std::optional<infrastructure::ChildConfinement> confinement;
  infrastructure::AgentKeep kept;
  pid_t pid = -1;
  std::string error;
  ~HeldAgent() {
    kept = {};
    if (pid > 0) infrastructure::reap(pid);
  }
};

void start_agent(HeldAgent& agent, const std::string& project, const char* script,
                 const char* denied = "**/.env") {
  auto plan = domain::compile_sandbox_plan(
      domain::EffectivePermissions{
          {{domain::Capability::Read, domain::Effect::Deny, {domain::Glob{denied}}, {}}},
          domain::Posture::Allow},
      project);
  auto prepared = infrastructure::LandlockSandbox().prepare(*plan);
  if (!prepared) {
    agent.error = prepared.error().message();
    return;
  }
  agent.confinement.emplace(std::move(*prepared));
  static char kSh[] = "/bin/sh";
  static char kC[] = "-c";
  std::string text = script;
  char* argv[] = {kSh, kC, text.data(), nullptr};
  infrastructure::ForkedChild child;
  child.path = "/bin/sh";
  child.argv = argv;
  child.envp = environ;
  child.cwd = project.c_str();
  child.confinement = &*agent.confinement;
  auto held = infrastructure::start_held(child);
  if (!held) {
    agent.error = held.error().text();
    return;
  }
  auto kept = agent.confinement->keep(*held);
  if (!kept || !kept->holder) {
    agent.error = kept ? "no holder" : kept.error();
    return;
  }
  agent.kept = std::move(*kept);
  auto pid = held->release();
  if (!pid) {
    agent.error = pid.error().text();
    return;
  }
  agent.pid = *pid;
}

// A number of kB that /proc/<pid>/`file` gives on its line `key`.
long proc_kb(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  return -1;
}

// What the holders of 8 confined agents take of memory once Kavo's heap
// has grown by 200 MB (touched, so that it is Kavo's own): their PSS, each
// and together.
void BM_HoldersAfterTheHeapGrew(benchmark::State& st) {
  if (infrastructure::landlock_abi_version() < 1 || !infrastructure::PrivateView::available()) {
    st.SkipWithError("this kernel offers no Landlock or refuses user namespaces");
    return;
  }
  Folder project;
  std::ofstream(project.path + "/.env") << "x\n";
  std::vector<char> heap(200U << 20);
  for (std::size_t i = 0; i < heap.size(); i += 4096) heap[i] = static_cast<char>(i);
  benchmark::DoNotOptimize(heap.data());
  for (auto _ : st) {
    std::vector<HeldAgent> agents(8);
    long total = 0;
    for (HeldAgent& agent : agents) {
      start_agent(agent, project.path, "sleep 600");
      if (!agent.error.empty()) {
        st.SkipWithError(agent.error.c_str());
        return;
      }
      // Changed after each start, as Kavo's own work changes it.
      for (std::size_t i = 0; i < heap.size(); i += 4096) ++heap[i];
    }
    for (HeldAgent& agent : agents) total += proc_kb(agent.kept.holder->pid(), "smaps_rollup", "Pss:");
    st.counters["holder_pss_kb"] = static_cast<double>(total) / 8;
    st.counters["holders_pss_kb"] = static_cast<double>(total);
  }
}
BENCHMARK(BM_HoldersAfterTheHeapGrew)->Unit(benchmark::kMillisecond)->Iterations(1);

// How often the holder of an agent that has ended, lingering for what it
// left running (a sleep), wakes in 10 idle seconds: its context switches.
void BM_LingeringHolderWakeups(benchmark::State& st) {
  if (infrastructure::landlock_abi_version() < 1 || !infrastructure::PrivateView::available()) {
    st.SkipWithError("this kernel offers no Landlock or refuses user namespaces");
    return;
  }
  Folder project;
  std::ofstream(project.path + "/.env") << "x\n";
  for (auto _ : st) {
    HeldAgent agent;
    start_agent(agent, project.path, "sleep 600 >/dev/null 2>&1 &");
    if (!agent.error.empty()) {
      st.SkipWithError(agent.error.c_str());
      return;
    }
    infrastructure::reap(std::exchange(agent.pid, -1));
    agent.kept.linger();
    const pid_t holder = agent.kept.holder->pid();
    const auto switches = [&] {
      return proc_kb(holder, "status", "voluntary_ctxt_switches:") +
             proc_kb(holder, "status", "nonvoluntary_ctxt_switches:");
    };
    const long before = switches();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    st.counters["wakeups_in_10_s"] = static_cast<double>(switches() - before);
  }
}
BENCHMARK(BM_LingeringHolderWakeups)->Unit(benchmark::kMillisecond)->Iterations(1);

// What the keeper costs Kavo while an agent toggles, for 5 s, a link at a
// denied name missing at launch (each change is looked at; a link is left
// to the program's rules, never covered), beside the same at a name
// nothing denies: Kavo's CPU (its own and its helpers') in percent of a
// core, and the agent's cycles. (A file made there is covered at once,
// and the agent can then neither remove nor replace it.)
void BM_KeeperWhileTheAgentChurnsAName(benchmark::State& st, bool denied) {
  if (infrastructure::landlock_abi_version() < 1 || !infrastructure::PrivateView::available()) {
    st.SkipWithError("this kernel offers no Landlock or refuses user namespaces");
    return;
  }
  Folder project;
  for (auto _ : st) {
    const std::string name = denied ? "token.txt" : "other.txt";
    const std::string script =
        "n=0; end=$(($(date +%s) + 5)); while [ $(date +%s) -lt $end ]; do ln -s /etc/hostname " +
        name + "; rm -f " + name + "; n=$((n + 1)); done; echo $n > cycles";
    HeldAgent agent;
    const double before = cpu_seconds();
    const auto began = std::chrono::steady_clock::now();
    start_agent(agent, project.path, script.c_str(), "token.txt");
    if (!agent.error.empty()) {
      st.SkipWithError(agent.error.c_str());
      return;
    }
    // Not reaped yet: the agent's own CPU is not counted as ours.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(agent.pid), &info, WEXITED | WNOWAIT);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    st.counters["kavo_cpu_percent"] = (cpu_seconds() - before) * 100 / seconds;
    std::ifstream cycles(project.path + "/cycles");
    double n = 0;
    cycles >> n;
    st.counters["cycles"] = n;
  }
}
BENCHMARK_CAPTURE(BM_KeeperWhileTheAgentChurnsAName, a_link_at_a_denied_name, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_KeeperWhileTheAgentChurnsAName, a_link_at_an_unrelated_name, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int open_files() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator{}));
}

// The walk for a pattern deny over a wide project, node_modules-like:
// packages of 50 folders each, `st.range(0)` folders in all. Its time, and
// the most files this process held open while it walked (sampled), beyond
// what it held before.
void BM_PatternWalkWideProject(benchmark::State& st) {
  Folder project;
  const std::string modules = project.path + "/node_modules";
  std::filesystem::create_directories(modules);
  const auto packages = st.range(0) / 50;
  for (std::int64_t p = 0; p < packages; ++p) {
    const std::string top = modules + "/p" + std::to_string(p);
    ::mkdir(top.c_str(), 0755);
    for (int d = 0; d < 50; ++d) ::mkdir((top + "/d" + std::to_string(d)).c_str(), 0755);
  }
  std::ofstream(modules + "/p0/d0/.env") << "TOPSECRET\n";
  const auto plan = domain::compile_sandbox_plan(
      domain::EffectivePermissions{
          {{domain::Capability::Read, domain::Effect::Deny, {domain::Glob{"**/.env"}}, {}}},
          domain::Posture::Allow},
      project.path);
  const int before = open_files();
  std::atomic<int> peak{before};
  std::atomic<bool> walking{true};
  std::thread sampler([&] {
    while (walking.load()) {
      const int now = open_files();
      if (now > peak.load()) peak.store(now);
    }
  });
  for (auto _ : st) {
    auto view = infrastructure::PrivateView::prepare(*plan);
    if (!view) {
      st.SkipWithError(view.error().c_str());
      break;
    }
  }
  walking.store(false);
  sampler.join();
  // The sampler's own listing holds one.
  st.counters["peak_open_files"] = peak.load() - before - 1;
  st.counters["folders"] = static_cast<double>(packages * 51);
}
BENCHMARK(BM_PatternWalkWideProject)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
