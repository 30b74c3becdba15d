#include "infrastructure/input/delivery.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "diag/capture.hpp"
#include "domain/testing/process_limit.hpp"
#include "infrastructure/input/busy_tracker.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/input_support.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using namespace std::chrono_literals;
using input_testing::nth;
using input_testing::RecordingPty;

const domain::RuntimeAgentKey kDeliveryKey{nth<domain::ProjectId>(1), nth<domain::AgentId>(2)};
const domain::TicketId kTicket = nth<domain::TicketId>(3);
const domain::SessionId kDeliveryHandle = nth<domain::SessionId>(4);

std::string sizes(const std::vector<RecordingPty::Write>& writes) {
  std::string out;
  for (const auto& w : writes) out += (out.empty() ? "" : " ") + std::to_string(w.bytes.size());
  return out;
}

TEST(DescribeSubmitSequence, Table) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "<default>"},
      {"", "<empty>"},
      {"\r", "\\r"},
      {"\x1b[13~", "\\x1b[13~"},
      {"\n\r", "\\n\\r"},
      {std::string("\0\x1f\x7f", 3), "\\x00\\x1f\\x7f"},
      {"\u0085\u00a0é", "\\x85\u00a0é"},
      {"ok", "ok"},
  };
  for (const auto& [sequence, text] : cases) EXPECT_EQ(describe_submit_sequence(sequence), text);
}

// Everything a headless delivery writes, in order, through the sink.
TEST(HeadlessDelivery, ChunksTextThenSubmits) {
  const std::string euro = "\u20ac";
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> submit;
    std::optional<std::uint32_t> delay;
    std::string sizes;
    std::string submitted;
  };
  const Case cases[] = {
      {"1200 bytes", std::string(1200, 'a'), std::nullopt, std::nullopt, "512 512 176 1", "\r"},
      {"a character that would pass byte 512 starts the next chunk",
       std::string(510, 'a') + euro + "b", std::nullopt, 0, "510 4 1", "\r"},
      {"a character that ends at byte 512 stays", std::string(509, 'a') + euro + "b", std::nullopt,
       0, "512 1 1", "\r"},
      {"an empty text is one empty write", "", std::nullopt, 0, "0 1", "\r"},
      {"an empty sequence submits with a carriage return", "hi", "", 0, "2 1", "\r"},
      {"a configured sequence", "hi", "\x1b[13~", 1, "2 5", "\x1b[13~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diag::Capture capture(diag::Capture::Echo::kOff);
    auto pty = std::make_shared<RecordingPty>();
    auto handles = std::make_shared<TerminalHandles>();
    handles->map.emplace(kDeliveryKey, kDeliveryHandle);
    auto workers = std::make_shared<Workers>();
    auto sink = make_headless_sink(pty, handles, std::make_shared<FrontAttachedSet>(), workers);
    EXPECT_EQ(sink(kDeliveryKey, {c.text, c.submit, c.delay, kTicket}), std::nullopt);
    const std::string ok =
        fmt::format("[input-mediator] headless submit ok agent={} ticket={} handle={}",
                    kDeliveryKey, kTicket, kDeliveryHandle);
    ASSERT_TRUE(capture.wait_for(diag::Sink::kStderr, ok, 20s));
    workers->stop_and_join();
    const auto writes = pty->writes();
    EXPECT_EQ(sizes(writes), c.sizes);
    std::string typed;
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) typed += writes[i].bytes;
    EXPECT_EQ(typed, c.text);
    EXPECT_EQ(writes.back().bytes, c.submitted);
    for (const auto& w : writes) EXPECT_EQ(w.handle, kDeliveryHandle);
  }
}

TEST(HeadlessDelivery, LinesOfADeliveryAndOfAFailedOne) {
  const std::string who =
      fmt::format("agent={} ticket={} handle={}", kDeliveryKey, kTicket, kDeliveryHandle);
  struct Case {
    std::size_t fail_from;  // 0: no failure
    std::vector<std::string> lines;
    std::size_t writes;
  };
  const Case cases[] = {
      {0,
       {"[input-mediator] headless write text start " + who +
            " text_bytes=600 submit_sequence=\\r submit_delay_ms=350",
        "[input-mediator] headless write text ok " + who,
        "[input-mediator] headless submit start " + who + " submit_sequence=\\r",
        "[input-mediator] headless submit ok " + who},
       3},
      {1,
       {"[input-mediator] headless write text start " + who +
            " text_bytes=600 submit_sequence=\\r submit_delay_ms=350",
        "[input-mediator] headless write text failed " + who +
            " error=pty io failed: terminal gone"},
       1},
      {3,
       {"[input-mediator] headless write text start " + who +
            " text_bytes=600 submit_sequence=\\r submit_delay_ms=350",
        "[input-mediator] headless write text ok " + who,
        "[input-mediator] headless submit start " + who + " submit_sequence=\\r",
        "[input-mediator] headless submit failed " + who + " error=pty io failed: terminal gone"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_from);
    diag::Capture capture(diag::Capture::Echo::kOff);
    auto pty = std::make_shared<RecordingPty>();
    pty->fail_from(c.fail_from);
    auto handles = std::make_shared<TerminalHandles>();
    handles->map.emplace(kDeliveryKey, kDeliveryHandle);
    auto workers = std::make_shared<Workers>();
    auto sink = make_headless_sink(pty, handles, std::make_shared<FrontAttachedSet>(), workers);
    EXPECT_EQ(sink(kDeliveryKey, {std::string(600, 'x'), std::nullopt, std::nullopt, kTicket}),
              std::nullopt);
    ASSERT_TRUE(capture.wait_for(diag::Sink::kStderr, c.lines.back(), 20s));
    workers->stop_and_join();
    EXPECT_EQ(capture.stderr_lines(), c.lines);
    EXPECT_TRUE(capture.diag_lines().empty());
    EXPECT_EQ(pty->writes().size(), c.writes);
  }
}

// Who types: the front when attached, else the backend when a handle is
// bound, else nobody and the delegation goes out as an event.
TEST(PublishDeferred, FrontThenHandleThenEvent) {
  const std::string who = fmt::format("agent={} ticket={}", kDeliveryKey, kTicket);
  const std::string portal = "[input-mediator] delegationReady -> write-portal " + who +
                             " text_bytes=5 submit_sequence=\\x1b submit_delay_ms=Some(0)";
  struct Case {
    std::string name;
    bool port, bus, front, handle;
    std::vector<std::string> stderr_lines, diag_lines;
    bool event, typed;
  };
  const Case cases[] = {
      {"front attached",
       true,
       true,
       true,
       true,
       {"[input-mediator] front-owned delivery selected " + who},
       {portal},
       true,
       false},
      {"no handle",
       true,
       true,
       false,
       false,
       {"[input-mediator] no PTY handle for headless delivery " + who},
       {portal},
       true,
       false},
      {"handle bound",
       true,
       true,
       false,
       true,
       {},
       {fmt::format("[input-mediator] delegationReady handled by headless sink agent={}",
                    kDeliveryKey)},
       false,
       true},
      {"no terminal port", false, true, true, true, {}, {portal}, true, false},
      {"no port and no bus", false, false, false, true, {}, {}, false, false},
      {"handed back without a bus",
       true,
       false,
       true,
       true,
       {"[input-mediator] front-owned delivery selected " + who},
       {},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diag::Capture capture(diag::Capture::Echo::kOff);
    auto pty = std::make_shared<RecordingPty>();
    auto bus = std::make_shared<AsyncBroadcastEventBus>();
    auto receiver = bus->raw_receiver();
    auto handles = std::make_shared<TerminalHandles>();
    if (c.handle) handles->map.emplace(kDeliveryKey, kDeliveryHandle);
    auto front = std::make_shared<FrontAttachedSet>();
    if (c.front) front->set.insert(kDeliveryKey);
    auto workers = std::make_shared<Workers>();
    auto tracker = build_tracker(c.bus ? bus : nullptr, c.port ? pty : nullptr, handles, front,
                                 nullptr, kTurnEndedGrace, workers);
    tracker->publish_deferred(kDeliveryKey, {"do it", "\x1b", 0, kTicket});
    if (c.typed) {
      EXPECT_TRUE(pty->wait_for_writes(2));
    }
    workers->stop_and_join();
    EXPECT_EQ(capture.diag_lines(), c.diag_lines);
    if (!c.typed) {
      EXPECT_EQ(capture.stderr_lines(), c.stderr_lines);
    }
    std::vector<domain::DomainEvent> events;
    if (c.event)
      events.push_back(
          domain::DomainEvent::DelegationReady{kDeliveryKey.agent, kTicket, "do it", "\x1b", 0});
    EXPECT_EQ(input_testing::drain(*receiver), events);
    EXPECT_EQ(pty->writes().size(), c.typed ? 2u : 0u);
  }
}

// At the user's process limit a delivery that gets no thread is named and
// handed back, so that it goes out as an event; nothing is typed and the
// process goes on. In a child allowed no thread (as root, first a user no
// other process runs as).
TEST(HeadlessDelivery, WithoutAThreadTheDelegationGoesOutAsAnEvent) {
  const std::string said = domain::testing::answer_at_the_process_limit(61736, 0, [] {
    diag::Capture capture(diag::Capture::Echo::kOff);
    auto pty = std::make_shared<RecordingPty>();
    auto bus = std::make_shared<AsyncBroadcastEventBus>();
    auto receiver = bus->raw_receiver();
    auto handles = std::make_shared<TerminalHandles>();
    handles->map.emplace(kDeliveryKey, kDeliveryHandle);
    auto workers = std::make_shared<Workers>();
    auto tracker = build_tracker(bus, pty, handles, std::make_shared<FrontAttachedSet>(), nullptr,
                                 kTurnEndedGrace, workers);
    tracker->publish_deferred(kDeliveryKey, {"do it", "\x1b", 0, kTicket});
    workers->stop_and_join();
    std::string out;
    for (const auto& line : capture.stderr_lines()) out += line + "\n";
    for (const auto& line : capture.diag_lines()) out += line + "\n";
    const bool event = input_testing::drain(*receiver) ==
                       std::vector<domain::DomainEvent>{domain::DomainEvent::DelegationReady{
                           kDeliveryKey.agent, kTicket, "do it", "\x1b", 0}};
    return out + fmt::format("event={} writes={}", event, pty->writes().size());
  });
  const std::string who = fmt::format("agent={} ticket={}", kDeliveryKey, kTicket);
  EXPECT_EQ(said, "[input-mediator] headless delivery not started " + who +
                      " error=no thread for the job: Resource temporarily unavailable\n"
                      "[input-mediator] delegationReady -> write-portal " +
                      who + " text_bytes=5 submit_sequence=\\x1b submit_delay_ms=Some(0)\n" +
                      "event=true writes=0");
}

// The backend types into a real terminal: a child in raw mode gets the
// text, then one carriage return, and nothing else.
TEST(HeadlessDelivery, ReachesAChildThroughARealTerminal) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  testing::TempDir dir;
  const std::string text = std::string(700, 'a') + "\u20ac\u00e9 end";
  const std::string received = dir / "received";
  std::shared_ptr<PtyAdapter> pty = PtyAdapter::create();
  auto id = pty->spawn(testing::command("sh", {"-c", fmt::format("stty raw -echo; echo ready; "
                                                                 "head -c {} > '{}'; echo done",
                                                                 text.size() + 1, received)}),
                       24, 80);
  ASSERT_TRUE(id);
  auto output = pty->subscribe_output(*id);
  ASSERT_TRUE(output);
  auto seen_text = [&](std::string_view want) {
    auto scroll = pty->scrollback(*id);
    std::string seen(scroll->begin(), scroll->end());
    while (seen.find(want) == std::string::npos) {
      auto chunk = (*output)->next();
      if (!chunk) return false;
      seen.append(chunk->begin(), chunk->end());
    }
    return true;
  };
  ASSERT_TRUE(seen_text("ready"));

  auto handles = std::make_shared<TerminalHandles>();
  handles->map.emplace(kDeliveryKey, *id);
  auto workers = std::make_shared<Workers>();
  auto sink = make_headless_sink(pty, handles, std::make_shared<FrontAttachedSet>(), workers);
  EXPECT_EQ(sink(kDeliveryKey, {text, std::nullopt, 20, kTicket}), std::nullopt);
  EXPECT_TRUE(seen_text("done"));
  workers->stop_and_join();
  EXPECT_EQ(testing::slurp(received), text + "\r");
  ASSERT_TRUE(pty->wait(*id));
}

}  // namespace
}  // namespace kavo::infrastructure
