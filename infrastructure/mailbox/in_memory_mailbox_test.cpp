#include "infrastructure/mailbox/in_memory_mailbox.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "diag/capture.hpp"

namespace kavo::infrastructure {
namespace mailbox_test {

using namespace std::chrono_literals;
using domain::RuntimeAgentKey;
using domain::TicketId;

template <class I>
I nth(std::uint64_t n) {
  return I::from_uuid(*Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012x}", n)));
}

const RuntimeAgentKey kKey{nth<domain::ProjectId>(1), nth<domain::AgentId>(2)};
TicketId ticket(int n) { return nth<TicketId>(100 + n); }

// "$K" is the key, "$A" the agent id, "$1".."$3" the tickets.
std::string expand(std::string text) {
  const std::pair<std::string, std::string> names[] = {
      {"$K", kKey.to_string()},      {"$A", kKey.agent.to_string()}, {"$1", ticket(1).to_string()},
      {"$2", ticket(2).to_string()}, {"$3", ticket(3).to_string()},  {"$9", ticket(9).to_string()}};
  for (const auto& [from, to] : names)
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

struct Op {
  enum Kind { Enqueue, DropReceiver, Resolve, ResolveTicket, CancelHead, Complete } kind;
  int ticket = 0;
  std::string error = {};  // expected error of a resolve, "" for success
};

// What each receiver holds at the end.
std::string outcome(ReplyReceiver* receiver) {
  if (receiver == nullptr) return "dropped";
  auto got = receiver->wait_until(std::chrono::steady_clock::now());
  if (!got) return "waiting";
  if (!*got) return got->error().message();
  return got->value().reply ? "reply:" + *got->value().reply : "no-reply";
}

TEST(InMemoryMailbox, OperationsTable) {
  struct Case {
    std::string name;
    std::vector<Op> ops;
    std::vector<std::string> lines;
    std::vector<int> queue_after;
    std::map<int, std::string> receivers;
  };
  const std::string kClosed = "reply channel closed before a result was rendered";
  const std::string kNoPending = "no pending request to reply to for agent $A";
  const std::string enq = "[mailbox] enqueue agent=$K ticket=";
  const std::string cwr = "[mailbox] complete_without_reply agent=$K ticket=";
  const Case cases[] = {
      {"three enqueues",
       {{Op::Enqueue, 1}, {Op::Enqueue, 2}, {Op::Enqueue, 3}},
       {enq + "$1 queue_depth_before=0 queue_depth_after=1",
        enq + "$2 queue_depth_before=1 queue_depth_after=2",
        enq + "$3 queue_depth_before=2 queue_depth_after=3"},
       {1, 2, 3},
       {{1, "waiting"}, {2, "waiting"}, {3, "waiting"}}},
      {"resolve answers the head until none is left",
       {{Op::Enqueue, 1},
        {Op::Enqueue, 2},
        {Op::Resolve, 0},
        {Op::Resolve, 0},
        {Op::Resolve, 0, kNoPending}},
       {enq + "$1 queue_depth_before=0 queue_depth_after=1",
        enq + "$2 queue_depth_before=1 queue_depth_after=2",
        "[mailbox] resolve agent=$K ticket=$1 queue_depth_before=2 queue_depth_after=1",
        "[mailbox] resolve agent=$K ticket=$2 queue_depth_before=1 queue_depth_after=0",
        "[mailbox] resolve no-pending agent=$K (réponse orpheline ?)"},
       {},
       {{1, "reply:r1"}, {2, "reply:r2"}}},
      {"resolve without a queue",
       {{Op::Resolve, 0, kNoPending}},
       {"[mailbox] resolve no-pending agent=$K (réponse orpheline ?)"},
       {},
       {}},
      {"resolve_ticket answers that ticket only",
       {{Op::Enqueue, 1}, {Op::Enqueue, 2}, {Op::Enqueue, 3}, {Op::ResolveTicket, 2}},
       {enq + "$1 queue_depth_before=0 queue_depth_after=1",
        enq + "$2 queue_depth_before=1 queue_depth_after=2",
        enq + "$3 queue_depth_before=2 queue_depth_after=3",
        "[mailbox] resolve_ticket agent=$K ticket=$2 queue_depth_before=3 queue_depth_after=2"},
       {1, 3},
       {{1, "waiting"}, {2, "reply:t2"}, {3, "waiting"}}},
      {"resolve_ticket with an id not queued",
       {{Op::Enqueue, 1}, {Op::ResolveTicket, 9, kNoPending}},
       {enq + "$1 queue_depth_before=0 queue_depth_after=1",
        "[mailbox] resolve_ticket no-match agent=$K ticket=$9 queue_depth=1"},
       {1},
       {{1, "waiting"}}},
      {"resolve_ticket without a queue, and on an emptied one",
       {{Op::ResolveTicket, 1, kNoPending},
        {Op::Enqueue, 1},
        {Op::Resolve, 0},
        {Op::ResolveTicket, 1, kNoPending}},
       {"[mailbox] resolve_ticket no-queue agent=$K ticket=$1",
        enq + "$1 queue_depth_before=0 queue_depth_after=1",
        "[mailbox] resolve agent=$K ticket=$1 queue_depth_before=1 queue_depth_after=0",
        "[mailbox] resolve_ticket no-queue agent=$K ticket=$1"},
       {},
       {{1, "reply:r1"}}},
      {"cancel_head retires its ticket wherever it stands",
       {{Op::Enqueue, 1},
        {Op::Enqueue, 2},
        {Op::Enqueue, 3},
        {Op::CancelHead, 2},
        {Op::CancelHead, 9},
        {Op::CancelHead, 1}},
       {enq + "$1 queue_depth_before=0 queue_depth_after=1",
        enq + "$2 queue_depth_before=1 queue_depth_after=2",
        enq + "$3 queue_depth_before=2 queue_depth_after=3",
        "[mailbox] cancel_head agent=$K ticket=$2 queue_depth_before=3 queue_depth_after=2 "
        "retired=true",
        "[mailbox] cancel_head agent=$K ticket=$9 queue_depth_before=2 queue_depth_after=2 "
        "retired=false",
        "[mailbox] cancel_head agent=$K ticket=$1 queue_depth_before=2 queue_depth_after=1 "
        "retired=true"},
       {3},
       {{1, kClosed}, {2, kClosed}, {3, "waiting"}}},
      {"cancel_head without a queue, and on an emptied one",
       {{Op::CancelHead, 1},
        {Op::Enqueue, 1},
        {Op::Resolve, 0},
        {Op::CancelHead, 1},
        {Op::CancelHead, 1}},
       {"[mailbox] cancel_head no-queue agent=$K ticket=$1 queue_depth_before=0 "
        "queue_depth_after=0 retired=false",
        enq + "$1 queue_depth_before=0 queue_depth_after=1",
        "[mailbox] resolve agent=$K ticket=$1 queue_depth_before=1 queue_depth_after=0",
        "[mailbox] cancel_head agent=$K ticket=$1 queue_depth_before=0 queue_depth_after=0 "
        "retired=false",
        // The emptied queue was removed by the call before.
        "[mailbox] cancel_head no-queue agent=$K ticket=$1 queue_depth_before=0 "
        "queue_depth_after=0 retired=false"},
       {},
       {{1, "reply:r1"}}},
      {"complete_without_reply sends no reply to a waiting head",
       {{Op::Enqueue, 1}, {Op::Enqueue, 2}, {Op::Complete, 2}, {Op::Complete, 1}},
       {enq + "$1 queue_depth_before=0 queue_depth_after=1",
        enq + "$2 queue_depth_before=1 queue_depth_after=2",
        cwr + "$2 queue_depth_before=2 queue_depth_after=2 outcome=skip-not-head",
        cwr + "$1 queue_depth_before=2 queue_depth_after=1 outcome=sent"},
       {2},
       {{1, "no-reply"}, {2, "waiting"}}},
      {"complete_without_reply skips a head nobody waits for",
       {{Op::Enqueue, 1}, {Op::DropReceiver, 1}, {Op::Complete, 1}},
       {enq + "$1 queue_depth_before=0 queue_depth_after=1",
        cwr + "$1 queue_depth_before=1 queue_depth_after=1 outcome=skip-closed"},
       {1},
       {{1, "dropped"}}},
      {"complete_without_reply without a queue, and on an emptied one",
       {{Op::Complete, 1}, {Op::Enqueue, 1}, {Op::Resolve, 0}, {Op::Complete, 1}},
       {cwr + "$1 queue_depth_before=0 queue_depth_after=0 outcome=skip-no-queue",
        enq + "$1 queue_depth_before=0 queue_depth_after=1",
        "[mailbox] resolve agent=$K ticket=$1 queue_depth_before=1 queue_depth_after=0",
        cwr + "$1 queue_depth_before=0 queue_depth_after=0 outcome=skip-not-head"},
       {},
       {{1, "reply:r1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diag::Capture capture(diag::Capture::Echo::kOff);
    InMemoryMailbox mailbox;
    std::map<int, std::unique_ptr<ReplyReceiver>> receivers;
    int resolves = 0;
    for (const Op& op : c.ops) {
      Result<void, domain::MailboxError> result;
      switch (op.kind) {
        case Op::Enqueue:
          receivers[op.ticket] = std::make_unique<ReplyReceiver>(mailbox.enqueue_ticket(
              kKey, domain::Ticket::create(ticket(op.ticket), "vous", "task")));
          break;
        case Op::DropReceiver: receivers[op.ticket].reset(); break;
        case Op::Resolve: result = mailbox.resolve(kKey, "r" + std::to_string(++resolves)); break;
        case Op::ResolveTicket:
          result = mailbox.resolve_ticket(kKey, ticket(op.ticket), "t" + std::to_string(op.ticket));
          break;
        case Op::CancelHead: mailbox.cancel_head(kKey, ticket(op.ticket)); break;
        case Op::Complete: mailbox.complete_without_reply(kKey, ticket(op.ticket)); break;
      }
      EXPECT_EQ(result ? "" : result.error().message(), expand(op.error));
    }
    std::vector<std::string> lines;
    for (const auto& l : c.lines) lines.push_back(expand(l));
    EXPECT_EQ(capture.diag_lines(), lines);

    std::vector<TicketId> expected_queue;
    for (int n : c.queue_after) expected_queue.push_back(ticket(n));
    std::vector<TicketId> queue;
    for (const auto& s : mailbox.queue_for(kKey)) queue.push_back(s.id);
    EXPECT_EQ(queue, expected_queue);
    EXPECT_EQ(mailbox.pending(kKey), expected_queue.size());
    EXPECT_EQ(mailbox.head_ticket(kKey),
              expected_queue.empty() ? std::nullopt : std::optional(expected_queue.front()));
    for (const auto& [n, want] : c.receivers)
      EXPECT_EQ(outcome(receivers[n].get()), expand(want)) << "ticket " << n;
  }
}

TEST(InMemoryMailbox, SnapshotCopiesEachTicketWithItsPosition) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  InMemoryMailbox mailbox;
  const RuntimeAgentKey other{kKey.project, nth<domain::AgentId>(3)};
  EXPECT_EQ(mailbox.pending(other), 0u);
  EXPECT_EQ(mailbox.head_ticket(other), std::nullopt);
  EXPECT_TRUE(mailbox.queue_for(other).empty());

  auto first = domain::Ticket::create(ticket(1), "vous", "first");
  auto second = domain::Ticket::create(ticket(2), nth<domain::AgentId>(5).to_string(), "second");
  second.conversation_id = nth<domain::ConversationId>(7);
  second.requester_agent_id = nth<domain::AgentId>(5);
  mailbox.enqueue(kKey, first);
  mailbox.enqueue(kKey, second);
  EXPECT_EQ(mailbox.queue_for(kKey), (std::vector{domain::QueuedTicketSnapshot::of(first, 0),
                                                  domain::QueuedTicketSnapshot::of(second, 1)}));
  EXPECT_EQ(mailbox.queue_for(kKey)[1].position, 1u);
  EXPECT_EQ(mailbox.pending(other), 0u);
}

TEST(ReplyReceiver, WaitsAcrossThreadsAndSeesTheMailboxGo) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  auto mailbox = std::make_unique<InMemoryMailbox>();
  auto answered = mailbox->enqueue(kKey, domain::Ticket::create(ticket(1), "vous", "a"));
  auto orphaned = mailbox->enqueue(kKey, domain::Ticket::create(ticket(2), "vous", "b"));
  EXPECT_FALSE(answered->wait_until(std::chrono::steady_clock::now() + 10ms).has_value());

  std::jthread replier([&] {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(mailbox->resolve(kKey, "done"));
  });
  auto got = answered->wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->reply, "done");
  replier.join();
  // The answer stays with the receiver.
  EXPECT_EQ(answered->wait_until(std::chrono::steady_clock::now()), std::optional(got));

  mailbox.reset();
  auto closed = orphaned->wait();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "reply channel closed before a result was rendered");

  // A moved receiver keeps its channel.
  InMemoryMailbox again;
  ReplyReceiver moved = again.enqueue_ticket(kKey, domain::Ticket::create(ticket(3), "vous", "c"));
  ReplyReceiver target = std::move(moved);
  again.complete_without_reply(kKey, ticket(3));
  EXPECT_EQ(target.wait(), (domain::TurnResolution{std::nullopt}));
}

}  // namespace mailbox_test
}  // namespace kavo::infrastructure
