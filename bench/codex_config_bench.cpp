// The Codex configuration edits on a user's file of 10,000 and 100,000
// lines (tables of keys and comments, the managed sections and keys in the
// middle), against splitting the same text into lines and joining them
// again. Both edits should be linear and within 10x of split-and-join.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "application/agent/lifecycle/codex_config.hpp"
#include "domain/profile/mcp_wiring.hpp"

namespace {

using namespace kavo;

std::string config_of(std::size_t lines) {
  std::string text = "model = \"o3\"\napproval_policy = \"on-request\"\n";
  std::size_t n = 2;
  for (std::size_t t = 0; n < lines; ++t) {
    if (t == 3) {
      text += "[mcp_servers.kavo]\ncommand = \"/old/kavo\"\nargs = [\"mcp-server\"]\n";
      text += "[sandbox_workspace_write]\nnetwork_access = true\n";
      n += 5;
    }
    text += "\n# table " + std::to_string(t) + "\n[profiles.p" + std::to_string(t) + "]\n";
    n += 3;
    for (int k = 0; k < 6 && n < lines; ++k, ++n)
      text += "key_" + std::to_string(k) + " = \"value " + std::to_string(t) + "\"\n";
  }
  return text;
}

const std::vector<std::string> kTables = {"sandbox_workspace_write"};
const std::vector<std::string> kKeys = {"sandbox_mode", "approval_policy", "model"};
constexpr std::string_view kManaged =
    "sandbox_mode = \"workspace-write\"\napproval_policy = \"never\"\nmodel = \"gpt-5\"\n\n"
    "[sandbox_workspace_write]\nnetwork_access = false\n";

void BM_SplitJoin(benchmark::State& state) {
  const std::string text = config_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      lines.emplace_back(text.data() + start, nl - start);
      start = nl + 1;
    }
    std::string out;
    out.reserve(text.size());
    for (std::string_view l : lines) {
      out += l;
      out += '\n';
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CodexConfigToml(benchmark::State& state) {
  const std::string text = config_of(static_cast<std::size_t>(state.range(0)));
  const std::string table =
      domain::mcp_server_wiring(domain::McpTransport::Stdio, std::nullopt).to_config_toml();
  for (auto _ : state) {
    std::string out =
        application::codex_config_toml(text, table, "/home/u/proj/.kavoi/run/a", "/home/u/proj");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_MergeManagedToml(benchmark::State& state) {
  const std::string text = config_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out = application::merge_managed_toml(text, kTables, kKeys, kManaged);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_SplitJoin)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodexConfigToml)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeManagedToml)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
