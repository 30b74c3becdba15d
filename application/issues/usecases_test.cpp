#include "application/issues/usecases.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "application/testing/call_log.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_issue_store.hpp"
#include "application/testing/fake_number_allocator.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/testing/fake_clock.hpp"
#include "domain/testing/sequential_id_generator.hpp"

namespace kavo::application::issues {
namespace {

using domain::AgentId;
using domain::AgentIssueRole;
using domain::DomainEvent;
using domain::Issue;
using domain::IssueLinkKind;
using domain::IssuePriority;
using domain::IssueRef;
using domain::IssueStatus;
using domain::testing::SequentialIdGenerator;

AgentId agent(std::uint64_t n) { return AgentId::from_uuid(SequentialIdGenerator::nth(100 + n)); }
const domain::IssueActor kUser = domain::IssueActorUser{};

// Every port of the module, fresh for each case.
struct World {
  std::shared_ptr<testing::CallLog> log = std::make_shared<testing::CallLog>();
  std::shared_ptr<testing::FakeIssueStore> store = std::make_shared<testing::FakeIssueStore>(log);
  std::shared_ptr<testing::FakeNumberAllocator> numbers =
      std::make_shared<testing::FakeNumberAllocator>(log);
  std::shared_ptr<testing::FakeAgentContextStore> agents =
      std::make_shared<testing::FakeAgentContextStore>();
  std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>();
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(5000);
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
  domain::Project project = testing::project_at("/p");

  CreateIssue create{{store, numbers, agents, ids, clock, events}};
  UpdateIssue update{{store, agents, clock, events}};
  DeleteIssue delete_{{store, events}};
  LinkIssues link{{store, clock, events}};
  UnlinkIssues unlink{{store, clock, events}};
  AssignIssueAgent assign{{store, agents, clock, events}};
  ReadIssueCarnet read_carnet{{store}};
  UpdateIssueCarnet write_carnet{{store, clock, events}};

  World() {
    domain::AgentManifest manifest;
    for (std::uint64_t n = 1; n <= 3; ++n)
      manifest.agents.push_back(testing::agent_entry(agent(n), fmt::format("a{}", n)));
    agents->put(project, manifest);
  }

  // Ticket #n at version v, assigned to `assigned`.
  Issue put(std::uint64_t n, std::uint64_t v = 1, std::vector<AgentId> assigned = {}) {
    Issue i;
    i.id = domain::IssueId::from_uuid(SequentialIdGenerator::nth(500 + n));
    i.number = n;
    i.title = fmt::format("ticket {}", n);
    i.created_by = i.updated_by = kUser;
    i.created_at = i.updated_at = 10;
    i.version = v;
    for (auto a : assigned) i.agent_refs.push_back({a, AgentIssueRole::Assigned});
    store->put(i);
    return i;
  }
};

// A case: arrange the world, act (answering the error text, or "" on
// success), then compare the error, the events and the store calls.
struct Case {
  const char* name;
  std::function<void(World&)> arrange;
  std::function<std::string(World&)> act;
  std::string error;
  std::function<std::vector<DomainEvent>(World&)> events;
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
    EXPECT_EQ(w.events->take(), c.events ? c.events(w) : std::vector<DomainEvent>{});
    EXPECT_EQ(w.log->take(), c.calls);
    if (c.check) c.check(w);
  }
}

TEST(IssueUseCases, Create) {
  auto input = [](World& w) {
    CreateIssueInput in{w.project,
                        "Title",
                        "Body",
                        IssueStatus::Qa,
                        IssuePriority::High,
                        {agent(2), agent(2)},
                        {{IssueRef(7), IssueLinkKind::Blocks}},
                        kUser};
    return in;
  };
  run({
      {"with links and assignees",
       [](World& w) {
         w.put(7);
         w.numbers->next = 8;
       },
       [&](World& w) { return error_of(w.create.execute(input(w))); },
       "",
       [](World&) {
         return std::vector<DomainEvent>{DomainEvent::IssueCreated{
             domain::IssueId::from_uuid(SequentialIdGenerator::nth(1)), IssueRef(8)}};
       },
       {"numbers.allocate", "issues.get #7", "issues.create #8", "numbers.use #8"},
       [](World& w) {
         auto i = w.store->find(8);
         ASSERT_TRUE(i);
         EXPECT_EQ(i->version, 1u);
         EXPECT_EQ(i->created_at, 5000u);
         EXPECT_EQ(i->agent_refs.size(), 1u);
         EXPECT_EQ(i->status, IssueStatus::Qa);
       }},
      {"agent not in the manifest takes no number",
       {},
       [](World& w) {
         CreateIssueInput in{
             w.project, "T",  "", IssueStatus::Open, IssuePriority::Low, {agent(1), agent(9)},
             {},        kUser};
         return error_of(w.create.execute(in));
       },
       fmt::format("not found: agent {}", agent(9)),
       {},
       {},
       [](World& w) { EXPECT_EQ(w.numbers->next, 1u); }},
      {"missing link target uses no number",
       {},
       [&](World& w) { return error_of(w.create.execute(input(w))); },
       "not found: issue",
       {},
       {"numbers.allocate", "issues.get #7"},
       [](World& w) { EXPECT_EQ(w.numbers->next, 1u); }},
      {"link to itself",
       {},
       [](World& w) {
         CreateIssueInput in{w.project,
                             "T",
                             "",
                             IssueStatus::Open,
                             IssuePriority::Low,
                             {},
                             {{IssueRef(1), IssueLinkKind::RelatesTo}},
                             kUser};
         return error_of(w.create.execute(in));
       },
       "invalid input: issue #1 cannot link to itself",
       {},
       {"numbers.allocate"}},
      {"blank title",
       {},
       [](World& w) {
         CreateIssueInput in{w.project,          " \t ", "", IssueStatus::Open,
                             IssuePriority::Low, {},     {}, kUser};
         return error_of(w.create.execute(in));
       },
       "invalid input: issue title cannot be empty",
       {},
       {"numbers.allocate"},
       [](World& w) { EXPECT_EQ(w.numbers->next, 1u); }},
      {"allocator fails",
       [](World& w) { w.numbers->fail = domain::IssueStoreError::Store{"lock"}; },
       [](World& w) {
         return error_of(w.create.execute({w.project, "T", "", {}, {}, {}, {}, kUser}));
       },
       "store error: lock",
       {},
       {"numbers.allocate"}},
      {"number already taken",
       [](World& w) { w.put(1); },
       [](World& w) {
         return error_of(w.create.execute({w.project, "T", "", {}, {}, {}, {}, kUser}));
       },
       "invalid input: issue #1 already exists",
       {},
       {"numbers.allocate", "issues.create #1", "numbers.use #1"},
       [](World& w) { EXPECT_EQ(w.numbers->next, 2u); }},
      {"store fails",
       [](World& w) { w.store->fail_create = domain::IssueStoreError::Store{"disk full"}; },
       [](World& w) {
         return error_of(w.create.execute({w.project, "T", "", {}, {}, {}, {}, kUser}));
       },
       "store error: disk full",
       {},
       {"numbers.allocate", "issues.create #1"},
       [](World& w) { EXPECT_EQ(w.numbers->next, 1u); }},
  });
}

TEST(IssueUseCases, Update) {
  auto upd = [](World& w, UpdateIssueInput in) {
    in.project = w.project;
    in.issue_ref = IssueRef(4);
    in.actor = kUser;
    return error_of(w.update.execute(in));
  };
  const std::vector<std::string> read_write = {"issues.get #4", "issues.update #4 2"};
  run({
      {"status only", [](World& w) { w.put(4, 2); },
       [&](World& w) { return upd(w, {.expected_version = 2, .status = IssueStatus::Closed}); }, "",
       [](World&) {
         return std::vector<DomainEvent>{
             DomainEvent::IssueUpdated{IssueRef(4), 3},
             DomainEvent::IssueStatusChanged{IssueRef(4), IssueStatus::Closed, 3}};
       },
       read_write},
      {"nothing changes but the version", [](World& w) { w.put(4, 2); },
       [&](World& w) {
         return upd(w, {.expected_version = 2, .title = "ticket 4", .status = IssueStatus::Open});
       },
       "",
       [](World&) {
         return std::vector<DomainEvent>{DomainEvent::IssueUpdated{IssueRef(4), 3}};
       },
       read_write, [](World& w) { EXPECT_EQ(w.store->find(4)->version, 3u); }},
      {"assignees replaced",
       [](World& w) {
         w.put(4, 2, {agent(1), agent(2)});
       },
       [&](World& w) {
         return upd(w, {.expected_version = 2,
                        .priority = IssuePriority::Critical,
                        .assigned_agent_ids = std::vector<AgentId>{agent(3), agent(1)}});
       },
       "",
       [](World&) {
         return std::vector<DomainEvent>{
             DomainEvent::IssueUpdated{IssueRef(4), 3},
             DomainEvent::IssuePriorityChanged{IssueRef(4), IssuePriority::Critical, 3},
             DomainEvent::IssueAgentAssigned{IssueRef(4), agent(3), 3},
             DomainEvent::IssueAgentUnassigned{IssueRef(4), agent(2), 3}};
       },
       read_write},
      {"empty list unassigns all, other roles stay",
       [](World& w) {
         auto i = w.put(4, 2, {agent(2), agent(1)});
         i.agent_refs.insert(i.agent_refs.begin(), {agent(3), AgentIssueRole::Reviewer});
         w.store->put(i);
       },
       [&](World& w) {
         return upd(w, {.expected_version = 2, .assigned_agent_ids = std::vector<AgentId>{}});
       },
       "",
       [](World&) {
         return std::vector<DomainEvent>{
             DomainEvent::IssueUpdated{IssueRef(4), 3},
             DomainEvent::IssueAgentUnassigned{IssueRef(4), agent(2), 3},
             DomainEvent::IssueAgentUnassigned{IssueRef(4), agent(1), 3}};
       },
       read_write,
       [](World& w) {
         EXPECT_EQ(w.store->find(4)->agent_refs,
                   (std::vector<domain::AgentIssueRef>{{agent(3), AgentIssueRole::Reviewer}}));
       }},
      {"the same agent twice", [](World& w) { w.put(4, 2); },
       [&](World& w) {
         return upd(w, {.expected_version = 2,
                        .assigned_agent_ids = std::vector<AgentId>{agent(1), agent(1)}});
       },
       "",
       [](World&) {
         return std::vector<DomainEvent>{DomainEvent::IssueUpdated{IssueRef(4), 3},
                                         DomainEvent::IssueAgentAssigned{IssueRef(4), agent(1), 3}};
       },
       read_write, [](World& w) { EXPECT_EQ(w.store->find(4)->agent_refs.size(), 1u); }},
      {"stale version",
       [](World& w) { w.put(4, 4); },
       [&](World& w) { return upd(w, {.expected_version = 3, .status = IssueStatus::Qa}); },
       "invalid input: issue version conflict: expected 3, actual 4",
       {},
       {"issues.get #4", "issues.update #4 3"},
       [](World& w) { EXPECT_EQ(w.store->find(4)->version, 4u); }},
      {"unknown agent reads no ticket",
       [](World& w) { w.put(4, 2); },
       [&](World& w) {
         return upd(w,
                    {.expected_version = 2, .assigned_agent_ids = std::vector<AgentId>{agent(7)}});
       },
       fmt::format("not found: agent {}", agent(7)),
       {},
       {}},
      {"missing ticket",
       {},
       [&](World& w) { return upd(w, {.expected_version = 1}); },
       "not found: issue",
       {},
       {"issues.get #4"}},
      {"blank title",
       [](World& w) { w.put(4, 2); },
       [&](World& w) { return upd(w, {.expected_version = 2, .title = ""}); },
       "invalid input: issue title cannot be empty",
       {},
       {"issues.get #4"}},
  });
}

TEST(IssueUseCases, ReadListDelete) {
  const auto sprint = domain::SprintId::from_uuid(SequentialIdGenerator::nth(900));
  run({
      {"delete a ticket of a sprint",
       [&](World& w) {
         auto i = w.put(3);
         i.sprint = sprint;
         w.store->put(i);
         w.put(5);
       },
       [](World& w) {
         return error_of(w.delete_.execute({w.project, IssueRef(3)}));
       },
       "",
       [&](World& w) {
         return std::vector<DomainEvent>{
             DomainEvent::IssueDeleted{w.project.id, IssueRef(3), sprint}};
       },
       {"issues.get #3", "issues.delete #3"}},
      {"delete without sprint",
       [](World& w) { w.put(3); },
       [](World& w) {
         return error_of(w.delete_.execute({w.project, IssueRef(3)}));
       },
       "",
       [](World& w) {
         return std::vector<DomainEvent>{
             DomainEvent::IssueDeleted{w.project.id, IssueRef(3), std::nullopt}};
       },
       {"issues.get #3", "issues.delete #3"}},
      {"delete missing",
       {},
       [](World& w) {
         return error_of(w.delete_.execute({w.project, IssueRef(3)}));
       },
       "not found: issue",
       {},
       {"issues.get #3"}},
      {"read and list",
       [](World& w) { w.put(2); },
       [](World& w) {
         EXPECT_EQ(ReadIssue({w.store}).execute({w.project, IssueRef(2)})->number, 2u);
         EXPECT_EQ(ListIssues({w.store}).execute({w.project, {}})->size(), 1u);
         return error_of(ReadIssue({w.store}).execute({w.project, IssueRef(9)}));
       },
       "not found: issue",
       {},
       {"issues.get #2", "issues.list", "issues.get #9"}},
  });
}

TEST(IssueUseCases, LinkAndUnlink) {
  auto link = [](World& w, std::uint64_t from, std::uint64_t to, IssueLinkKind kind,
                 std::uint64_t v) {
    return error_of(w.link.execute({w.project, IssueRef(from), IssueRef(to), kind, v, kUser}));
  };
  auto unlink = [](World& w, std::optional<IssueLinkKind> kind) {
    return error_of(w.unlink.execute({w.project, IssueRef(2), IssueRef(3), kind, 1, kUser}));
  };
  auto linked = [](World& w) {
    auto i = w.put(2);
    i.links = {{IssueRef(3), IssueLinkKind::Blocks},
               {IssueRef(4), IssueLinkKind::Blocks},
               {IssueRef(3), IssueLinkKind::RelatesTo}};
    w.store->put(i);
  };
  run({
      {"link twice keeps one link and publishes twice",
       [](World& w) {
         w.put(2);
         w.put(3);
       },
       [&](World& w) {
         std::string errors = link(w, 2, 3, IssueLinkKind::Blocks, 1);
         errors += link(w, 2, 3, IssueLinkKind::Blocks, 2);
         errors += link(w, 2, 3, IssueLinkKind::RelatesTo, 3);
         return errors;
       },
       "",
       [](World&) {
         return std::vector<DomainEvent>{
             DomainEvent::IssueLinked{IssueRef(2), IssueRef(3), IssueLinkKind::Blocks, 2},
             DomainEvent::IssueLinked{IssueRef(2), IssueRef(3), IssueLinkKind::Blocks, 3},
             DomainEvent::IssueLinked{IssueRef(2), IssueRef(3), IssueLinkKind::RelatesTo, 4}};
       },
       {"issues.get #3", "issues.get #2", "issues.update #2 1", "issues.get #3", "issues.get #2",
        "issues.update #2 2", "issues.get #3", "issues.get #2", "issues.update #2 3"},
       [](World& w) {
         EXPECT_EQ(w.store->find(2)->links,
                   (std::vector<domain::IssueLink>{{IssueRef(3), IssueLinkKind::Blocks},
                                                   {IssueRef(3), IssueLinkKind::RelatesTo}}));
         EXPECT_EQ(w.store->find(3)->version, 1u);
       }},
      {"link to itself",
       [](World& w) { w.put(4); },
       [&](World& w) { return link(w, 4, 4, IssueLinkKind::Blocks, 1); },
       "invalid input: issue #4 cannot link to itself",
       {},
       {"issues.get #4", "issues.get #4"}},
      {"missing target, before the source",
       {},
       [&](World& w) { return link(w, 2, 9, IssueLinkKind::Blocks, 1); },
       "not found: issue",
       {},
       {"issues.get #9"}},
      {"unlink every kind in list order",
       linked,
       [&](World& w) { return unlink(w, std::nullopt); },
       "",
       [](World&) {
         return std::vector<DomainEvent>{
             DomainEvent::IssueUnlinked{IssueRef(2), IssueRef(3), IssueLinkKind::Blocks, 2},
             DomainEvent::IssueUnlinked{IssueRef(2), IssueRef(3), IssueLinkKind::RelatesTo, 2}};
       },
       {"issues.get #2", "issues.update #2 1"},
       [](World& w) {
         EXPECT_EQ(w.store->find(2)->links,
                   (std::vector<domain::IssueLink>{{IssueRef(4), IssueLinkKind::Blocks}}));
       }},
      {"unlink a kind no link has",
       linked,
       [&](World& w) { return unlink(w, IssueLinkKind::Duplicates); },
       "",
       {},
       {"issues.get #2", "issues.update #2 1"},
       [](World& w) { EXPECT_EQ(w.store->find(2)->version, 2u); }},
      {"unlink with a stale version",
       [](World& w) { w.put(2, 5); },
       [&](World& w) { return unlink(w, std::nullopt); },
       "invalid input: issue version conflict: expected 1, actual 5",
       {},
       {"issues.get #2", "issues.update #2 1"}},
  });
}

TEST(IssueUseCases, AssignAndNotebook) {
  auto assign = [](World& w, AgentId a, bool on) {
    return error_of(w.assign.execute({w.project, IssueRef(6), a, on, 1, kUser}));
  };
  run({
      {"assign beside a reviewer role",
       [](World& w) {
         auto i = w.put(6);
         i.agent_refs = {{agent(1), AgentIssueRole::Reviewer}};
         w.store->put(i);
       },
       [&](World& w) { return assign(w, agent(1), true); },
       "",
       [](World&) {
         return std::vector<DomainEvent>{DomainEvent::IssueAgentAssigned{IssueRef(6), agent(1), 2}};
       },
       {"issues.get #6", "issues.update #6 1"},
       [](World& w) {
         EXPECT_EQ(w.store->find(6)->agent_refs,
                   (std::vector<domain::AgentIssueRef>{{agent(1), AgentIssueRole::Reviewer},
                                                       {agent(1), AgentIssueRole::Assigned}}));
       }},
      {"assign again adds nothing but publishes",
       [](World& w) { w.put(6, 1, {agent(2)}); },
       [&](World& w) { return assign(w, agent(2), true); },
       "",
       [](World&) {
         return std::vector<DomainEvent>{DomainEvent::IssueAgentAssigned{IssueRef(6), agent(2), 2}};
       },
       {"issues.get #6", "issues.update #6 1"},
       [](World& w) { EXPECT_EQ(w.store->find(6)->agent_refs.size(), 1u); }},
      {"unassign",
       [](World& w) {
         w.put(6, 1, {agent(2), agent(3)});
       },
       [&](World& w) { return assign(w, agent(2), false); },
       "",
       [](World&) {
         return std::vector<DomainEvent>{
             DomainEvent::IssueAgentUnassigned{IssueRef(6), agent(2), 2}};
       },
       {"issues.get #6", "issues.update #6 1"}},
      {"unassign an agent the manifest no longer lists",
       [](World& w) { w.put(6, 1, {agent(8)}); },
       [&](World& w) { return assign(w, agent(8), false); },
       fmt::format("not found: agent {}", agent(8)),
       {},
       {}},
      {"notebook write raises the ticket version",
       [](World& w) { w.put(6, 4); },
       [](World& w) {
         auto carnet = w.write_carnet.execute({w.project, IssueRef(6), "  notes\n", 4, kUser});
         EXPECT_EQ(carnet->version, 5u);
         EXPECT_EQ(w.read_carnet.execute({w.project, IssueRef(6)})->text, "  notes\n");
         UpdateIssueInput in{
             .project = w.project, .issue_ref = IssueRef(6), .expected_version = 4, .actor = kUser};
         return error_of(w.update.execute(in));
       },
       "invalid input: issue version conflict: expected 4, actual 5",
       [](World&) {
         return std::vector<DomainEvent>{DomainEvent::IssueCarnetUpdated{IssueRef(6), 5}};
       },
       {"issues.write_carnet #6 4", "issues.read_carnet #6", "issues.get #6",
        "issues.update #6 4"}},
      {"notebook of a missing ticket",
       {},
       [](World& w) {
         return error_of(w.read_carnet.execute({w.project, IssueRef(6)}));
       },
       "not found: issue",
       {},
       {"issues.read_carnet #6"}},
  });
}

TEST(IssueUseCases, NowNeverGoesBelowZero) {
  domain::testing::FakeClock clock(-5);
  EXPECT_EQ(now(clock), 0u);
  clock.set(42);
  EXPECT_EQ(now(clock), 42u);
}

}  // namespace
}  // namespace kavo::application::issues
