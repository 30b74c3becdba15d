// The wake over the real mediated inbox, mailbox and background task store
// in a temporary folder, with scripted sessions behind a fake provider.
#include "application/orchestrator/wake.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/input.hpp"
#include "domain/work/mailbox.hpp"
#include "infrastructure/input/mediated_inbox.hpp"
#include "infrastructure/mailbox/in_memory_mailbox.hpp"
#include "infrastructure/store/background_task/store.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::DomainEvent;
using domain::ReplyEvent;
using domain::WakeError;

// Answers the scripted events of each turn; a held turn then waits until
// the session is shut down.
class ScriptedSession final : public domain::AgentSession {
 public:
  std::vector<ReplyEvent> events;
  std::optional<domain::AgentSessionError> send_error;
  bool hold = false;
  std::function<void()> on_send = [] {};

  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return std::nullopt; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view prompt) override {
    {
      std::lock_guard lock(mutex_);
      sent_.emplace_back(prompt);
    }
    changed_.notify_all();
    on_send();
    if (send_error) return std::unexpected(*send_error);
    return std::make_unique<Turn>(*this);
  }
  Result<void, domain::AgentSessionError> shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shut_ = true;
    }
    changed_.notify_all();
    return {};
  }

  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void wait_until_sent() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !sent_.empty(); });
  }

 private:
  class Turn final : public domain::ReplyStream {
   public:
    explicit Turn(ScriptedSession& s) : s_(s) {}
    std::optional<ReplyEvent> next() override {
      if (i_ < s_.events.size()) return s_.events[i_++];
      std::unique_lock lock(s_.mutex_);
      s_.changed_.wait(lock, [&] { return !s_.hold || s_.shut_; });
      return std::nullopt;
    }

   private:
    ScriptedSession& s_;
    std::size_t i_ = 0;
  };

  domain::SessionId id_ = domain::SessionId::new_random();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> sent_;
  bool shut_ = false;
};

class FakeWakeSessions final : public WakeSessionProvider {
 public:
  std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>();
  std::optional<WakeError> fail;
  std::atomic<int> calls = 0;

  Result<std::shared_ptr<domain::AgentSession>, WakeError> session_for_wake(
      const domain::Project&, domain::AgentId) override {
    ++calls;
    if (fail) return std::unexpected(*fail);
    return session;
  }
};

template <class I>
I nth(std::uint64_t n) {
  return I::from_uuid(*Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012x}", n)));
}

const domain::ProjectId kProject = nth<domain::ProjectId>(1);
const domain::AgentId kAgent = nth<domain::AgentId>(2);
const domain::TaskId kTask = nth<domain::TaskId>(3);
const domain::TicketId kItem = nth<domain::TicketId>(4);
const domain::RuntimeAgentKey kKey{kProject, kAgent};

domain::BackgroundTask task_with(std::optional<domain::BackgroundTaskResult> result) {
  auto t = *domain::BackgroundTask::create(kTask, kProject, kAgent, domain::CommandTask{"build"},
                                           domain::BackgroundTaskWakePolicy::WakeOwner, 10,
                                           std::nullopt);
  t = *t.transition(domain::BackgroundTaskState::Running, 10);
  if (result) t = *t.complete(*result);
  return t;
}

domain::InboxItem completion_item(domain::TaskId task = kTask) {
  return domain::InboxItem{kItem,
                           kAgent,
                           domain::InboxItemKind::BackgroundCompletion,
                           domain::InboxSource{domain::InboxSource::BackgroundTask{task}},
                           "task done",
                           task.to_string(),
                           20};
}

domain::InboxItem user_item() {
  return domain::InboxItem{kItem,
                           kAgent,
                           domain::InboxItemKind::UserMessage,
                           domain::InboxSource{domain::InboxSource::Human{}},
                           "hello there",
                           std::nullopt,
                           20};
}

struct WakeFixture {
  infrastructure::testing::TempDir dir;
  domain::Project project = testing::project_at(dir / "proj", kProject);
  std::shared_ptr<infrastructure::InMemoryMailbox> mailbox =
      std::make_shared<infrastructure::InMemoryMailbox>();
  std::shared_ptr<infrastructure::MediatedInbox> inbox{infrastructure::MediatedInbox::with_pty(
      mailbox, std::make_shared<infrastructure::SystemMillisClock>(), nullptr)};
  std::shared_ptr<infrastructure::store::FsBackgroundTaskStore> tasks =
      std::make_shared<infrastructure::store::FsBackgroundTaskStore>(dir.path());
  std::shared_ptr<FakeWakeSessions> sessions = std::make_shared<FakeWakeSessions>();
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
  AgentWakeService wake{{inbox, inbox, mailbox, tasks, sessions, events}};

  void offer(domain::InboxItem item) { ASSERT_TRUE(inbox->enqueue_message(kKey, std::move(item))); }
  void store(const domain::BackgroundTask& task) {
    auto queued = *domain::BackgroundTask::create(task.id, task.project_id, task.owner_agent_id,
                                                  task.kind, task.wake_policy, 10, std::nullopt);
    ASSERT_TRUE(tasks->create(queued));
    ASSERT_TRUE(tasks->save(task));
  }
  bool idle() { return std::holds_alternative<domain::AgentIdle>(inbox->busy_state(kKey)); }
  std::vector<domain::TicketId> inbox_items() {
    std::vector<domain::TicketId> out;
    for (const auto& item : inbox->snapshot(kKey).items) out.push_back(item.id);
    return out;
  }
};

DomainEvent scheduled() { return DomainEvent::AgentWakeScheduled{kProject, kAgent}; }
DomainEvent started() { return DomainEvent::AgentWakeStarted{kProject, kAgent}; }
DomainEvent delivered() { return DomainEvent::BackgroundTaskDelivered{kProject, kTask, kAgent}; }
DomainEvent failed(std::string reason) {
  return DomainEvent::AgentWakeFailed{kProject, kAgent, std::move(reason)};
}

const domain::TaskSuccess kDone{30, 0, "command completed successfully", "ok\n", std::nullopt};

TEST(AgentWake, FailuresLeaveInboxTicketAndBusyStateAsTheTableSays) {
  struct Case {
    std::string name;
    std::function<void(WakeFixture&)> setup;
    domain::WakeReason reason;
    std::string error;
    bool sent_to_session;
    std::vector<DomainEvent> events;
    // What the inbox holds after: the item kept or not.
    bool item_kept;
  };
  const std::string busy = fmt::format("agent {} is busy; wake skipped", kAgent);
  const std::string none = fmt::format("no pending inbox item for agent {}", kAgent);
  const std::string mismatch = fmt::format(
      "unexpected inbox item for wake: item={} kind=UserMessage source=Human "
      "reason=BackgroundCompletion {{ task_id: TaskId({}) }}",
      kItem, kTask);
  const std::string other_task = fmt::format(
      "unexpected inbox item for wake: item={} kind=BackgroundCompletion source=BackgroundTask {{ "
      "task_id: TaskId({}) }} reason=BackgroundCompletion {{ task_id: TaskId({}) }}",
      kItem, nth<domain::TaskId>(9), kTask);
  const std::string missing = fmt::format("wake task invalid: background task {} not found", kTask);
  const std::string unfinished =
      fmt::format("wake task invalid: background task {} has no terminal result", kTask);
  const std::string no_final =
      "wake session failed: agent session io failed: le flux de réponse s'est terminé sans "
      "événement Final";
  const std::string limited =
      "wake session failed: agent session io failed: le tour s'est clos en limite de session, "
      "sans contenu Final";
  const domain::WakeReason completion = domain::WakeReason::BackgroundCompletion{kTask};

  const std::vector<Case> cases = {
      {"busy agent",
       [](WakeFixture& f) {
         f.store(task_with(kDone));
         (void)f.inbox->enqueue_silent(
             kKey, domain::Ticket::create(nth<domain::TicketId>(7), "user", "ask"));
         f.offer(completion_item());
       },
       completion,
       busy,
       false,
       {scheduled(), failed(busy)},
       true},
      {"empty inbox",
       [](WakeFixture&) {},
       completion,
       none,
       false,
       {scheduled(), failed(none)},
       false},
      {"a user's message is not a completion",
       [](WakeFixture& f) {
         f.store(task_with(kDone));
         f.offer(user_item());
       },
       completion,
       mismatch,
       false,
       {scheduled(), failed(mismatch)},
       true},
      {"another task's completion",
       [](WakeFixture& f) {
         f.store(task_with(kDone));
         f.offer(completion_item(nth<domain::TaskId>(9)));
       },
       completion,
       other_task,
       false,
       {scheduled(), failed(other_task)},
       true},
      {"task missing",
       [](WakeFixture& f) { f.offer(completion_item()); },
       completion,
       missing,
       false,
       {scheduled(), failed(missing)},
       true},
      {"task without result",
       [](WakeFixture& f) {
         f.store(task_with(std::nullopt));
         f.offer(completion_item());
       },
       completion,
       unfinished,
       false,
       {scheduled(), failed(unfinished)},
       true},
      {"provider fails",
       [](WakeFixture& f) {
         f.store(task_with(kDone));
         f.offer(completion_item());
         f.sessions->fail = WakeError::Session{"no session"};
       },
       completion,
       "wake session failed: no session",
       false,
       {scheduled(), started(), failed("wake session failed: no session")},
       false},
      {"send fails",
       [](WakeFixture& f) {
         f.store(task_with(kDone));
         f.offer(completion_item());
         f.sessions->session->send_error = domain::AgentSessionError::Io{"pipe"};
       },
       completion,
       "wake session failed: agent session io failed: pipe",
       true,
       {scheduled(), started(), failed("wake session failed: agent session io failed: pipe")},
       false},
      {"the store fails to record the delivery",
       [](WakeFixture& f) {
         f.store(task_with(kDone));
         f.offer(completion_item());
         f.sessions->session->on_send = [&f] {
           infrastructure::testing::spit(f.tasks->path_for_project(kProject), "{ not json");
         };
       },
       completion,
       "",
       true,
       {},
       false},
      {"turn ends without Final",
       [](WakeFixture& f) {
         f.store(task_with(kDone));
         f.offer(completion_item());
         f.sessions->session->events = {ReplyEvent::TextDelta{"working"}};
       },
       completion,
       no_final,
       true,
       {scheduled(), started(), delivered(), failed(no_final)},
       false},
      {"turn ends at a session limit",
       [](WakeFixture& f) {
         f.store(task_with(kDone));
         f.offer(completion_item());
         f.sessions->session->events = {ReplyEvent::RateLimited{99}};
       },
       completion,
       limited,
       true,
       {scheduled(), started(), delivered(), failed(limited)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WakeFixture f;
    c.setup(f);
    const bool busy_before = !f.idle();
    auto woken = f.wake.wake_agent(f.project, kAgent, c.reason);
    ASSERT_FALSE(woken.has_value());
    std::vector<DomainEvent> events = f.events->take();
    if (c.name == "the store fails to record the delivery") {
      // The store's own refusal text, whatever it says.
      EXPECT_TRUE(std::holds_alternative<WakeError::Store>(woken.error().value));
      ASSERT_EQ(events.size(), 3u);
      EXPECT_EQ(events[1], started());
    } else {
      EXPECT_EQ(woken.error().message(), c.error);
      EXPECT_EQ(events, c.events);
    }
    EXPECT_EQ(!f.sessions->session->sent().empty(), c.sent_to_session);
    EXPECT_EQ(f.inbox_items(),
              c.item_kept ? std::vector<domain::TicketId>{kItem} : std::vector<domain::TicketId>{});
    // The wake's own ticket never stays, and the agent is idle unless it
    // was busy before the wake.
    EXPECT_EQ(f.mailbox->head_ticket(kKey) == kItem, c.item_kept && !busy_before);
    EXPECT_EQ(f.idle(), !busy_before);
  }
}

TEST(AgentWake, ACompletionIsDeliveredAndTheAgentLeftIdle) {
  WakeFixture f;
  f.store(task_with(kDone));
  f.offer(completion_item());
  f.sessions->session->events = {ReplyEvent::TextDelta{"reading"}, ReplyEvent::ToolActivity{"Bash"},
                                 ReplyEvent::Final{""}};

  ASSERT_TRUE(
      f.wake.wake_agent(f.project, kAgent, domain::WakeReason::BackgroundCompletion{kTask}));
  EXPECT_EQ(f.events->take(), (std::vector<DomainEvent>{scheduled(), started(), delivered()}));
  EXPECT_EQ(f.sessions->session->sent(),
            std::vector<std::string>{background_completion_prompt(task_with(kDone))});
  EXPECT_TRUE(f.inbox_items().empty());
  EXPECT_EQ(f.mailbox->pending(kKey), 0u);
  EXPECT_TRUE(f.idle());
  auto stored = f.tasks->get(kTask);
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->completion_delivered);
}

TEST(AgentWake, AnInboxItemIsDeliveredWithTheSystemPrefix) {
  WakeFixture f;
  f.offer(user_item());
  f.sessions->session->events = {ReplyEvent::Final{"ok"}};
  ASSERT_TRUE(f.wake.wake_agent(f.project, kAgent, domain::WakeReason::InboxItem{kItem}));
  EXPECT_EQ(f.sessions->session->sent(),
            std::vector<std::string>{"Message système pour l'agent :\n\nhello there"});
  EXPECT_EQ(f.events->take(), (std::vector<DomainEvent>{scheduled(), started()}));
  EXPECT_TRUE(f.idle());
}

TEST(AgentWake, StoppingEndsTheTurnThroughTheSession) {
  WakeFixture f;
  f.store(task_with(kDone));
  f.offer(completion_item());
  f.sessions->session->hold = true;
  std::stop_source stop;
  std::jthread stopper([&] {
    f.sessions->session->wait_until_sent();
    stop.request_stop();
  });
  auto woken = f.wake.wake_agent(f.project, kAgent, domain::WakeReason::BackgroundCompletion{kTask},
                                 stop.get_token());
  ASSERT_FALSE(woken.has_value());
  EXPECT_EQ(woken.error().message(), fmt::format("wake session failed: {}", kWakeCancelled));
  EXPECT_TRUE(f.idle());
  EXPECT_EQ(f.mailbox->pending(kKey), 0u);
}

TEST(BackgroundCompletionPrompt, OneMessagePerOutcome) {
  const std::string id = kTask.to_string();
  struct Case {
    std::optional<domain::BackgroundTaskResult> result;
    std::string text;
  };
  const std::vector<Case> cases = {
      {kDone, fmt::format("La tâche de fond {} est terminée : succès (exit 0).\nRésumé : command "
                          "completed successfully\nstdout :\nok\n\n",
                          id)},
      {domain::TaskFailure{30, 2, "command exited with code 2", "", ""},
       fmt::format("La tâche de fond {} est terminée : échec (exit 2).\nErreur : command exited "
                   "with code 2\n",
                   id)},
      {domain::TaskFailure{30, std::nullopt, "boom", std::nullopt, "trace"},
       fmt::format("La tâche de fond {} est terminée : échec.\nErreur : boom\nstderr :\ntrace\n",
                   id)},
      {domain::TaskCancelled{30, "cancelled by request"},
       fmt::format("La tâche de fond {} est terminée : annulée.\nRaison : cancelled by request",
                   id)},
      {domain::TaskExpired{30, "deadline elapsed before completion"},
       fmt::format("La tâche de fond {} est terminée : expirée.\nRaison : deadline elapsed before "
                   "completion",
                   id)},
      {std::nullopt,
       fmt::format("La tâche de fond {} est terminée, mais son résultat est indisponible.", id)},
  };
  for (const Case& c : cases) EXPECT_EQ(background_completion_prompt(task_with(c.result)), c.text);
}

}  // namespace
}  // namespace kavo::application
