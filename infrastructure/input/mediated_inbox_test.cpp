#include "infrastructure/input/mediated_inbox.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <random>
#include <thread>

#include "diag/capture.hpp"
#include "infrastructure/testing/input_support.hpp"

namespace kavo::infrastructure {
namespace {

using namespace std::chrono_literals;
using domain::DomainEvent;
using domain::InboxItem;
using domain::InboxItemKind;
using domain::InboxSource;
using input_testing::nth;
using input_testing::RecordingPty;

const domain::RuntimeAgentKey kInboxKey{nth<domain::ProjectId>(1), nth<domain::AgentId>(2)};
const domain::SessionId kInboxHandle = nth<domain::SessionId>(4);

domain::Ticket inbox_ticket(int n) {
  return domain::Ticket::create(nth<domain::TicketId>(100 + n), "vous",
                                "task " + std::to_string(n));
}

// Sets the capacity variable for the inboxes made while it lives.
class CapacityVariable {
 public:
  explicit CapacityVariable(const char* value) {
    if (value)
      ::setenv("KAVO_AGENT_INBOX_CAPACITY", value, 1);
    else
      ::unsetenv("KAVO_AGENT_INBOX_CAPACITY");
  }
  ~CapacityVariable() { ::unsetenv("KAVO_AGENT_INBOX_CAPACITY"); }
};

struct InboxFixture {
  diag::Capture capture{diag::Capture::Echo::kOff};
  std::shared_ptr<InMemoryMailbox> mailbox = std::make_shared<InMemoryMailbox>();
  std::shared_ptr<input_testing::PinnedClock> clock =
      std::make_shared<input_testing::PinnedClock>(1000);
  std::shared_ptr<RecordingPty> pty = std::make_shared<RecordingPty>();
  std::shared_ptr<AsyncBroadcastEventBus> bus = std::make_shared<AsyncBroadcastEventBus>();
  std::unique_ptr<RawEventReceiver> events = bus->raw_receiver();
  std::unique_ptr<MediatedInbox> inbox;

  explicit InboxFixture(bool with_pty = true, std::chrono::milliseconds grace = kTurnEndedGrace) {
    inbox = MediatedInbox::with_events(
        MediatedInbox::with_pty(mailbox, clock, with_pty ? pty : nullptr, grace), bus);
  }
  std::vector<DomainEvent> published() { return input_testing::drain(*events); }
};

TEST(InboxCapacity, Variable) {
  const std::pair<const char*, std::size_t> cases[] = {
      {nullptr, 100}, {"0", 100},
      {"-5", 100},    {" 5", 100},
      {"5 ", 100},    {"+", 100},
      {"abc", 100},   {"", 100},
      {"++7", 100},   {"18446744073709551616", 100},
      {"+7", 7},      {"250", 250},
      {"1", 1},       {"18446744073709551615", 18446744073709551615u},
  };
  for (const auto& [value, capacity] : cases) {
    SCOPED_TRACE(value ? value : "unset");
    CapacityVariable variable(value);
    EXPECT_EQ(configured_inbox_capacity(), capacity);
  }
  CapacityVariable variable("+7");
  InboxFixture f;
  EXPECT_EQ(f.inbox->capacity(), 7u);
}

TEST(SystemMillisClock, MillisecondsSinceTheEpoch) {
  using std::chrono::system_clock;
  EXPECT_EQ(SystemMillisClock::millis_of(system_clock::time_point{}), 0u);
  EXPECT_EQ(SystemMillisClock::millis_of(system_clock::time_point{} - 1s), 0u);
  EXPECT_EQ(SystemMillisClock::millis_of(system_clock::time_point{} + 1234567us), 1234u);
  EXPECT_GT(SystemMillisClock().now_ms(), 1'600'000'000'000u);
}

// The cold-start gate, row by row: M mark_starting, R release_cold_start,
// E enqueue starting a turn (the agent made idle first).
TEST(ColdStartGate, StateTable) {
  struct Row {
    std::string calls;
    // After each E or R: the tickets delivered by it (E's ticket is its
    // position among the Es, from 1).
    std::vector<std::vector<int>> delivered;
    bool starting, latched;
    std::optional<int> deferred;
  };
  const Row rows[] = {
      {"E", {{1}}, false, false, std::nullopt},        // open
      {"R", {{}}, false, false, std::nullopt},         // open stays open
      {"M", {}, true, false, std::nullopt},            // armed
      {"ME", {{}}, true, false, 1},                    // deferred
      {"MR", {{}}, false, true, std::nullopt},         // latched
      {"MER", {{}, {1}}, false, false, std::nullopt},  // released at R
      {"MEE", {{}, {}}, true, false, 2},               // the new one replaces the stored one
      {"MEER", {{}, {}, {2}}, false, false, std::nullopt},
      {"MEM", {{}}, true, false, 1},                    // still deferred
      {"MRE", {{}, {1}}, false, true, std::nullopt},    // delivered at once, latch stays
      {"MRM", {{}}, true, true, std::nullopt},          // armed and latched
      {"MRME", {{}, {1}}, false, false, std::nullopt},  // delivered at once, latch cleared
      {"MRMR", {{}, {}}, false, true, std::nullopt},    // latched
      {"MRMEME", {{}, {1}, {}}, true, false, 2},        // armed again after the latch is used
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.calls);
    InboxFixture f(false);  // no terminal port: deliveries are DelegationReady events
    int enqueued = 0;
    std::size_t step = 0;
    std::vector<std::unique_ptr<domain::ReplyWaiter>> waiters;
    for (char call : row.calls) {
      if (call == 'M') {
        f.inbox->mark_starting(kInboxKey);
        continue;
      }
      f.published();
      if (call == 'E') {
        f.inbox->mark_idle(kInboxKey);
        waiters.push_back(f.inbox->enqueue(kInboxKey, inbox_ticket(++enqueued)));
      } else {
        f.inbox->release_cold_start(kInboxKey);
      }
      std::vector<int> delivered;
      for (const auto& e : f.published())
        if (const auto* ready = std::get_if<DomainEvent::DelegationReady>(&e.value))
          for (int n = 1; n <= enqueued; ++n)
            if (ready->ticket == inbox_ticket(n).id) delivered.push_back(n);
      ASSERT_LT(step, row.delivered.size());
      EXPECT_EQ(delivered, row.delivered[step++]) << "call " << step;
    }
    EXPECT_EQ(step, row.delivered.size());
    auto& gate = f.inbox->tracker().gate();
    EXPECT_EQ(gate.starting.contains(kInboxKey), row.starting);
    EXPECT_EQ(gate.released_latch.contains(kInboxKey), row.latched);
    auto stored = gate.deferred.find(kInboxKey);
    EXPECT_EQ(stored == gate.deferred.end() ? std::nullopt : std::optional(stored->second.ticket),
              row.deferred ? std::optional(inbox_ticket(*row.deferred).id) : std::nullopt);
  }
}

TEST(ColdStartGate, Lines) {
  InboxFixture f(false);
  const std::string agent = kInboxKey.to_string();
  const std::string t1 = inbox_ticket(1).id.to_string();
  f.inbox->mark_starting(kInboxKey);
  auto w1 = f.inbox->enqueue(kInboxKey, inbox_ticket(1));
  f.inbox->release_cold_start(kInboxKey);
  f.inbox->mark_starting(kInboxKey);
  f.inbox->release_cold_start(kInboxKey);
  f.inbox->mark_starting(kInboxKey);
  f.inbox->mark_idle(kInboxKey);
  auto w2 = f.inbox->enqueue(kInboxKey, inbox_ticket(2));
  std::vector<std::string> lines = f.capture.diag_lines();
  std::erase_if(lines, [](const std::string& l) {
    return l.starts_with("[mailbox]") || l.find("start_turn") != std::string::npos ||
           l.find("delegationReady") != std::string::npos ||
           l.find("mark_idle") != std::string::npos;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[input-mediator] mark_starting cold-start gate armed agent=" + agent,
                       "[input-mediator] enqueue deferred (cold-start gate) agent=" + agent +
                           " ticket=" + t1,
                       "[input-mediator] release_cold_start (mcp-ready) released deferred "
                       "delegation agent=" +
                           agent + " ticket=" + t1,
                       "[input-mediator] mark_starting cold-start gate armed agent=" + agent,
                       "[input-mediator] release_cold_start before deferred enqueue (cold-start) "
                       "-> released latch agent=" +
                           agent,
                       "[input-mediator] mark_starting cold-start gate armed agent=" + agent,
                       "[input-mediator] enqueue sees released latch (cold-start, reverse order) "
                       "-> deliver now agent=" +
                           agent + " ticket=" + inbox_ticket(2).id.to_string(),
                   }));
}

TEST(MediatedInbox, EnqueueDeliversOnlyWhenATurnStarts) {
  InboxFixture f;
  f.inbox->bind_handle_with_submit(kInboxKey, kInboxHandle, {"\n", 0});
  auto first = f.inbox->enqueue(kInboxKey, inbox_ticket(1));
  ASSERT_TRUE(f.pty->wait_for_writes(2));
  auto second = f.inbox->enqueue(kInboxKey, inbox_ticket(2));  // busy: queued, nothing typed
  EXPECT_EQ(f.published(),
            (std::vector<DomainEvent>{DomainEvent::AgentBusyChanged{kInboxKey.agent, true}}));
  f.inbox.reset();  // joins the delivery
  const auto writes = f.pty->writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].bytes, "task 1");
  EXPECT_EQ(writes[1].bytes, "\n");
  EXPECT_EQ(f.mailbox->pending(kInboxKey), 2u);
  EXPECT_EQ(f.capture.stderr_lines().front(),
            fmt::format("[input-mediator] bind handle with submit agent={} handle={} "
                        "submit_sequence=\\n submit_delay_ms=Some(0)",
                        kInboxKey, kInboxHandle));
}

TEST(MediatedInbox, HandlesAndFrontAttachment) {
  {
    InboxFixture f;
    EXPECT_FALSE(f.inbox->delivers_turn(kInboxKey));
    f.inbox->set_front_attached(kInboxKey, true);
    EXPECT_FALSE(f.inbox->delivers_turn(kInboxKey));  // the front alone delivers nothing
    f.inbox->bind_handle(kInboxKey, kInboxHandle);
    EXPECT_TRUE(f.inbox->delivers_turn(kInboxKey));
    f.inbox->set_front_attached(kInboxKey, false);
    EXPECT_EQ(
        f.capture.stderr_lines(),
        (std::vector<std::string>{
            fmt::format("[input-mediator] front attached agent={}", kInboxKey),
            fmt::format("[input-mediator] bind handle agent={} handle={}", kInboxKey, kInboxHandle),
            fmt::format("[input-mediator] front detached agent={}", kInboxKey)}));
    EXPECT_TRUE(f.capture.diag_lines().empty());
  }
  InboxFixture without_port(false);
  without_port.inbox->bind_handle(kInboxKey, kInboxHandle);
  EXPECT_FALSE(without_port.inbox->delivers_turn(kInboxKey));
}

TEST(MediatedInbox, PreemptWritesOneEscapeByte) {
  InboxFixture f;
  EXPECT_FALSE(f.inbox->preempt(kInboxKey));  // no handle: the line only
  f.inbox->bind_handle(kInboxKey, kInboxHandle);
  EXPECT_TRUE(f.inbox->preempt(kInboxKey));
  const auto writes = f.pty->writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, "\x1b");
  EXPECT_EQ(writes[0].handle, kInboxHandle);
  EXPECT_EQ(f.capture.diag_lines(),
            (std::vector<std::string>(
                2, fmt::format("[input-mediator] preempt agent={} (interrupt byte, no ticket)",
                               kInboxKey))));
  EXPECT_EQ(f.inbox->busy_state(kInboxKey), (domain::AgentBusyState{domain::AgentIdle{}}));
}

// A terminal whose program ended is unbound when next looked at: nothing
// is written to it, and a failed write is no success either.
TEST(MediatedInbox, AnEndedTerminalIsUnbound) {
  InboxFixture f;
  f.inbox->bind_handle(kInboxKey, kInboxHandle);
  f.pty->fail_from(1);
  EXPECT_FALSE(f.inbox->preempt(kInboxKey));
  EXPECT_TRUE(f.inbox->delivers_turn(kInboxKey));
  f.pty->end(kInboxHandle);
  EXPECT_FALSE(f.inbox->delivers_turn(kInboxKey));
  EXPECT_FALSE(f.inbox->preempt(kInboxKey));
  EXPECT_EQ(f.pty->writes().size(), 1u);
  // A later binding, to a terminal that runs, is the one used.
  const domain::SessionId next = nth<domain::SessionId>(12);
  f.inbox->bind_handle(kInboxKey, next);
  EXPECT_TRUE(f.inbox->delivers_turn(kInboxKey));
}

// A terminal that takes no input holds up only the preempt writing to it.
TEST(MediatedInbox, AStuckTerminalDoesNotBlockOtherAgents) {
  InboxFixture f;
  const domain::RuntimeAgentKey other{kInboxKey.project, nth<domain::AgentId>(9)};
  f.inbox->bind_handle(kInboxKey, kInboxHandle);
  f.pty->hold(true);
  std::jthread stuck([&] { f.inbox->preempt(kInboxKey); });
  ASSERT_TRUE(f.pty->wait_for_writes(1));
  f.inbox->bind_handle(other, nth<domain::SessionId>(10));
  EXPECT_TRUE(f.inbox->delivers_turn(other));
  f.inbox->bind_handle(kInboxKey, nth<domain::SessionId>(11));
  f.pty->hold(false);
}

InboxItem item(int n, InboxSource source, InboxItemKind kind = InboxItemKind::UserMessage,
               domain::AgentId target = kInboxKey.agent) {
  InboxItem i;
  i.id = nth<domain::TicketId>(200 + n);
  i.target_agent_id = target;
  i.kind = kind;
  i.source = std::move(source);
  i.text = "item " + std::to_string(n);
  return i;
}

TEST(MediatedInbox, EnqueueMessageTable) {
  const domain::AgentId sender = nth<domain::AgentId>(7);
  const InboxSource human{InboxSource::Human{}}, system{InboxSource::System{}},
      agent{InboxSource::Agent{sender}}, task{InboxSource::BackgroundTask{nth<domain::TaskId>(8)}};
  struct Case {
    std::string name;
    int queued_before;  // tickets already waiting (capacity 2)
    InboxItem item;
    std::string error;  // "" when accepted
    domain::InboxReceiptStatus status;
    std::string label;
    std::optional<domain::AgentId> requester;
  };
  using S = domain::InboxReceiptStatus;
  const Case cases[] = {
      {"human message", 0, item(1, human), "", S::Queued, "vous", std::nullopt},
      {"agent delegation", 1, item(1, agent, InboxItemKind::AgentDelegation), "", S::Queued,
       sender.to_string(), sender},
      {"background completion", 0, item(1, task, InboxItemKind::BackgroundCompletion), "",
       S::Queued, "Kavo", std::nullopt},
      {"system notice", 0, item(1, system, InboxItemKind::ResumeNotice), "", S::Queued, "Kavo",
       std::nullopt},
      {"full: a human message is refused", 2, item(1, human),
       "agent inbox full for $A (capacity 2)", S::Queued, "", std::nullopt},
      {"full: an agent delegation is refused", 2, item(1, agent, InboxItemKind::AgentDelegation),
       "agent inbox full for $A (capacity 2)", S::Queued, "", std::nullopt},
      {"full: a completion is kept by its sender", 2,
       item(1, human, InboxItemKind::BackgroundCompletion), "", S::FullDurable, "", std::nullopt},
      {"full: a resume notice is kept by its sender", 2,
       item(1, agent, InboxItemKind::ResumeNotice), "", S::FullDurable, "", std::nullopt},
      {"full: a system item is kept by its sender", 2, item(1, system), "", S::FullDurable, "",
       std::nullopt},
      {"full: a task's item is kept by its sender", 2, item(1, task), "", S::FullDurable, "",
       std::nullopt},
      {"another agent's item is refused before the capacity is looked at", 2,
       item(1, human, InboxItemKind::UserMessage, sender),
       "inbox item target " + sender.to_string() + " does not match enqueue target $A", S::Queued,
       "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapacityVariable capacity("2");
    InboxFixture f;
    std::vector<std::unique_ptr<domain::ReplyWaiter>> waiters;
    for (int i = 0; i < c.queued_before; ++i)
      waiters.push_back(f.inbox->enqueue_silent(kInboxKey, inbox_ticket(i + 1)));
    f.published();
    auto got = f.inbox->enqueue_message(kInboxKey, c.item);
    std::string error = c.error;
    if (auto at = error.find("$A"); at != std::string::npos)
      error.replace(at, 2, kInboxKey.agent.to_string());
    if (!error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), error);
      EXPECT_EQ(f.mailbox->pending(kInboxKey), std::size_t(c.queued_before));
      EXPECT_TRUE(f.published().empty());
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    const std::size_t depth = c.queued_before + (c.status == S::Queued ? 1 : 0);
    EXPECT_EQ(*got, (domain::InboxReceipt{c.item.id, kInboxKey.agent, kInboxKey, depth, c.status}));
    EXPECT_EQ(f.mailbox->pending(kInboxKey), depth);
    if (c.status == S::FullDurable) {
      EXPECT_TRUE(f.published().empty());
      EXPECT_TRUE(f.inbox->snapshot(kInboxKey).items.empty());
      continue;
    }
    EXPECT_EQ(f.published(),
              (std::vector<DomainEvent>{DomainEvent::AgentInboxQueued{kInboxKey.agent, depth}}));
    const auto queued = f.mailbox->queue_for(kInboxKey).back();
    EXPECT_EQ(queued.id, c.item.id);
    EXPECT_EQ(queued.requester_label, c.label);
    EXPECT_EQ(queued.requester_agent_id, c.requester);
    EXPECT_EQ(queued.task, c.item.text);
    EXPECT_EQ(queued.conversation_id, domain::ConversationId{});
  }
}

TEST(MediatedInbox, DequeueTakesItemsFromTheHeadOnly) {
  InboxFixture f;
  const InboxSource human{InboxSource::Human{}};
  auto ask = f.inbox->enqueue_silent(kInboxKey, inbox_ticket(1));
  ASSERT_TRUE(f.inbox->enqueue_message(kInboxKey, item(1, human)));
  ASSERT_TRUE(f.inbox->enqueue_message(kInboxKey, item(2, human)));
  f.published();
  // The head is an ask turn: nothing comes out, even with items behind it.
  EXPECT_EQ(f.inbox->dequeue_next(kInboxKey), std::nullopt);
  EXPECT_EQ(f.inbox->snapshot(kInboxKey),
            (domain::AgentInboxSnapshot{
                {item(1, human), item(2, human)}, kInboxKey.agent, kInboxKey, 3}));
  ASSERT_TRUE(f.mailbox->resolve(kInboxKey, "done"));
  EXPECT_EQ(f.inbox->dequeue_next(kInboxKey), item(1, human));
  EXPECT_EQ(f.inbox->dequeue_next(kInboxKey), item(2, human));
  EXPECT_EQ(f.inbox->dequeue_next(kInboxKey), std::nullopt);
  EXPECT_EQ(f.published(),
            (std::vector<DomainEvent>{DomainEvent::AgentInboxDrained{kInboxKey.agent, 1},
                                      DomainEvent::AgentInboxDrained{kInboxKey.agent, 0}}));
  EXPECT_EQ(f.inbox->snapshot(kInboxKey),
            (domain::AgentInboxSnapshot{{}, kInboxKey.agent, kInboxKey, 0}));
}

// Offers made at once never queue past the capacity.
TEST(MediatedInbox, ConcurrentOffersStopAtTheCapacity) {
  CapacityVariable capacity("5");
  InboxFixture f;
  std::atomic<int> queued = 0, refused = 0;
  {
    std::vector<std::jthread> offerers;
    for (int t = 0; t < 8; ++t)
      offerers.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          auto got = f.inbox->enqueue_message(kInboxKey,
                                              item(t * 10 + i, InboxSource{InboxSource::Human{}}));
          (got ? queued : refused)++;
        }
      });
  }
  EXPECT_EQ(queued, 5);
  EXPECT_EQ(refused, 75);
  EXPECT_EQ(f.mailbox->pending(kInboxKey), 5u);
}

// Threads enqueue, answer, end turns, sweep and drain on shared keys: every
// receiver completes exactly once and nothing deadlocks.
TEST(MediatedInbox, Stress) {
  InboxFixture f(true, 5ms);
  const domain::RuntimeAgentKey keys[] = {kInboxKey,
                                          {kInboxKey.project, nth<domain::AgentId>(3)},
                                          {nth<domain::ProjectId>(4), kInboxKey.agent}};
  for (const auto& key : keys) {
    f.inbox->bind_handle_with_submit(key, nth<domain::SessionId>(50), {"\r", 0});
    f.inbox->set_stall_threshold(key, 1);
  }
  std::mutex waiters_mutex;
  std::vector<std::unique_ptr<domain::ReplyWaiter>> waiters;
  std::atomic<bool> stop = false;
  std::atomic<int> answered = 0;
  std::atomic<std::uint64_t> next_ticket = 1000;
  auto worker = [&](int seed) {
    std::mt19937 rng(seed);
    while (!stop) {
      const auto& key = keys[rng() % 3];
      switch (rng() % 12) {
        case 0:
        case 1: {
          auto t = domain::Ticket::create(nth<domain::TicketId>(next_ticket++), "vous", "x");
          auto w = rng() % 2 ? f.inbox->enqueue(key, t) : f.inbox->enqueue_silent(key, t);
          std::lock_guard lock(waiters_mutex);
          waiters.push_back(std::move(w));
          break;
        }
        case 2:
          if (f.mailbox->resolve(key, "r")) ++answered;
          break;
        case 3: f.inbox->turn_ended(key); break;
        case 4: f.inbox->mark_idle(key); break;
        case 5:
          f.clock->set(f.clock->now_ms() + 2);
          f.inbox->sweep_stalled();
          break;
        case 6: f.inbox->mark_alive(key); break;
        case 7: f.inbox->mark_starting(key); break;
        case 8: f.inbox->release_cold_start(key); break;
        case 9:
          f.inbox->set_front_attached(key, rng() % 2);
          f.inbox->preempt(key);
          break;
        case 10:
          (void)f.inbox->enqueue_message(key, item(1'000'000 + static_cast<int>(next_ticket++),
                                                   InboxSource{InboxSource::System{}},
                                                   InboxItemKind::ResumeNotice, key.agent));
          break;
        case 11:
          (void)f.inbox->dequeue_next(key);
          (void)f.inbox->snapshot(key);
          break;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i) threads.emplace_back(worker, i);
    std::this_thread::sleep_for(1s);
    stop = true;
  }
  // Whatever still waits is answered now.
  for (const auto& key : keys)
    while (f.mailbox->resolve(key, "late")) ++answered;
  int replies = 0, no_replies = 0, closed = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (auto& w : waiters) {
    auto got = w->wait_until(deadline);
    ASSERT_TRUE(got) << "a receiver never completed";
    if (!*got)
      ++closed;
    else if (got->value().reply)
      ++replies;
    else
      ++no_replies;
    EXPECT_EQ(w->wait_until(std::chrono::steady_clock::now()), got);  // and stays so
  }
  f.inbox.reset();
  std::size_t sent = 0;
  for (const auto& line : f.capture.diag_lines())
    if (line.ends_with("outcome=sent")) ++sent;
  EXPECT_EQ(closed, 0);  // only inbox items are cancelled, and nobody waits for those
  EXPECT_EQ(std::size_t(no_replies), sent);
  EXPECT_LE(replies, answered.load());
  EXPECT_EQ(replies + no_replies, int(waiters.size()));
}

}  // namespace
}  // namespace kavo::infrastructure
