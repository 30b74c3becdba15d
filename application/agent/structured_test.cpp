#include "application/agent/structured.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "application/testing/recording_event_bus.hpp"
#include "domain/events.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/testing/process_limit.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::application {
namespace {

using domain::ReplyEvent;
using RE = ReplyEvent;

const domain::RuntimeAgentKey kKey{
    domain::ProjectId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-00000000000a")),
    domain::AgentId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-0000000000b0"))};

// Records the calls the drains make, in order.
class CallRecordingMediator final : public domain::InputMediator {
 public:
  std::unique_ptr<domain::ReplyWaiter> enqueue(const domain::RuntimeAgentKey&,
                                               domain::Ticket) override {
    return nullptr;
  }
  std::unique_ptr<domain::ReplyWaiter> enqueue_silent(const domain::RuntimeAgentKey&,
                                                      domain::Ticket) override {
    return nullptr;
  }
  void bind_handle(const domain::RuntimeAgentKey&, domain::SessionId) override {}
  void bind_handle_with_submit(const domain::RuntimeAgentKey&, domain::SessionId,
                               const domain::SubmitConfig&) override {}
  bool delivers_turn(const domain::RuntimeAgentKey&) override { return false; }
  void mark_starting(const domain::RuntimeAgentKey&) override {}
  void release_cold_start(const domain::RuntimeAgentKey&) override {}
  void set_front_attached(const domain::RuntimeAgentKey&, bool) override {}
  bool preempt(const domain::RuntimeAgentKey&) override { return false; }
  void mark_idle(const domain::RuntimeAgentKey& key) override { add("idle", key); }
  void turn_ended(const domain::RuntimeAgentKey&) override {}
  void mark_alive(const domain::RuntimeAgentKey& key) override { add("alive", key); }
  void set_stall_threshold(const domain::RuntimeAgentKey&, std::optional<std::uint32_t>) override {}
  domain::AgentBusyState busy_state(const domain::RuntimeAgentKey&) override {
    return domain::AgentIdle{};
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void add(const char* what, const domain::RuntimeAgentKey& key) {
    EXPECT_EQ(key, kKey);
    std::lock_guard lock(mutex_);
    calls_.emplace_back(what);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Counts the events taken into `*read` when given.
class VectorStream final : public domain::ReplyStream {
 public:
  explicit VectorStream(std::vector<ReplyEvent> events, std::size_t* read = nullptr)
      : events_(std::move(events)), read_(read) {}
  std::optional<ReplyEvent> next() override {
    if (at_ >= events_.size()) return std::nullopt;
    if (read_ != nullptr) ++*read_;
    return events_[at_++];
  }

 private:
  std::vector<ReplyEvent> events_;
  std::size_t* read_;
  std::size_t at_ = 0;
};

// Taps a copy of each announcement as the turn goes, then answers the
// whole turn as its stream; or blocks until stopped.
class ScriptedSession final : public domain::AgentSession {
 public:
  explicit ScriptedSession(std::vector<ReplyEvent> events, bool hang = false)
      : events_(std::move(events)), hang_(hang) {}
  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return std::nullopt; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view) override {
    return std::make_unique<VectorStream>(events_);
  }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send_until_stopped(
      std::string_view prompt, std::unique_ptr<domain::Sender<ReplyEvent>> tap,
      std::stop_token stop) override {
    if (hang_) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
      return std::unexpected(domain::AgentSessionError::Io{std::string(domain::kTurnStopped)});
    }
    if (tap) {
      for (const ReplyEvent& e : events_)
        if (e.get_if<RE::Announcement>()) tap->send(e);
      tap->close();
    }
    return send(prompt);
  }
  Result<void, domain::AgentSessionError> shutdown() override { return {}; }

 private:
  domain::SessionId id_ = domain::SessionId::new_random();
  std::vector<ReplyEvent> events_;
  bool hang_;
};

TEST(StructuredDrain, StreamsEndAsTheirEventsSay) {
  const std::string no_final = "agent session io failed: " + std::string(kStreamEndedWithoutFinal);
  struct Case {
    const char* name;
    std::vector<ReplyEvent> events;
    std::optional<DrainOutcome> outcome;  // else the no-Final error
    std::vector<std::string> calls;
    std::size_t read;
  };
  const std::vector<Case> cases = {
      {"progress, text, final",
       {RE::Progress{}, RE::TextDelta{"a"}, RE::TextDelta{"b"}, RE::Final{"done"},
        RE::TextDelta{"x"}},
       DrainOutcome{DrainOutcome::Final{"done"}},
       {"alive", "alive", "alive", "idle"},
       4},
      {"text only", {RE::TextDelta{"a"}}, std::nullopt, {"alive"}, 1},
      {"empty", {}, std::nullopt, {}, 0},
      {"last rate limit wins",
       {RE::RateLimited{100}, RE::RateLimited{std::nullopt}},
       DrainOutcome{DrainOutcome::SessionLimit{std::nullopt}},
       {"alive", "alive"},
       2},
      {"reset time kept",
       {RE::RateLimited{std::nullopt}, RE::RateLimited{7}},
       DrainOutcome{DrainOutcome::SessionLimit{7}},
       {"alive", "alive"},
       2},
      {"final beats a rate limit",
       {RE::RateLimited{7}, RE::Final{""}},
       DrainOutcome{DrainOutcome::Final{""}},
       {"alive", "idle"},
       2},
      {"error does not end it",
       {RE::Error{"oops"}, RE::ToolActivity{"Bash"}, RE::Final{"ok"}},
       DrainOutcome{DrainOutcome::Final{"ok"}},
       {"alive", "alive", "idle"},
       3},
  };
  for (const Case& c : cases) {
    CallRecordingMediator mediator;
    std::size_t read = 0;
    auto result = drain_stream_to_final(std::make_unique<VectorStream>(c.events, &read),
                                        DrainCallbacks{mediator, kKey});
    if (c.outcome) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
      EXPECT_EQ(*result, *c.outcome) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message(), no_final) << c.name;
      EXPECT_TRUE(structured_no_reply_error(result.error())) << c.name;
    }
    EXPECT_EQ(mediator.calls(), c.calls) << c.name;
    EXPECT_EQ(read, c.read) << c.name;
  }
}

TEST(StructuredDrain, NoReplyErrorsAreTheSessionsIoReportsOfAMissingFinal) {
  using Err = domain::AgentSessionError;
  EXPECT_TRUE(structured_no_reply_error(Err::Io{"turn ended without a structured final"}));
  EXPECT_FALSE(structured_no_reply_error(Err::Io{"Without A Structured Final"}));
  EXPECT_FALSE(structured_no_reply_error(Err::Decode{"sans événement Final"}));
  EXPECT_FALSE(structured_no_reply_error(Err::ReplyTimeout{}));
}

TEST(StructuredDrain, AnnouncementsArePublishedFromTheTapAndTheStream) {
  auto bus = std::make_shared<testing::RecordingEventBus>();
  const domain::TicketId ticket = domain::TicketId::new_random();
  std::optional<AnnouncementPublisher> publisher(std::in_place, bus, kKey.project, kKey.agent,
                                                 ticket, std::nullopt);
  ScriptedSession session({RE::Announcement{"working on it"}, RE::Final{"done"}});
  CallRecordingMediator mediator;
  auto result = drain_with_readiness_and_announcements_outcome(std::nullopt, publisher, session,
                                                               "go", mediator, kKey);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, DrainOutcome{DrainOutcome::Final{"done"}});
  // Once from the tap while the send ran, once from the returned stream.
  const auto events = bus->take();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    const auto* a = std::get_if<domain::DomainEvent::AgentAnnouncement>(&event.value);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text, "working on it");
    EXPECT_EQ(a->requester, std::nullopt);
    EXPECT_EQ(a->ticket_id, ticket);
    EXPECT_GT(a->at_ms, 0u);
  }
}

TEST(StructuredDrain, AReadinessLimitStopsASendThatHangsAndLeavesNoThread) {
  ScriptedSession session({}, /*hang=*/true);
  CallRecordingMediator mediator;
  auto bus = std::make_shared<testing::RecordingEventBus>();
  std::optional<AnnouncementPublisher> publisher(std::in_place, bus, kKey.project, kKey.agent,
                                                 domain::TicketId::new_random(), std::nullopt);
  for (const auto& p : {std::optional<AnnouncementPublisher>{}, publisher}) {
    auto result = drain_with_readiness_and_announcements_outcome(std::chrono::milliseconds(10), p,
                                                                 session, "go", mediator, kKey);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "agent session reply timed out");
  }
  EXPECT_TRUE(mediator.calls().empty());
}

// At the user's process limit the turn fails with its error and the
// process goes on. In a child: as root it first becomes a user no other
// process runs as, allowed itself and the announcer, so that the send's
// thread is the one refused while the announcer runs; otherwise no thread
// at all is allowed.
TEST(StructuredDrain, ATurnWithoutAThreadFailsAlone) {
  const std::string said = domain::testing::answer_at_the_process_limit(61732, 2, [&] {
    ScriptedSession session({RE::Announcement{"working on it"}, RE::Final{"done"}});
    CallRecordingMediator mediator;
    std::optional<AnnouncementPublisher> publisher(
        std::in_place, std::make_shared<testing::RecordingEventBus>(), kKey.project, kKey.agent,
        domain::TicketId::new_random(), std::nullopt);
    auto result = drain_with_readiness_and_announcements_outcome(
        std::chrono::seconds(60), publisher, session, "go", mediator, kKey);
    return result ? std::string("answered") : result.error().message();
  });
  EXPECT_NE(said.find("no thread for the turn: "), std::string::npos) << said;
}

}  // namespace
}  // namespace kavo::application
