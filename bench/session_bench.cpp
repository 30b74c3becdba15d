// A Claude turn over a program that prints 10,000 stream-json lines,
// beside what it is made of: parsing the same lines read from a file, and
// starting a program that prints nothing. The turn should cost little more
// than the two together; the tap adds one thread and a copy per line.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "infrastructure/session/claude.hpp"
#include "infrastructure/session/process.hpp"

namespace kavo::infrastructure {
namespace {

class NullTap final : public domain::Sender<domain::ReplyEvent> {
 public:
  bool send(domain::ReplyEvent) override { return true; }
  void close() override {}
};

// A folder with the fixture and a program that prints it.
struct Fixture {
  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavo-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    std::ofstream out(dir + "/fixture");
    out << R"({"type":"system","session_id":"bench"})"
        << "\n";
    for (int i = 1; i < 9999; ++i)
      out << R"({"type":"assistant","message":{"content":[{"type":"text","text":"line )" << i
          << R"( of the reply, with some words to carry"},{"type":"tool_use","name":"Read"}]},"session_id":"bench"})"
          << "\n";
    out << R"({"type":"result","result":"done","session_id":"bench"})"
        << "\n";
    out.close();
    // Run in the fixture folder: no further process to find it.
    std::ofstream(dir + "/print.sh") << "#!/bin/sh\nexec cat fixture\n";
    // The same program, given nothing to print: the start alone.
    std::ofstream(dir + "/nothing.sh") << "#!/bin/sh\nexec cat /dev/null\n";
    ::chmod((dir + "/print.sh").c_str(), 0755);
    ::chmod((dir + "/nothing.sh").c_str(), 0755);
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ClaudeTurn(benchmark::State& state) {
  const bool tap = state.range(0) != 0;
  ClaudeSdkSession session(fixture().dir + "/print.sh", fixture().dir, std::nullopt,
                           domain::SessionId::new_random(), std::nullopt, nullptr);
  for (auto _ : state) {
    auto turn = tap ? session.send_with_tap("p", std::make_unique<NullTap>()) : session.send("p");
    if (!turn) state.SkipWithError(turn.error().message().c_str());
  }
}
BENCHMARK(BM_ClaudeTurn)->Arg(0)->Arg(1)->ArgName("tap")->Unit(benchmark::kMillisecond);

void BM_ClaudeLinesFromFile(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(fixture().dir + "/fixture");
    std::vector<domain::ReplyEvent> events;
    for (std::string line; std::getline(in, line);) {
      auto parsed = parse_claude_event(line);
      for (auto& e : parsed->events) events.push_back(std::move(e));
    }
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_ClaudeLinesFromFile)->Unit(benchmark::kMillisecond);

void BM_EmptyStart(benchmark::State& state) {
  const SpawnLine line{.program = fixture().dir + "/nothing.sh", .cwd = fixture().dir};
  for (auto _ : state) benchmark::DoNotOptimize(run_turn(line, std::nullopt, nullptr));
}
BENCHMARK(BM_EmptyStart)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavo::infrastructure
