#include "application/agent/session_limit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "application/testing/recording_event_bus.hpp"
#include "diag/capture.hpp"
#include "domain/events.hpp"
#include "domain/ports/scheduler.hpp"
#include "domain/testing/fake_clock.hpp"

namespace kavo::application {
namespace {

using E = domain::DomainEvent;

domain::AgentId agent(std::uint8_t n) {
  Uuid::Bytes b{};
  b[15] = n;
  return domain::AgentId::from_uuid(Uuid(b));
}
domain::ProjectId project(std::uint8_t n) {
  Uuid::Bytes b{};
  b[0] = n;
  return domain::ProjectId::from_uuid(Uuid(b));
}
const domain::NodeId kCell = domain::NodeId::new_random();

// Timers that fire only when the test fires them.
class ManualScheduler final : public domain::Scheduler {
 public:
  domain::ScheduleId arm(std::int64_t fire_at_ms, domain::ScheduledTask task) override {
    std::lock_guard lock(mutex_);
    const domain::ScheduleId id = domain::ScheduleId::new_random();
    pending_.emplace(id, std::pair{fire_at_ms, std::move(task)});
    armed_at.push_back(fire_at_ms);
    return id;
  }
  bool cancel(domain::ScheduleId id) override {
    std::lock_guard lock(mutex_);
    return pending_.erase(id) == 1;
  }
  // Fires every pending timer, as the scheduler's channel would deliver it.
  std::vector<domain::ScheduledTask> fire_all() {
    std::lock_guard lock(mutex_);
    std::vector<domain::ScheduledTask> out;
    for (auto& [id, entry] : pending_) out.push_back(entry.second);
    pending_.clear();
    return out;
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  std::vector<std::int64_t> armed_at;

 private:
  std::mutex mutex_;
  std::map<domain::ScheduleId, std::pair<std::int64_t, domain::ScheduledTask>> pending_;
};

class RecordingResumer final : public AgentResumer {
 public:
  AppResult<void> resume(domain::ProjectId p, domain::AgentId a, domain::NodeId cell,
                         std::optional<std::string> conversation, std::string prompt) override {
    std::lock_guard lock(mutex_);
    calls.push_back(fmt::format("{} {} {} {} {}", p, a, cell, conversation.value_or("-"), prompt));
    if (fail) return std::unexpected(*fail);
    return {};
  }
  bool can_resume(domain::ProjectId, domain::AgentId) override { return resumable; }
  std::mutex mutex_;
  std::vector<std::string> calls;
  std::optional<AppError> fail;
  bool resumable = true;
};

struct Limits {
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(1000);
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  std::shared_ptr<testing::RecordingEventBus> bus = std::make_shared<testing::RecordingEventBus>();
  std::shared_ptr<RecordingResumer> resumer = std::make_shared<RecordingResumer>();
  std::shared_ptr<SessionLimitService> service = std::make_shared<SessionLimitService>(
      SessionLimitServicePorts{clock, scheduler, bus, resumer});
};

TEST(SessionLimitService, LimitsAnnounceAndArmAsTheirResetTimesSay) {
  struct Case {
    const char* name;
    std::function<void(SessionLimitService&)> act;
    std::vector<E> events;
    std::vector<std::int64_t> armed_at;
  };
  const std::vector<Case> cases = {
      {"reset known",
       [](SessionLimitService& s) { s.on_rate_limited(project(1), agent(1), kCell, "c", 5000); },
       {E::AgentRateLimited{agent(1), 5000}, E::AgentResumeScheduled{agent(1), 5000}},
       {5000}},
      {"reset past fires now",
       [](SessionLimitService& s) { s.on_rate_limited(project(1), agent(1), kCell, "c", 10); },
       {E::AgentRateLimited{agent(1), 10}, E::AgentResumeScheduled{agent(1), 1000}},
       {1000}},
      {"reset unknown",
       [](SessionLimitService& s) {
         s.on_rate_limited(project(1), agent(1), kCell, std::nullopt, std::nullopt);
       },
       {E::AgentRateLimited{agent(1), std::nullopt},
        E::AgentRateLimitSuspected{agent(1), std::nullopt}},
       {}},
      {"human resume",
       [](SessionLimitService& s) {
         s.confirm_human_resume(project(1), agent(1), kCell, std::nullopt, 7000);
       },
       {E::AgentRateLimited{agent(1), 7000}, E::AgentResumeScheduled{agent(1), 7000}},
       {7000}},
  };
  for (const Case& c : cases) {
    Limits l;
    c.act(*l.service);
    EXPECT_EQ(l.bus->take(), c.events) << c.name;
    EXPECT_EQ(l.scheduler->armed_at, c.armed_at) << c.name;
    EXPECT_EQ(l.service->armed(), c.armed_at.size()) << c.name;
  }
}

TEST(SessionLimitService, ASecondLimitReplacesTheFirstTimer) {
  Limits l;
  l.service->on_rate_limited(project(1), agent(1), kCell, "c", 5000);
  l.service->on_rate_limited(project(1), agent(1), kCell, "c", 6000);
  EXPECT_EQ(l.scheduler->pending(), 1u);
  EXPECT_EQ(l.service->armed(), 1u);
  EXPECT_EQ(l.bus->take().size(), 4u);
}

TEST(SessionLimitService, CancelResumeCancelsPendingTimersInEveryProjectOnce) {
  Limits l;
  EXPECT_FALSE(l.service->cancel_resume(agent(1)));
  EXPECT_TRUE(l.bus->take().empty());

  l.service->on_rate_limited(project(1), agent(1), kCell, "c", 5000);
  l.service->on_rate_limited(project(2), agent(1), kCell, "c", 5000);
  l.service->on_rate_limited(project(1), agent(2), kCell, "c", 5000);
  (void)l.bus->take();
  EXPECT_TRUE(l.service->cancel_resume(agent(1)));
  EXPECT_EQ(l.bus->take(), (std::vector<E>{E::AgentResumeCancelled{agent(1)}}));
  EXPECT_EQ(l.service->armed(), 1u);
  EXPECT_EQ(l.scheduler->pending(), 1u);
}

TEST(SessionLimitService, AFiredTimerIsResumedEvenWhenCancelledLate) {
  Limits l;
  l.service->on_rate_limited(project(1), agent(1), kCell, "conv", 5000);
  auto fired = l.scheduler->fire_all();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_FALSE(l.service->cancel_resume(agent(1)));
  (void)l.bus->take();
  l.service->execute_resume(fired[0]);
  EXPECT_EQ(l.resumer->calls, std::vector<std::string>{fmt::format(
                                  "{} {} {} conv {}", project(1), agent(1), kCell, kResumePrompt)});
  EXPECT_EQ(l.bus->take(), (std::vector<E>{E::AgentResumed{agent(1)}}));
  EXPECT_EQ(l.service->armed(), 0u);
}

// An agent launched where no resume can reach it (a headless ask target)
// is announced limited, and no resume is planned for it.
TEST(SessionLimitService, ALimitOfAnAgentThatCannotBeResumedPlansNone) {
  Limits l;
  l.resumer->resumable = false;
  l.service->on_rate_limited(project(1), agent(1), kCell, "c", 5000);
  EXPECT_EQ(l.bus->take(), (std::vector<E>{E::AgentRateLimited{agent(1), 5000}}));
  EXPECT_EQ(l.scheduler->pending(), 0u);
  EXPECT_EQ(l.service->armed(), 0u);
}

TEST(SessionLimitService, AFailedResumeWritesItsLineAndCancelsTheResumeShown) {
  Limits l;
  l.resumer->fail = AppError::NotFound{fmt::format("resume context for agent {}", agent(1))};
  l.service->on_rate_limited(project(1), agent(1), kCell, std::nullopt, 5000);
  auto fired = l.scheduler->fire_all();
  (void)l.bus->take();
  diag::Capture capture(diag::Capture::Echo::kOff);
  l.service->execute_resume(fired.at(0));
  EXPECT_EQ(capture.stderr_lines(),
            std::vector<std::string>{fmt::format(
                "[session-limit] reprise auto échouée : not found: resume context for agent {}",
                agent(1))});
  EXPECT_EQ(l.bus->take(), (std::vector<E>{E::AgentResumeCancelled{agent(1)}}));
}

// The fired timers' queue as the worker reads it.
class QueueStream final : public domain::Stream<domain::ScheduledTask> {
 public:
  void push(domain::ScheduledTask t) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(t));
    }
    ready_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  std::optional<domain::ScheduledTask> next() override {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    auto t = std::move(queue_.front());
    queue_.erase(queue_.begin());
    return t;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<domain::ScheduledTask> queue_;
  bool closed_ = false;
};

TEST(SessionLimitResumeWorker, ResumesFiredTimersInOrderAndEndsWithItsQueue) {
  Limits l;
  auto queue = std::make_unique<QueueStream>();
  QueueStream* raw = queue.get();
  l.service->on_rate_limited(project(1), agent(1), kCell, "a", 5000);
  l.service->on_rate_limited(project(1), agent(2), kCell, "b", 5000);
  auto fired = l.scheduler->fire_all();
  {
    SessionLimitResumeWorker worker(std::move(queue), l.service);
    for (auto& t : fired) raw->push(t);
    raw->close();
  }
  EXPECT_EQ(l.resumer->calls.size(), 2u);
  EXPECT_EQ(l.service->armed(), 0u);
}

}  // namespace
}  // namespace kavo::application
