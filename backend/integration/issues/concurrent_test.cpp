// Tickets and sprints over the real stores with writers racing each other
// in threads and in processes: whatever order they run in, no ticket is
// left on a deleted sprint, no two sprints share an order and no ticket
// number is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <map>
#include <optional>
#include <numeric>
#include <thread>
#include <vector>

#include "application/issues/usecases.hpp"
#include "application/sprints/usecases.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/testing/fake_clock.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/issues/counter.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/sprints/store.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::IssueRef;
using domain::SprintId;

constexpr int kTickets = 9;
const domain::IssueActor kUser = domain::IssueActorUser{};

// Each process builds its own stores, as a second Kavo would.
struct Stores {
  explicit Stores(const std::string& root) : project(testing::project_at(root)) {}

  std::shared_ptr<infrastructure::issues::FsIssueStore> issues =
      std::make_shared<infrastructure::issues::FsIssueStore>();
  std::shared_ptr<infrastructure::sprints::FsSprintStore> sprints =
      std::make_shared<infrastructure::sprints::FsSprintStore>();
  std::shared_ptr<infrastructure::issues::FsIssueNumberAllocator> numbers =
      std::make_shared<infrastructure::issues::FsIssueNumberAllocator>();
  std::shared_ptr<infrastructure::store::context::KavoiContextStore> agents =
      std::make_shared<infrastructure::store::context::KavoiContextStore>(
          std::make_shared<infrastructure::LocalFileSystem>());
  // Random ids: sprints made by two processes never share one.
  std::shared_ptr<domain::IdGenerator> ids = std::make_shared<infrastructure::UuidGenerator>();
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(9000);
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
  domain::Project project;

  issues::CreateIssue create_issue{{issues, numbers, agents, ids, clock, events}};
  sprints::CreateSprint create_sprint{{sprints, ids, clock, events}};
  sprints::DeleteSprint delete_sprint{{sprints, issues, clock, events}};
  sprints::AssignTicketToSprint assign{{sprints, issues, clock, events}};

  AppResult<domain::Issue> ticket(std::string title) {
    return create_issue.execute({project, std::move(title), "", {}, {}, {}, {}, kUser});
  }
  // Assigns the ticket to the sprint at its current version: 0 when it
  // joined, 1 when the sprint was gone, 2 for any other answer.
  int join(std::uint64_t number, SprintId sprint) {
    const auto stored = issues->get_by_ref(project.root, IssueRef(number));
    if (!stored) return 2;
    const auto joined = assign.execute({project, IssueRef(number), sprint, stored->version, kUser});
    if (joined) return 0;
    return joined.error().message() == "not found: sprint" ? 1 : 2;
  }
  // The tickets whose document still names the sprint.
  std::vector<std::uint64_t> holding(SprintId sprint) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t n = 1; n <= kTickets; ++n) {
      const auto stored = issues->get_by_ref(project.root, IssueRef(n));
      if (!stored || stored->sprint == sprint) out.push_back(n);
    }
    return out;
  }
};

// Children forked before any thread of the test runs, held until `go`.
class Children {
 public:
  template <class Body>
  Children(int count, Body body) {
    if (::pipe(gate_) != 0) return;
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(gate_[1]);
        char byte = 0;
        const bool released = ::read(gate_[0], &byte, 1) == 1;
        ::_exit(released ? body(i) : 3);
      }
      pids_.push_back(pid);
    }
    ::close(gate_[0]);
  }
  void go() {
    const std::string bytes(pids_.size(), 'g');
    ASSERT_EQ(::write(gate_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(gate_[1]);
  }
  // Each child's exit code.
  std::vector<int> wait() {
    std::vector<int> codes;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      if (!codes_[i]) reap(i, 0);
      codes.push_back(codes_[i].value_or(-1));
    }
    return codes;
  }
  bool all_ended() {
    bool ended = true;
    for (std::size_t i = 0; i < pids_.size(); ++i)
      if (!codes_[i] && !reap(i, WNOHANG)) ended = false;
    return ended;
  }

 private:
  bool reap(std::size_t i, int flags) {
    int status = 0;
    if (::waitpid(pids_[i], &status, flags) != pids_[i]) return false;
    codes_[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    return true;
  }

  int gate_[2] = {-1, -1};
  std::vector<pid_t> pids_;
  std::map<std::size_t, std::optional<int>> codes_;
};

void expect_joined_or_gone(const std::vector<int>& answers) {
  for (const int a : answers) EXPECT_TRUE(a == 0 || a == 1) << a;
}

TEST(TicketsAndSprintsRacing, AssignsDuringASprintDeleteLeaveNoTicketOnIt) {
  infrastructure::testing::TempDir dir;
  Stores s(dir.path());
  for (int i = 0; i < kTickets; ++i) ASSERT_TRUE(s.ticket(fmt::format("t{}", i)));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const auto sprint = s.create_sprint.execute({s.project, "doomed", {}, kUser});
    ASSERT_TRUE(sprint) << sprint.error().message();
    std::latch start(kTickets + 1);
    std::vector<int> answers(kTickets, 2);
    std::vector<std::thread> threads;
    for (int i = 0; i < kTickets; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = s.join(static_cast<std::uint64_t>(i + 1), sprint->id);
      });
    start.arrive_and_wait();
    const auto deleted = s.delete_sprint.execute({s.project, sprint->id, kUser});
    for (auto& t : threads) t.join();
    ASSERT_TRUE(deleted) << deleted.error().message();
    expect_joined_or_gone(answers);
    EXPECT_EQ(s.holding(sprint->id), std::vector<std::uint64_t>{});
    EXPECT_EQ(s.sprints->get(s.project.root, sprint->id).error().message(), "sprint not found");
  }
}

TEST(TicketsAndSprintsRacing, AssignsFromOtherProcessesDuringASprintDelete) {
  infrastructure::testing::TempDir dir;
  Stores s(dir.path());
  for (int i = 0; i < kTickets; ++i) ASSERT_TRUE(s.ticket(fmt::format("t{}", i)));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const auto sprint = s.create_sprint.execute({s.project, "doomed", {}, kUser});
    ASSERT_TRUE(sprint) << sprint.error().message();
    const SprintId id = sprint->id;
    Children children(kTickets, [&](int i) {
      Stores own(dir.path());
      return own.join(static_cast<std::uint64_t>(i + 1), id);
    });
    children.go();
    // The delete starts once another process has put a ticket in, while
    // the others still run.
    while (s.holding(id).empty() && !children.all_ended()) std::this_thread::yield();
    const auto deleted = s.delete_sprint.execute({s.project, id, kUser});
    const auto answers = children.wait();
    ASSERT_TRUE(deleted) << deleted.error().message();
    expect_joined_or_gone(answers);
    EXPECT_EQ(s.holding(id), std::vector<std::uint64_t>{});
  }
}

TEST(TicketsAndSprintsRacing, SprintsCreatedTogetherTakeDistinctOrders) {
  infrastructure::testing::TempDir dir;
  Stores s(dir.path());
  constexpr int kProcesses = 3, kThreads = 4;
  Children children(kProcesses, [&](int) {
    Stores own(dir.path());
    return own.create_sprint.execute({own.project, "elsewhere", {}, kUser}) ? 0 : 2;
  });
  std::latch start(kThreads + 1);
  std::vector<std::uint32_t> orders(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      if (auto made = s.create_sprint.execute({s.project, "here", {}, kUser})) orders[i] = made->order;
    });
  children.go();
  start.arrive_and_wait();
  for (auto& t : threads) t.join();
  EXPECT_EQ(children.wait(), std::vector<int>(kProcesses, 0));

  const auto listed = s.sprints->list(s.project.root);
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::uint32_t> stored;
  for (const auto& e : *listed) stored.push_back(e.order);
  std::vector<std::uint32_t> expected(kProcesses + kThreads);
  std::iota(expected.begin(), expected.end(), 1u);
  EXPECT_EQ(stored, expected);
  for (const auto order : orders) EXPECT_NE(order, 0u);
}

TEST(TicketsAndSprintsRacing, ARefusedCreateUsesNoNumber) {
  infrastructure::testing::TempDir dir;
  Stores s(dir.path());
  EXPECT_EQ(s.ticket(" \t").error().message(), "invalid input: issue title cannot be empty");
  const auto linked = s.create_issue.execute(
      {s.project, "linked", "", {}, {}, {}, {{IssueRef(5), domain::IssueLinkKind::Blocks}}, kUser});
  EXPECT_EQ(linked.error().message(), "not found: issue");
  EXPECT_EQ(s.ticket("first")->number, 1u);

  // Refusals among creations racing each other leave no gap either.
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  std::vector<std::uint64_t> numbers(kThreads, 0);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      if (auto made = s.ticket(i % 2 == 0 ? "kept" : "  ")) numbers[i] = made->number;
    });
  for (auto& t : threads) t.join();
  std::erase(numbers, 0u);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{2, 3, 4, 5}));
  EXPECT_EQ(s.ticket("next")->number, 6u);
}

}  // namespace
}  // namespace kavo::application
