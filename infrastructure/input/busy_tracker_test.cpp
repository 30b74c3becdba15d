#include "infrastructure/input/busy_tracker.hpp"

#include <gtest/gtest.h>

#include "diag/capture.hpp"
#include "domain/testing/process_limit.hpp"
#include "infrastructure/input/mediated_inbox.hpp"
#include "infrastructure/testing/input_support.hpp"

namespace kavo::infrastructure {
namespace {

using namespace std::chrono_literals;
using domain::AgentLiveness;
using domain::DomainEvent;
using input_testing::nth;

const domain::RuntimeAgentKey kKey{nth<domain::ProjectId>(1), nth<domain::AgentId>(2)};
const domain::RuntimeAgentKey kOther{nth<domain::ProjectId>(1), nth<domain::AgentId>(5)};

domain::Ticket ticket(int n) {
  return domain::Ticket::create(nth<domain::TicketId>(100 + n), "vous", "t");
}

struct Fixture {
  diag::Capture capture{diag::Capture::Echo::kOff};
  std::shared_ptr<InMemoryMailbox> mailbox = std::make_shared<InMemoryMailbox>();
  std::shared_ptr<input_testing::PinnedClock> clock =
      std::make_shared<input_testing::PinnedClock>(1000);
  std::shared_ptr<AsyncBroadcastEventBus> bus = std::make_shared<AsyncBroadcastEventBus>();
  std::unique_ptr<RawEventReceiver> events = bus->raw_receiver();
  std::unique_ptr<MediatedInbox> inbox;

  explicit Fixture(std::chrono::milliseconds grace = kTurnEndedGrace) {
    inbox =
        MediatedInbox::with_events(MediatedInbox::with_pty(mailbox, clock, nullptr, grace), bus);
  }
  std::vector<DomainEvent> published() { return input_testing::drain(*events); }
  std::vector<std::string> lines() {
    auto all = capture.diag_lines();
    capture.clear();
    // The mailbox's lines have their own table.
    std::erase_if(all, [](const std::string& l) { return l.starts_with("[mailbox]"); });
    return all;
  }
};

TEST(BusyTracker, TwoEnqueuesStartOneTurn) {
  Fixture f;
  auto first = f.inbox->enqueue_silent(kKey, ticket(1));
  auto second = f.inbox->enqueue_silent(kKey, ticket(2));
  EXPECT_EQ(f.lines(),
            (std::vector<std::string>{
                fmt::format("[input-mediator] start_turn started agent={} state=Busy {{ ticket: "
                            "TicketId({}), since_ms: 1000 }}",
                            kKey, ticket(1).id),
                fmt::format("[input-mediator] start_turn queued behind busy agent={}", kKey)}));
  EXPECT_EQ(f.published(),
            (std::vector<DomainEvent>{DomainEvent::AgentBusyChanged{kKey.agent, true}}));
  EXPECT_EQ(f.inbox->busy_state(kKey),
            (domain::AgentBusyState{domain::AgentBusy{ticket(1).id, 1000}}));
  EXPECT_EQ(f.inbox->busy_state(kOther), (domain::AgentBusyState{domain::AgentIdle{}}));
  EXPECT_EQ(f.mailbox->pending(kKey), 2u);
}

// Liveness on a pinned clock, with direct sweeps.
TEST(BusyTracker, LivenessFlagsOneSilenceOnce) {
  Fixture f;
  const DomainEvent stalled = DomainEvent::AgentLivenessChanged{kKey.agent, AgentLiveness::Stalled};
  const DomainEvent alive = DomainEvent::AgentLivenessChanged{kKey.agent, AgentLiveness::Alive};
  const std::string stall_line =
      fmt::format("[input-mediator] liveness Alive->Stalled agent={}", kKey);
  f.inbox->set_stall_threshold(kKey, 5000);
  auto waiter = f.inbox->enqueue_silent(kKey, ticket(1));
  auto other = f.inbox->enqueue_silent(kOther, ticket(2));  // no threshold
  f.lines();
  f.published();

  struct Step {
    std::uint64_t now;
    enum { Sweep, Alive, Idle } what;
    std::vector<DomainEvent> events;
    std::vector<std::string> lines;
  };
  const Step steps[] = {
      {6000, Step::Sweep, {}, {}},  // exactly the threshold: not yet
      {6001, Step::Sweep, {stalled}, {stall_line}},
      {9000, Step::Sweep, {}, {}},  // flagged once per silence
      {9000, Step::Alive, {alive}, {}},
      {9001, Step::Alive, {}, {}},
      {14001, Step::Sweep, {}, {}},
      {14002, Step::Sweep, {stalled}, {stall_line}},
      {14003,
       Step::Idle,
       {DomainEvent::AgentBusyChanged{kKey.agent, false}, alive},
       {fmt::format("[input-mediator] mark_idle turn ended agent={}", kKey)}},
      {99000, Step::Sweep, {}, {}},  // no turn, no liveness
      {99000, Step::Alive, {}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now);
    f.clock->set(s.now);
    switch (s.what) {
      case Step::Sweep: f.inbox->sweep_stalled(); break;
      case Step::Alive: f.inbox->mark_alive(kKey); break;
      case Step::Idle: f.inbox->mark_idle(kKey); break;
    }
    EXPECT_EQ(f.published(), s.events);
    EXPECT_EQ(f.lines(), s.lines);
  }
}

TEST(BusyTracker, TurnEndedCompletesTheTicketAfterTheGraceUnlessAnswered) {
  Fixture f(50ms);
  const std::string who = fmt::format("agent={}", kKey);
  // Nobody answers: the asker gets no reply after the grace.
  auto unanswered = f.inbox->enqueue_silent(kKey, ticket(1));
  f.lines();
  f.published();
  f.inbox->turn_ended(kKey);
  EXPECT_EQ(unanswered->wait(), (domain::TurnResolution{std::nullopt}));
  ASSERT_TRUE(f.capture.wait_for(
      diag::Sink::kDiag,
      fmt::format("[mailbox] complete_without_reply {} ticket={} queue_depth_before=1 "
                  "queue_depth_after=0 outcome=sent",
                  who, ticket(1).id),
      20s));
  EXPECT_EQ(
      f.lines(),
      (std::vector<std::string>{
          fmt::format("[input-mediator] turn_ended {} no_reply_payload -> mark_idle + grace", who),
          fmt::format("[input-mediator] mark_idle turn ended {}", who),
          fmt::format("[input-mediator] turn_ended arming grace {} ticket={} grace_ms=50", who,
                      ticket(1).id)}));
  EXPECT_EQ(f.published(),
            (std::vector<DomainEvent>{DomainEvent::AgentBusyChanged{kKey.agent, false}}));

  // Answered within the grace: the answer stands, the grace only skips.
  auto answered = f.inbox->enqueue_silent(kKey, ticket(2));
  ASSERT_TRUE(f.mailbox->resolve(kKey, "the answer"));
  f.inbox->turn_ended(kKey);
  EXPECT_EQ(answered->wait(), (domain::TurnResolution{"the answer"}));
  EXPECT_TRUE(f.capture.wait_for(
      diag::Sink::kDiag,
      fmt::format("[mailbox] complete_without_reply {} ticket={} queue_depth_before=0 "
                  "queue_depth_after=0 outcome=skip-not-head",
                  who, ticket(2).id),
      20s));

  // An idle agent: the first line only, no grace, no event.
  f.lines();
  f.published();
  f.inbox->turn_ended(kOther);
  EXPECT_EQ(f.lines(), (std::vector<std::string>{fmt::format(
                           "[input-mediator] turn_ended agent={} no_reply_payload -> mark_idle + "
                           "grace",
                           kOther)}));
  EXPECT_TRUE(f.published().empty());
}

// A grace still sleeping when the inbox goes is ended, not waited for.
TEST(BusyTracker, DestroyingTheInboxEndsPendingGraces) {
  auto f = std::make_unique<Fixture>(std::chrono::milliseconds(3600'000));
  auto waiter = f->inbox->enqueue_silent(kKey, ticket(1));
  f->inbox->turn_ended(kKey);
  f->inbox.reset();
  EXPECT_FALSE(waiter->wait_until(std::chrono::steady_clock::now()).has_value());
  f->mailbox.reset();
  EXPECT_FALSE(waiter->wait());
}

// At the user's process limit a grace that gets no thread is named and the
// ticket completes without reply at once, so that its sender stops waiting
// and the agent's queue moves on; the process goes on. In a child allowed no
// thread (as root, first a user no other process runs as).
TEST(BusyTracker, WithoutAThreadForTheGraceTheTicketCompletesAtOnce) {
  const std::string said = domain::testing::answer_at_the_process_limit(61737, 0, [] {
    Fixture f(std::chrono::milliseconds(3600'000));
    auto waiter = f.inbox->enqueue_silent(kKey, ticket(1));
    f.lines();
    f.inbox->turn_ended(kKey);
    const auto resolved = waiter->wait_until(std::chrono::steady_clock::now());
    std::string out;
    for (const auto& line : f.lines()) out += line + "\n";
    const bool no_reply = resolved == domain::TurnResolution{std::nullopt};
    return out + fmt::format("no_reply={} pending={}", no_reply, f.mailbox->pending(kKey));
  });
  const std::string who = fmt::format("agent={}", kKey);
  EXPECT_EQ(said,
            fmt::format("[input-mediator] turn_ended {0} no_reply_payload -> mark_idle + grace\n"
                        "[input-mediator] mark_idle turn ended {0}\n"
                        "[input-mediator] turn_ended arming grace {0} ticket={1} grace_ms=3600000\n"
                        "[input-mediator] turn_ended grace not armed {0} ticket={1} error=no "
                        "thread for the job: Resource temporarily unavailable\n"
                        "no_reply=true pending=0",
                        who, ticket(1).id));
}

}  // namespace
}  // namespace kavo::infrastructure
