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

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
                   bool own_folders = true) {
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
KAVO_AGENT_START(claude_unrestricted, Plan::None, true, true);
KAVO_AGENT_START(claude_write_only_plan, Plan::WriteOnly, true, true);
KAVO_AGENT_START(claude_read_restricting_plan, Plan::ReadRestricting, true, true);
KAVO_AGENT_START(claude_deny_fallback_plan, Plan::Deny, true, true);
KAVO_AGENT_START(claude_write_only_plan_without_private_folders, Plan::WriteOnly, true, true,
                 false);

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
  auto pid = infrastructure::start_forked(child);
  if (!pid) {
    st.SkipWithError(pid.error().text().c_str());
    return;
  }
  {
    auto kept = confinement->keep(*pid);
    if (!kept || !kept->keeper) {
      st.SkipWithError(kept ? "nothing kept" : kept.error().c_str());
      ::kill(*pid, SIGKILL);
      infrastructure::reap(*pid);
      return;
    }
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
