#include "application/sprints/usecases.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "application/testing/call_log.hpp"
#include "application/testing/fake_issue_store.hpp"
#include "application/testing/fake_sprint_store.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/testing/fake_clock.hpp"
#include "domain/testing/sequential_id_generator.hpp"

namespace kavo::application::sprints {
namespace {

using domain::DomainEvent;
using domain::Issue;
using domain::IssueRef;
using domain::Sprint;
using domain::SprintId;
using domain::testing::SequentialIdGenerator;

SprintId sid(std::uint64_t n) { return SprintId::from_uuid(SequentialIdGenerator::nth(200 + n)); }
const domain::IssueActor kUser = domain::IssueActorUser{};
const domain::IssueActor kSystem = domain::IssueActorSystem{};

struct World {
  std::shared_ptr<testing::CallLog> log = std::make_shared<testing::CallLog>();
  std::shared_ptr<testing::FakeIssueStore> issues = std::make_shared<testing::FakeIssueStore>(log);
  std::shared_ptr<testing::FakeSprintStore> sprints =
      std::make_shared<testing::FakeSprintStore>(log);
  std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>();
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(7000);
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
  domain::Project project = testing::project_at("/p");

  ListSprints list{{sprints, issues}};
  CreateSprint create{{sprints, ids, clock, events}};
  RenameSprint rename{{sprints, clock, events}};
  DeleteSprint delete_{{sprints, issues, clock, events}};
  ReorderSprints reorder{{sprints, clock, events}};
  AssignTicketToSprint assign{{sprints, issues, clock, events}};
  UnassignTicketFromSprint unassign{{issues, clock, events}};

  void sprint(std::uint64_t n, std::uint32_t order, std::uint64_t version = 1) {
    Sprint s;
    s.id = sid(n);
    s.order = order;
    s.name = fmt::format("s{}", n);
    s.created_by = s.updated_by = kUser;
    s.version = version;
    sprints->put(s);
  }
  void ticket(std::uint64_t n, std::optional<SprintId> sprint, std::uint64_t version = 1) {
    Issue i;
    i.number = n;
    i.title = "t";
    i.sprint = sprint;
    i.created_by = i.updated_by = kUser;
    i.version = version;
    issues->put(i);
  }
};

struct Case {
  const char* name;
  std::function<void(World&)> arrange;
  std::function<std::string(World&)> act;
  std::string error;
  std::vector<DomainEvent> events;
  std::vector<std::string> calls;
  std::function<void(World&)> check = {};
};

template <class T>
std::string error_of(const AppResult<T>& r) {
  return r ? "" : r.error().message();
}

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (c.arrange) c.arrange(w);
    w.log->take();
    EXPECT_EQ(c.act(w), c.error);
    EXPECT_EQ(w.events->take(), c.events);
    EXPECT_EQ(w.log->take(), c.calls);
    if (c.check) c.check(w);
  }
}

std::string id_text(std::uint64_t n) { return sid(n).to_string(); }

TEST(SprintUseCases, ListCountsFromOneListing) {
  run({
      {"two sprints",
       [](World& w) {
         w.sprint(1, 2);
         w.sprint(2, 1);
         w.ticket(1, sid(1));
         w.ticket(2, std::nullopt);
         w.ticket(4, sid(1));
       },
       [](World& w) {
         auto rows = w.list.execute({w.project});
         EXPECT_EQ(rows->size(), 2u);
         EXPECT_EQ((*rows)[0].sprint.id, sid(2));
         EXPECT_EQ((*rows)[0].ticket_count, 0u);
         EXPECT_EQ((*rows)[1].ticket_count, 2u);
         return error_of(rows);
       },
       "",
       {},
       {"sprints.list", "issues.list"}},
      {"no sprints lists no ticket",
       {},
       [](World& w) { return error_of(w.list.execute({w.project})); },
       "",
       {},
       {"sprints.list"}},
      {"ticket listing fails",
       [](World& w) {
         w.sprint(1, 1);
         w.issues->fail_list = domain::IssueStoreError::Store{"index unreadable"};
       },
       [](World& w) { return error_of(w.list.execute({w.project})); },
       "store error: index unreadable",
       {},
       {"sprints.list", "issues.list"}},
  });
}

TEST(SprintUseCases, CreateAndRename) {
  run({
      {"after the largest order",
       [](World& w) {
         w.sprint(1, 1);
         w.sprint(2, 3);
       },
       [](World& w) {
         auto s = w.create.execute({w.project, " ", std::nullopt, kUser});
         EXPECT_EQ(s->status, domain::SprintStatus::Planned);
         EXPECT_EQ(s->version, 1u);
         EXPECT_EQ(s->created_at, 7000u);
         return error_of(s);
       },
       "",
       {DomainEvent::SprintCreated{SprintId::from_uuid(SequentialIdGenerator::nth(1)), 4}},
       {"sprints.list", "sprints.create 4"}},
      {"first sprint",
       {},
       [](World& w) {
         return error_of(w.create.execute({w.project, "a", domain::SprintStatus::Active, kUser}));
       },
       "",
       {DomainEvent::SprintCreated{SprintId::from_uuid(SequentialIdGenerator::nth(1)), 1}},
       {"sprints.list", "sprints.create 1"}},
      {"order wraps",
       [](World& w) { w.sprint(1, 4294967295u); },
       [](World& w) {
         return error_of(w.create.execute({w.project, "a", {}, kUser}));
       },
       "invalid input: sprint order must be greater than zero",
       {},
       {"sprints.list"}},
      {"rename",
       [](World& w) { w.sprint(1, 1, 3); },
       [](World& w) {
         return error_of(w.rename.execute({w.project, sid(1), " new ", 3, kSystem}));
       },
       "",
       {DomainEvent::SprintRenamed{sid(1), " new ", 4}},
       {"sprints.get " + id_text(1), "sprints.update " + id_text(1) + " 3"},
       [](World& w) {
         auto s = w.sprints->find(sid(1));
         EXPECT_EQ(s->name, " new ");
         EXPECT_EQ(s->updated_by, kSystem);
       }},
      {"rename with a stale version",
       [](World& w) { w.sprint(1, 1, 3); },
       [](World& w) {
         return error_of(w.rename.execute({w.project, sid(1), "n", 2, kUser}));
       },
       "invalid input: sprint version conflict: expected 2, actual 3",
       {},
       {"sprints.get " + id_text(1), "sprints.update " + id_text(1) + " 2"}},
      {"rename a missing sprint",
       {},
       [](World& w) {
         return error_of(w.rename.execute({w.project, sid(1), "n", 1, kUser}));
       },
       "not found: sprint",
       {},
       {"sprints.get " + id_text(1)}},
  });
}

TEST(SprintUseCases, Delete) {
  auto arrange = [](World& w) {
    w.sprint(1, 1);
    w.ticket(7, sid(1), 2);
    w.ticket(3, sid(1));
    w.ticket(5, std::nullopt);
  };
  auto del = [](World& w) { return error_of(w.delete_.execute({w.project, sid(1), kUser})); };
  const std::vector<std::string> listing = {"sprints.get " + id_text(1),
                                            "issues.list sprint " + id_text(1)};
  auto with = [&](std::vector<std::string> more) {
    auto all = listing;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  run({
      {"frees its tickets in number order",
       arrange,
       del,
       "",
       {DomainEvent::IssueUpdated{IssueRef(3), 2},
        DomainEvent::IssueSprintChanged{IssueRef(3), sid(1), std::nullopt, 2},
        DomainEvent::IssueUpdated{IssueRef(7), 3},
        DomainEvent::IssueSprintChanged{IssueRef(7), sid(1), std::nullopt, 3},
        DomainEvent::SprintDeleted{sid(1)}},
       with({"issues.get #3", "issues.update #3 1", "issues.get #7", "issues.update #7 2",
             "sprints.delete " + id_text(1)}),
       [](World& w) {
         EXPECT_FALSE(w.sprints->find(sid(1)));
         EXPECT_EQ(w.issues->find(7)->sprint, std::nullopt);
         EXPECT_EQ(w.issues->find(5)->version, 1u);
       }},
      {"fails at its second ticket write",
       [&](World& w) {
         arrange(w);
         w.issues->fail_update = {{2, domain::IssueStoreError::Store{"disk full"}}};
       },
       del,
       "store error: disk full",
       {DomainEvent::IssueUpdated{IssueRef(3), 2},
        DomainEvent::IssueSprintChanged{IssueRef(3), sid(1), std::nullopt, 2}},
       with({"issues.get #3", "issues.update #3 1", "issues.get #7", "issues.update #7 2"}),
       [&](World& w) {
         EXPECT_TRUE(w.sprints->find(sid(1)));
         EXPECT_EQ(w.issues->find(3)->sprint, std::nullopt);
         EXPECT_EQ(w.issues->find(7)->sprint, sid(1));
         // A repeated deletion finishes the work.
         EXPECT_EQ(del(w), "");
         EXPECT_FALSE(w.sprints->find(sid(1)));
         w.events->take();
         w.log->take();
       }},
      {"fails at its first ticket write",
       [&](World& w) {
         arrange(w);
         w.issues->fail_update = {{1, domain::IssueStoreError::Store{"disk full"}}};
       },
       del,
       "store error: disk full",
       {},
       with({"issues.get #3", "issues.update #3 1"})},
      {"missing sprint changes no ticket",
       [](World& w) { w.ticket(1, sid(1)); },
       del,
       "not found: sprint",
       {},
       {"sprints.get " + id_text(1)}},
  });
}

TEST(SprintUseCases, Reorder) {
  auto arrange = [](World& w) {
    w.sprint(1, 1);
    w.sprint(2, 5, 4);
    w.sprint(3, 2);
  };
  auto reorder = [](std::vector<SprintId> ids) {
    return [ids](World& w) { return error_of(w.reorder.execute({w.project, ids, kUser})); };
  };
  const std::string refused =
      "invalid input: ordered sprint ids must contain every sprint exactly once";
  const std::vector<std::string> all_three = {"sprints.list",
                                              "sprints.get " + id_text(2),
                                              "sprints.update " + id_text(2) + " 4",
                                              "sprints.get " + id_text(1),
                                              "sprints.update " + id_text(1) + " 1",
                                              "sprints.get " + id_text(3),
                                              "sprints.update " + id_text(3) + " 1"};
  run({
      {"every sprint rewritten",
       arrange,
       reorder({sid(2), sid(1), sid(3)}),
       "",
       {DomainEvent::SprintReordered{sid(2), 1, 5}, DomainEvent::SprintReordered{sid(1), 2, 2},
        DomainEvent::SprintReordered{sid(3), 3, 2}},
       all_three,
       [](World& w) {
         auto out = w.reorder.execute({w.project, {sid(1), sid(2), sid(3)}, kUser});
         ASSERT_TRUE(out);
         EXPECT_EQ((*out)[0].id, sid(1));
         EXPECT_EQ((*out)[2].order, 3u);
         w.events->take();
         w.log->take();
       }},
      {"fails at its second write",
       [&](World& w) {
         arrange(w);
         w.sprints->fail_update = {{2, domain::SprintStoreError::Store{"io"}}};
       },
       reorder({sid(2), sid(1), sid(3)}),
       "store error: io",
       {DomainEvent::SprintReordered{sid(2), 1, 5}},
       {all_three.begin(), all_three.begin() + 5},
       [](World& w) {
         EXPECT_EQ(w.sprints->find(sid(2))->order, 1u);
         EXPECT_EQ(w.sprints->find(sid(1))->order, 1u);
         EXPECT_EQ(w.sprints->find(sid(3))->order, 2u);
       }},
      {"a sprint missing", arrange, reorder({sid(2), sid(1)}), refused, {}, {"sprints.list"}},
      {"an unknown id", arrange, reorder({sid(2), sid(1), sid(9)}), refused, {}, {"sprints.list"}},
      {"an id twice",
       arrange,
       reorder({sid(2), sid(1), sid(3), sid(1)}),
       refused,
       {},
       {"sprints.list"}},
      {"empty project, empty list", {}, reorder({}), "", {}, {"sprints.list"}},
  });
}

TEST(SprintUseCases, MoveTickets) {
  auto to = [](std::uint64_t sprint, std::uint64_t v) {
    return [=](World& w) {
      return error_of(w.assign.execute({w.project, IssueRef(4), sid(sprint), v, kUser}));
    };
  };
  run({
      {"from A to B",
       [](World& w) {
         w.sprint(1, 1);
         w.sprint(2, 2);
         w.ticket(4, sid(1), 3);
       },
       to(2, 3),
       "",
       {DomainEvent::IssueUpdated{IssueRef(4), 4},
        DomainEvent::IssueSprintChanged{IssueRef(4), sid(1), sid(2), 4}},
       {"sprints.get " + id_text(2), "issues.get #4", "issues.update #4 3"}},
      {"to the sprint it has",
       [](World& w) {
         w.sprint(1, 1);
         w.ticket(4, sid(1), 3);
       },
       to(1, 3),
       "",
       {},
       {"sprints.get " + id_text(1), "issues.get #4", "issues.update #4 3"},
       [](World& w) { EXPECT_EQ(w.issues->find(4)->version, 4u); }},
      {"to a missing sprint reads no ticket",
       [](World& w) { w.ticket(4, std::nullopt); },
       to(9, 1),
       "not found: sprint",
       {},
       {"sprints.get " + id_text(9)}},
      {"stale version",
       [](World& w) {
         w.sprint(1, 1);
         w.ticket(4, std::nullopt, 2);
       },
       to(1, 1),
       "invalid input: issue version conflict: expected 1, actual 2",
       {},
       {"sprints.get " + id_text(1), "issues.get #4", "issues.update #4 1"}},
      {"unassign",
       [](World& w) { w.ticket(4, sid(1)); },
       [](World& w) {
         return error_of(w.unassign.execute({w.project, IssueRef(4), 1, kUser}));
       },
       "",
       {DomainEvent::IssueUpdated{IssueRef(4), 2},
        DomainEvent::IssueSprintChanged{IssueRef(4), sid(1), std::nullopt, 2}},
       {"issues.get #4", "issues.update #4 1"}},
      {"unassign without sprint",
       [](World& w) { w.ticket(4, std::nullopt); },
       [](World& w) {
         return error_of(w.unassign.execute({w.project, IssueRef(4), 1, kUser}));
       },
       "",
       {},
       {"issues.get #4", "issues.update #4 1"}},
  });
}

}  // namespace
}  // namespace kavo::application::sprints
