// The first-run wizard's detection of the real agent programs (the pinned
// set of .tools/agent-clis) beside detection of fake programs that answer
// at once, in the same run: each real program's `--version` alone, then
// the wizard's one call over all of them, which runs the detections side
// by side and so should take little more than the slowest program alone.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application/agent/usecases.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/testing/agent_clis.hpp"

namespace {

using namespace kavo;

std::shared_ptr<infrastructure::CliAgentRuntime> runtime() {
  return std::make_shared<infrastructure::CliAgentRuntime>(
      std::make_shared<infrastructure::LocalProcessSpawner>());
}

domain::AgentProfile profile_of(const std::string& command) {
  domain::AgentProfile p;
  p.id = domain::ProfileId::new_random();
  p.name = command;
  p.command = command;
  return p;
}

// Three programs that print a version and end, in a folder of their own.
std::vector<std::string> fake_programs() {
  static const std::vector<std::string> programs = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavo-detect-XXXXXX").string();
    const std::string dir = ::mkdtemp(tmpl.data());
    std::vector<std::string> out;
    for (const char* name : {"fake-claude", "fake-codex", "fake-opencode"}) {
      const std::string path = dir + "/" + name;
      if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs("#!/bin/sh\necho 'fake 1.0.0'\n", f);
        std::fclose(f);
      }
      ::chmod(path.c_str(), 0700);
      out.push_back(path);
    }
    return out;
  }();
  return programs;
}

std::vector<std::string> real_programs() {
  std::vector<std::string> out;
  for (const char* name : {"claude", "codex", "opencode"})
    if (auto path = infrastructure::testing::real_agent_cli(name)) out.push_back(*path);
  return out;
}

void detect_one(benchmark::State& state, const std::string& name) {
  const auto path = infrastructure::testing::real_agent_cli(name);
  if (!path) {
    state.SkipWithError(infrastructure::testing::agent_clis_missing_reason().c_str());
    return;
  }
  const auto programs = runtime();
  const domain::AgentProfile p = profile_of(*path);
  for (auto _ : state) {
    auto found = programs->detect(p);
    if (!found || !*found) state.SkipWithError((name + " was not found").c_str());
  }
}

void BM_DetectRealProgram_claude(benchmark::State& state) { detect_one(state, "claude"); }
void BM_DetectRealProgram_codex(benchmark::State& state) { detect_one(state, "codex"); }
void BM_DetectRealProgram_opencode(benchmark::State& state) { detect_one(state, "opencode"); }
BENCHMARK(BM_DetectRealProgram_claude)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DetectRealProgram_codex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DetectRealProgram_opencode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The wizard's call: range(0) 1 with the real programs, 0 with the fakes
// alone; the fakes are always there.
void BM_WizardDetection(benchmark::State& state) {
  std::vector<domain::AgentProfile> candidates;
  for (const auto& path : fake_programs()) candidates.push_back(profile_of(path));
  if (state.range(0) != 0) {
    const auto real = real_programs();
    if (real.size() < 3) {
      state.SkipWithError(infrastructure::testing::agent_clis_missing_reason().c_str());
      return;
    }
    for (const auto& path : real) candidates.push_back(profile_of(path));
  }
  application::DetectProfiles detect({runtime()});
  for (auto _ : state) {
    auto answer = detect.execute(candidates);
    if (!answer) {
      state.SkipWithError(answer.error().message().c_str());
      break;
    }
    for (const auto& row : *answer)
      if (!row.available) state.SkipWithError((row.profile.command + " was not found").c_str());
  }
  state.counters["programs"] = static_cast<double>(candidates.size());
}
BENCHMARK(BM_WizardDetection)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
