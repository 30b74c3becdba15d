// The wire records' two written forms on the largest answers: a project's
// work state (64 agents, 500 conversations, about 1 MB) and a terminal
// re-attachment with 1 MiB of scrollback. Beside each, the JSON module
// writing the same content from a value tree built beforehand: the desktop
// form should be at least as fast, the remote form (tree, sorted keys,
// text) within three times the desktop form.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "backend/dto/agents.hpp"
#include "backend/dto/wire.hpp"
#include "backend/dto/work_state.hpp"

namespace kavo::backend::dto {
namespace {

namespace d = domain;

template <class Id>
Id nth_id(std::uint64_t n) {
  Uuid::Bytes bytes{};
  for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  return Id::from_uuid(Uuid(bytes));
}

std::string text_of(std::size_t n, char seed) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('a' + (seed + i * 7) % 26);
  out[n / 2] = ' ';
  return out;
}

ProjectWorkStateDto work_state() {
  ProjectWorkStateDto state;
  for (std::uint64_t a = 0; a < 64; ++a) {
    AgentWorkStateDto agent{nth_id<d::AgentId>(a),
                            "agent-" + std::to_string(a),
                            nth_id<d::ProfileId>(a),
                            std::nullopt,
                            d::AgentIdle{},
                            {},
                            {}};
    if (a % 2 == 0) {
      agent.live = LiveWorkSessionDto{nth_id<d::NodeId>(a), nth_id<d::SessionId>(a),
                                      LiveWorkSessionKindDto::Pty};
      agent.busy = d::AgentBusy{nth_id<d::TicketId>(a), 1700000000000 + a};
    }
    for (std::uint32_t t = 0; t < 3; ++t)
      agent.tickets.push_back(
          {nth_id<d::TicketId>(a * 10 + t), "conv-" + std::to_string(t), t,
           t == 0 ? TicketWorkStatusDto::InProgress : TicketWorkStatusDto::Queued,
           d::AgentInput{nth_id<d::AgentId>(t)}, "agent-" + std::to_string(t),
           text_of(160, static_cast<char>(t)), 900});
    for (std::uint64_t t = 0; t < 2; ++t)
      agent.background_tasks.push_back(
          {nth_id<d::TaskId>(a * 10 + t), "command", t == 0 ? "running" : "failed",
           t == 0 ? std::nullopt : std::optional<std::int32_t>(-1), std::nullopt, std::nullopt,
           t == 0 ? std::nullopt : std::optional(text_of(200, 'e')), 1700000000000 + t,
           1700000000500 + t});
    state.agents.push_back(std::move(agent));
  }
  for (std::uint64_t c = 0; c < 500; ++c) {
    ConversationWorkSummaryDto conv{"conv-" + std::to_string(c),
                                    ConversationPreviewStatusDto::Ready,
                                    text_of(160, 'o'),
                                    text_of(480, 's'),
                                    2000,
                                    nth_id<d::TurnId>(c).to_string(),
                                    {}};
    for (std::uint64_t t = 0; t < 3; ++t)
      conv.recent_turns.push_back({t % 2 == 0 ? d::TurnRole::Prompt : d::TurnRole::Response,
                                   d::HumanInput{}, 1700000000000 + t,
                                   text_of(220, static_cast<char>(c + t)), 4000});
    state.conversations.push_back(std::move(conv));
  }
  return state;
}

ReattachResultDto reattach() {
  ReattachResultDto out{nth_id<d::SessionId>(1), {}};
  out.scrollback.resize(1 << 20);
  for (std::size_t i = 0; i < out.scrollback.size(); ++i)
    out.scrollback[i] = static_cast<std::uint8_t>((i * 31) % 256);
  return out;
}

template <class T>
void desktop(benchmark::State& state, const T& record) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = desktop_json(record);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

template <class T>
void remote(benchmark::State& state, const T& record) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = remote_json(record);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The JSON module alone: the same content as a tree, written.
template <class T>
void tree(benchmark::State& state, const T& record) {
  const json::Value prebuilt = *json::to_value(record);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_tree(prebuilt);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_WireWorkStateDesktop(benchmark::State& s) { desktop(s, work_state()); }
void BM_WireWorkStateRemote(benchmark::State& s) { remote(s, work_state()); }
void BM_WireWorkStateTreeWriter(benchmark::State& s) { tree(s, work_state()); }
void BM_WireScrollbackDesktop(benchmark::State& s) { desktop(s, reattach()); }
void BM_WireScrollbackRemote(benchmark::State& s) { remote(s, reattach()); }
void BM_WireScrollbackTreeWriter(benchmark::State& s) { tree(s, reattach()); }

BENCHMARK(BM_WireWorkStateDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireWorkStateRemote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireWorkStateTreeWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireScrollbackDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireScrollbackRemote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireScrollbackTreeWriter)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavo::backend::dto
