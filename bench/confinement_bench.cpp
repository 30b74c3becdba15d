// What confinement costs. A document written into a project's own folder
// (beneath its root with openat2, no link followed) beside the same bytes
// written with today's path replace elsewhere in the project, in the same
// run. And an agent CLI started to its end under a read-restricting,
// confined plan beside the same start with no plan.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "domain/permission/sandbox.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/issue.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/sandbox/landlock.hpp"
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

void BM_AgentStart(benchmark::State& st, bool confined) {
  if (confined && infrastructure::landlock_abi_version() < 1) {
    st.SkipWithError("this kernel offers no Landlock");
    return;
  }
  Folder cli_dir;
  Folder project;
  const std::string cli = cli_dir.path + "/fake-cli";
  std::ofstream(cli) << "#!/bin/sh\necho started > /dev/null\necho ready\n";
  ::chmod(cli.c_str(), 0700);
  const std::string run = project.path + "/.kavoi/run/a";
  std::filesystem::create_directories(run + "/tmp");
  std::filesystem::create_directories(project.path + "/.kavoi/requests/a");
  infrastructure::SpawnLine line;
  line.program = cli;
  line.cwd = run;
  if (confined) {
    domain::PermissionRule src{domain::Capability::Read, domain::Effect::Allow, {}, {}};
    src.paths.push_back(domain::Glob{"src/**"});
    auto plan = domain::compile_sandbox_plan(
        domain::EffectivePermissions{{src}, domain::Posture::Deny}, project.path);
    domain::confine_agent(*plan, {{project.path + "/.kavoi/requests/a", run + "/tmp"}, {run}});
    line.sandbox = *plan;
  }
  const auto enforcer = infrastructure::default_enforcer();
  infrastructure::ChildOptions options;
  options.null_stdin = true;
  for (auto _ : st) {
    auto ran = infrastructure::run_child(line, options, enforcer);
    if (!ran || ran->lines != std::vector<std::string>{"ready"}) {
      st.SkipWithError("the agent did not start");
      return;
    }
  }
}
BENCHMARK_CAPTURE(BM_AgentStart, read_restricting_plan, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AgentStart, unrestricted, false)->Unit(benchmark::kMicrosecond);

}  // namespace
