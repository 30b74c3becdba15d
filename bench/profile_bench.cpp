// The rate-limit detector searches every piece of an agent's terminal
// output, so a scan must stay cheap against the output's size; the profile
// document is read and written whole on every change of a profile.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "domain/profile/documents.hpp"
#include "domain/profile/rate_limit.hpp"
#include "json/json.hpp"

namespace kavo::domain {
namespace {

constexpr std::int64_t kNow = 1797177600000;

// Terminal output of `bytes` bytes without a rate-limit message, the
// message at its end when `hit`.
std::string output_of(std::size_t bytes, bool hit) {
  std::string out;
  while (out.size() < bytes) out += "\x1b[32mcompiling module 42 of 97...\x1b[0m \xE2\x9C\x93\r\n";
  out.resize(bytes);
  if (hit) out += "Usage limit reached; resets at 18:30 UTC";
  return out;
}

void BM_RateLimitScan(benchmark::State& state) {
  const auto parser = RateLimitParser::create(
      {R"((?i)usage limit reached.*resets at (?P<at>\d{1,2}:\d{2}))", "at", "hh:mm"});
  const std::string output =
      output_of(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(parser->scan(output, kNow));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_RateLimitScan)->ArgsProduct({{256, 4096, 65536}, {0, 1}});

ProfilesDoc doc_of(int profiles) {
  ProfilesDoc doc;
  for (int i = 0; i < profiles; ++i) {
    AgentProfile p = *AgentProfile::create(
        ProfileId::new_random(), "Codex " + std::to_string(i), "codex", {"--full-auto"},
        *ContextInjection::convention_file("AGENTS.md"), std::nullopt, "{agentRunDir}",
        SessionStrategy{"--session-id", "--resume"});
    p = AgentProfile::with_mcp(
        std::move(p), {*McpConfigStrategy::toml_config_home(".codex/config.toml", "CODEX_HOME"),
                       McpTransport::Stdio});
    p = AgentProfile::with_codex_provider(
        std::move(p), *CodexProviderConfig::create("openai", "gpt", SecretRef("ref")));
    p.structured_adapter = StructuredAdapter::Codex;
    p.liveness = LivenessStrategy{120000, 600000};
    p.rate_limit_pattern = RateLimitPattern{"resets at (?P<at>\\d+:\\d+)", "at", "hh:mm"};
    p.submit_delay_ms = 350;
    p.projector = ProjectorKey::Codex;
    doc.profiles.push_back(std::move(p));
  }
  return doc;
}

void BM_ProfilesDocWrite(benchmark::State& state) {
  const ProfilesDoc doc = doc_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::write(doc));
}
BENCHMARK(BM_ProfilesDocWrite)->Arg(10)->Arg(100);

void BM_ProfilesDocRead(benchmark::State& state) {
  const std::string text = json::write(doc_of(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(json::read<ProfilesDoc>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProfilesDocRead)->Arg(10)->Arg(100);

}  // namespace
}  // namespace kavo::domain
