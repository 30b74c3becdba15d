#include "backend/stream/output_bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "domain/ids.hpp"

namespace kavo::backend::stream {
namespace {

using Kind = SendOutcome::Kind;

// Records what it receives and answers with a scripted outcome.
class Recorder : public OutputSink<std::string> {
 public:
  explicit Recorder(Kind answer = Kind::Delivered) : answer_(answer) {}
  SendOutcome send(std::string item) override {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(item));
    return answer_ == Kind::Failed ? SendOutcome::failed("broken") : SendOutcome{answer_, {}};
  }
  std::vector<std::string> items() {
    std::lock_guard lock(mu_);
    return items_;
  }

 private:
  Kind answer_;
  std::mutex mu_;
  std::vector<std::string> items_;
};

// One step of a lifecycle script: what is called, and what it answers.
struct Step {
  enum Op { Register, Unregister, UnregisterIf, DetachIf, Send } op;
  int sink = 0;                 // Register: which sink; Send: which sink must get it (-1: none)
  std::uint64_t number = 0;     // Register: the generation answered; *If: the generation given
  Kind outcome = Kind::Closed;  // Send
};

struct Script {
  std::string name;
  std::vector<Kind> answers;  // per sink
  std::vector<Step> steps;
  std::vector<std::string> scrollback = {};  // replay bridge: after the steps
};

template <class Bridge>
void run(Bridge& bridge, const Script& s) {
  SCOPED_TRACE(s.name);
  std::vector<std::shared_ptr<Recorder>> sinks;
  for (Kind k : s.answers) sinks.push_back(std::make_shared<Recorder>(k));
  std::vector<std::size_t> seen(sinks.size(), 0);
  int n = 0;
  for (const Step& step : s.steps) {
    SCOPED_TRACE(n);
    switch (step.op) {
      case Step::Register: EXPECT_EQ(bridge.register_(1, sinks[step.sink]), step.number); break;
      case Step::Unregister: bridge.unregister(1); break;
      case Step::UnregisterIf:
        if constexpr (requires { bridge.unregister_if(1, 0); })
          bridge.unregister_if(1, step.number);
        break;
      case Step::DetachIf:
        if constexpr (requires { bridge.detach_if(1, 0); }) bridge.detach_if(1, step.number);
        break;
      case Step::Send: {
        const std::string item = "i" + std::to_string(n);
        EXPECT_EQ(bridge.try_send_output(1, item).kind, step.outcome);
        for (std::size_t i = 0; i < sinks.size(); ++i) {
          const auto got = sinks[i]->items();
          const bool expected = static_cast<int>(i) == step.sink;
          EXPECT_EQ(got.size(), seen[i] + (expected ? 1 : 0)) << "sink " << i;
          if (expected && !got.empty()) {
            EXPECT_EQ(got.back(), item);
          }
          seen[i] = got.size();
        }
        break;
      }
    }
    ++n;
  }
  if constexpr (requires { bridge.scrollback(1); }) {
    EXPECT_EQ(bridge.scrollback(1), s.scrollback);
  }
}

using S = Step;
constexpr Kind D = Kind::Delivered;
constexpr Kind C = Kind::Closed;

TEST(OutputBridge, Lifecycle) {
  const Script scripts[] = {
      {"no sink", {D}, {{S::Send, -1, 0, C}}},
      {"register then send", {D}, {{S::Register, 0, 0}, {S::Send, 0, 0, D}}},
      {"second register wins",
       {D, D},
       {{S::Register, 0, 0}, {S::Register, 1, 1}, {S::Send, 1, 0, D}}},
      {"stale generation leaves the newer sink",
       {D, D},
       {{S::Register, 0, 0},
        {S::Register, 1, 1},
        {S::UnregisterIf, 0, 0},
        {S::Send, 1, 0, D},
        {S::UnregisterIf, 0, 1},
        {S::Send, -1, 0, C}}},
      {"unregister restarts generations",
       {D},
       {{S::Register, 0, 0},
        {S::Register, 0, 1},
        {S::Unregister},
        {S::Send, -1, 0, C},
        {S::Register, 0, 0}}},
      {"unregister of an absent key",
       {D},
       {{S::Unregister}, {S::UnregisterIf, 0, 0}, {S::Register, 0, 0}}},
      {"outcomes are handed on and change nothing",
       {Kind::Full, Kind::Closed, Kind::Failed},
       {{S::Register, 0, 0},
        {S::Send, 0, 0, Kind::Full},
        {S::Send, 0, 0, Kind::Full},
        {S::Register, 1, 1},
        {S::Send, 1, 0, C},
        {S::Register, 2, 2},
        {S::Send, 2, 0, Kind::Failed}}},
  };
  for (const auto& s : scripts) {
    OutputBridge<int, std::string> bridge;
    run(bridge, s);
  }
}

TEST(ReplayOutputBridge, Lifecycle) {
  const Script scripts[] = {
      {"unknown key buffers nothing", {D}, {{S::Send, -1, 0, C}, {S::Register, 0, 0}}, {}},
      {"attached", {D}, {{S::Register, 0, 0}, {S::Send, 0, 0, D}}, {"i1"}},
      {"detached keeps buffering",
       {D, D},
       {{S::Register, 0, 0},
        {S::Send, 0, 0, D},
        {S::DetachIf, 0, 0},
        {S::Send, -1, 0, C},
        {S::Register, 1, 1},
        {S::Send, 1, 0, D}},
       {"i1", "i3", "i5"}},
      {"stale detach leaves the newer sink",
       {D, D},
       {{S::Register, 0, 0}, {S::Register, 1, 1}, {S::DetachIf, 0, 0}, {S::Send, 1, 0, D}},
       {"i3"}},
      {"unregister discards the buffer",
       {D},
       {{S::Register, 0, 0},
        {S::Send, 0, 0, D},
        {S::Unregister},
        {S::Send, -1, 0, C},
        {S::Register, 0, 0}},
       {}},
      {"sink answers are handed on",
       {Kind::Full},
       {{S::Register, 0, 0}, {S::Send, 0, 0, Kind::Full}},
       {"i1"}},
  };
  for (const auto& s : scripts) {
    ReplayOutputBridge<int, std::string> bridge(2000, 524288,
                                                [](const std::string& s) { return s.size(); });
    run(bridge, s);
  }
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(std::to_string(i));
  return out;
}

TEST(ReplayOutputBridge, Trims) {
  auto size = [](const std::string& s) { return s.size(); };
  {
    SCOPED_TRACE("the 2001st item drops the oldest");
    ReplayOutputBridge<int, std::string> b(2000, 1 << 20, size);
    b.register_(1, std::make_shared<Recorder>());
    for (const auto& s : numbered(0, 2001)) b.try_send_output(1, s);
    EXPECT_EQ(b.scrollback(1), numbered(1, 2001));
  }
  {
    SCOPED_TRACE("a total equal to the limit keeps everything; one byte more drops the oldest");
    ReplayOutputBridge<int, std::string> b(10, 6, size);
    b.register_(1, nullptr);
    b.try_send_output(1, "ab");
    b.try_send_output(1, "cd");
    b.try_send_output(1, "ef");
    EXPECT_EQ(b.scrollback(1), (std::vector<std::string>{"ab", "cd", "ef"}));
    b.try_send_output(1, "g");
    EXPECT_EQ(b.scrollback(1), (std::vector<std::string>{"cd", "ef", "g"}));
  }
  {
    SCOPED_TRACE("an item larger than the limit is delivered and kept alone");
    ReplayOutputBridge<int, std::string> b(10, 4, size);
    auto sink = std::make_shared<Recorder>();
    b.register_(1, sink);
    b.try_send_output(1, "ab");
    EXPECT_EQ(b.try_send_output(1, "abcdefgh").kind, D);
    EXPECT_EQ(b.scrollback(1), std::vector<std::string>{"abcdefgh"});
    EXPECT_EQ(sink->items(), (std::vector<std::string>{"ab", "abcdefgh"}));
    b.try_send_output(1, "cd");
    EXPECT_EQ(b.scrollback(1), std::vector<std::string>{"cd"});
  }
  {
    SCOPED_TRACE("a count of 0 keeps nothing and delivers everything");
    ReplayOutputBridge<int, std::string> b(0, 100, size);
    auto sink = std::make_shared<Recorder>();
    b.register_(1, sink);
    for (const auto& s : numbered(0, 5)) EXPECT_EQ(b.try_send_output(1, s).kind, D);
    EXPECT_EQ(b.scrollback(1), std::vector<std::string>{});
    EXPECT_EQ(sink->items(), numbered(0, 5));
  }
}

TEST(ReplayOutputBridge, AttachHandsOverWithoutAGap) {
  ReplayOutputBridge<domain::SessionId, std::string> b(
      10, 100, [](const std::string& s) { return s.size(); });
  const auto key = domain::SessionId::new_random();
  const auto gen = b.register_(key, std::make_shared<Recorder>());
  b.try_send_output(key, "a");
  b.detach_if(key, gen);
  b.try_send_output(key, "b");
  auto sink = std::make_shared<Recorder>();
  auto attached = b.attach(key, sink);
  EXPECT_EQ(attached.generation, 1u);
  EXPECT_EQ(attached.scrollback, (std::vector<std::string>{"a", "b"}));
  b.try_send_output(key, "c");
  EXPECT_EQ(sink->items(), std::vector<std::string>{"c"});
}

// Blocks in `send` until released.
class Gate : public OutputSink<std::string> {
 public:
  SendOutcome send(std::string) override {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    return SendOutcome::make_delivered();
  }
  void wait_entered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

template <class Bridge>
void blocked_sink_holds_up_nobody(Bridge& b) {
  auto gate = std::make_shared<Gate>();
  b.register_(1, gate);
  std::thread stuck([&] { b.try_send_output(1, "x"); });
  gate->wait_entered();
  auto other = std::make_shared<Recorder>();
  EXPECT_EQ(b.register_(2, other), 0u);
  EXPECT_EQ(b.try_send_output(2, "y").kind, D);
  // Replacing and removing the busy key's sink while it sends.
  auto next = std::make_shared<Recorder>();
  EXPECT_EQ(b.register_(1, next), 1u);
  EXPECT_EQ(b.try_send_output(1, "z").kind, D);
  b.unregister(1);
  gate->open();
  stuck.join();
  EXPECT_EQ(other->items(), std::vector<std::string>{"y"});
  EXPECT_EQ(next->items(), std::vector<std::string>{"z"});
}

TEST(OutputBridge, BlockedSinkHoldsUpNobody) {
  OutputBridge<int, std::string> plain;
  blocked_sink_holds_up_nobody(plain);
  ReplayOutputBridge<int, std::string> replay(10, 100,
                                              [](const std::string& s) { return s.size(); });
  blocked_sink_holds_up_nobody(replay);
}

// Collects (key, sequence) pairs.
class Tally : public OutputSink<std::string> {
 public:
  SendOutcome send(std::string item) override {
    std::lock_guard lock(mu_);
    items.push_back(std::move(item));
    return SendOutcome::make_delivered();
  }
  std::mutex mu_;
  std::vector<std::string> items;
};

template <class Bridge>
void stress(Bridge& b) {
  constexpr int kKeys = 4;
  constexpr int kPerKey = 3000;
  std::vector<std::shared_ptr<Tally>> all;
  std::mutex all_mu;
  std::atomic<int> closed[kKeys] = {};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  // One producer per key, as the system uses the bridges.
  for (int k = 0; k < kKeys; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < kPerKey; ++i) {
        const auto out = b.try_send_output(k, std::to_string(k) + ":" + std::to_string(i));
        if (out.kind == Kind::Closed)
          ++closed[k];
        else
          EXPECT_EQ(out.kind, D);
      }
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      while (!done) {
        const int k = static_cast<int>(rng() % kKeys);
        switch (rng() % 3) {
          case 0: {
            auto sink = std::make_shared<Tally>();
            {
              std::lock_guard lock(all_mu);
              all.push_back(sink);
            }
            b.register_(k, sink);
            break;
          }
          case 1: b.unregister(k); break;
          default:
            if constexpr (requires { b.detach_if(k, 0); })
              b.detach_if(k, rng() % 4);
            else
              b.unregister_if(k, rng() % 4);
        }
      }
    });
  }
  for (int k = 0; k < kKeys; ++k) threads[k].join();
  done = true;
  for (std::size_t i = kKeys; i < threads.size(); ++i) threads[i].join();

  std::map<int, std::vector<int>> delivered;
  for (const auto& sink : all) {
    std::map<int, int> last;
    for (const auto& item : sink->items) {
      const int k = std::stoi(item.substr(0, item.find(':')));
      const int i = std::stoi(item.substr(item.find(':') + 1));
      if (last.contains(k)) {
        EXPECT_LT(last[k], i) << "order of key " << k;
      }
      last[k] = i;
      delivered[k].push_back(i);
    }
  }
  for (int k = 0; k < kKeys; ++k) {
    auto& got = delivered[k];
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "an item delivered twice";
    EXPECT_EQ(static_cast<int>(got.size()) + closed[k], kPerKey);
  }
}

TEST(OutputBridge, ConcurrentSendRegisterRemove) {
  OutputBridge<int, std::string> plain;
  stress(plain);
  ReplayOutputBridge<int, std::string> replay(50, 400,
                                              [](const std::string& s) { return s.size(); });
  stress(replay);
}

}  // namespace
}  // namespace kavo::backend::stream
