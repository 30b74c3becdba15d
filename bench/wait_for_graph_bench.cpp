// The cycle test before an agent waits: it should follow only the edges
// that leave each agent it reaches, so its cost grows with the graph.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "domain/work/conversation.hpp"

namespace kavo::domain {
namespace {

AgentId agent(std::uint32_t n) {
  Uuid::Bytes b{};
  for (int i = 0; i < 4; ++i) b[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return AgentId::from_uuid(Uuid(b));
}

// `agents` agents and `edges` distinct edges, each from a lower number to
// a higher one: a chain through all agents plus random shortcuts.
WaitForGraph graph(std::uint32_t agents, std::uint32_t edges) {
  WaitForGraph g;
  std::mt19937 rng(7);
  for (std::uint32_t i = 0; i + 1 < agents; ++i) g.add_edge(agent(i), agent(i + 1));
  while (g.edges().size() < edges) {
    std::uint32_t a = rng() % agents;
    std::uint32_t b = rng() % agents;
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    g.add_edge(agent(a), agent(b));
  }
  return g;
}

void BM_WouldCycle(benchmark::State& state) {
  const auto agents = static_cast<std::uint32_t>(state.range(0));
  const auto edges = static_cast<std::uint32_t>(state.range(1));
  const WaitForGraph g = graph(agents, edges);
  // Agent 0 waiting on agent 1: everything after 1 is reachable and 0 is
  // not, so the test walks the whole graph and answers no.
  for (auto _ : state) benchmark::DoNotOptimize(g.would_cycle(agent(0), agent(1)));
  state.SetComplexityN(agents + edges);
}
BENCHMARK(BM_WouldCycle)
    ->Args({100, 1'000})
    ->Args({1'000, 10'000})
    ->Args({10'000, 100'000})
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace kavo::domain
