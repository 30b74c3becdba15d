#include "domain/work/mailbox.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kavo::domain {
namespace {

const Uuid kU = *Uuid::parse("00000000-0000-0000-0000-0000000000ab");

TEST(Ticket, CreateAndSnapshots) {
  const Ticket t = Ticket::create(TicketId{}, "", "");
  EXPECT_EQ(t, (Ticket{TicketId{}, "", "", ConversationId{}, std::nullopt}));
  EXPECT_TRUE(t.conversation_id.uuid().is_nil());

  const TicketId a = TicketId::new_random();
  const TicketId b = TicketId::new_random();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.uuid().bytes()[6] >> 4, 4);
  const std::string text = a.to_string();
  EXPECT_EQ(text.size(), 36u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos);

  const std::vector<Ticket> queue = {Ticket::create(a, "vous", "x"), Ticket::create(b, "Kavo", "y"),
                                     Ticket::create(a, "z", "w")};
  const auto snaps = snapshot_queue(queue);
  ASSERT_EQ(snaps.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(snaps[i].position, i);
    EXPECT_EQ(snaps[i].task, queue[i].task);
  }
  EXPECT_EQ(QueuedTicketSnapshot::of(queue[0], std::size_t{1} << 40).position,
            std::numeric_limits<std::uint32_t>::max());
}

TEST(PlanResume, LaterOfResetAndNow) {
  struct Case {
    std::optional<std::int64_t> reset;
    std::int64_t now;
    std::optional<std::int64_t> fire_at;
  };
  const Case cases[] = {
      {1000, 500, 1000}, {500, 1000, 1000}, {700, 700, 700}, {-5, -9, -5}, {std::nullopt, 1, {}}};
  for (const Case& c : cases) {
    for (const std::optional<std::string>& prompt :
         {std::optional<std::string>(" go "), std::optional<std::string>()}) {
      const auto plan = plan_resume(c.now, SessionLimitNotice{c.reset, c.now, {}}, prompt);
      ASSERT_EQ(plan.has_value(), c.fire_at.has_value());
      if (plan) {
        EXPECT_EQ(*plan, (ResumePlan{prompt, *c.fire_at}));
      }
    }
  }
}

TEST(MailboxAndInbox, TextForms) {
  const AgentId agent = AgentId::from_uuid(kU);
  const std::string id = kU.to_string();
  EXPECT_EQ(MailboxError(MailboxError::NoPendingRequest{agent}).message(),
            "no pending request to reply to for agent " + id);
  EXPECT_EQ(MailboxError(MailboxError::ReplyChannelClosed{}).message(),
            "reply channel closed before a result was rendered");
  EXPECT_EQ(InboxError(InboxError::InboxFull{agent, 100}).message(),
            "agent inbox full for " + id + " (capacity 100)");
  EXPECT_EQ(InboxError(InboxError::TargetMismatch{agent, AgentId{}}).message(),
            "inbox item target " + id +
                " does not match enqueue target 00000000-0000-0000-0000-000000000000");

  EXPECT_EQ(debug_string(InboxSource{InboxSource::Human{}}), "Human");
  EXPECT_EQ(debug_string(InboxSource{InboxSource::System{}}), "System");
  EXPECT_EQ(debug_string(InboxSource{InboxSource::Agent{agent}}),
            "Agent { agent_id: AgentId(" + id + ") }");
  EXPECT_EQ(debug_string(InboxSource{InboxSource::BackgroundTask{TaskId::from_uuid(kU)}}),
            "BackgroundTask { task_id: TaskId(" + id + ") }");
  EXPECT_EQ(debug_string(InboxItemKind::ResumeNotice), "ResumeNotice");
  EXPECT_EQ(debug_string(TicketId::from_uuid(kU)), "TicketId(" + id + ")");
}

}  // namespace
}  // namespace kavo::domain
