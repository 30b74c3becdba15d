// Tickets and sprints over the real stores in a temporary project: every
// use case once, then the documents and the events compared whole.
#include <gtest/gtest.h>

#include "application/issues/usecases.hpp"
#include "application/sprints/usecases.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/testing/fake_clock.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/counter.hpp"
#include "infrastructure/issues/issue_doc.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/sprints/store.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::AgentIssueRole;
using domain::DomainEvent;
using domain::IssueLinkKind;
using domain::IssueRef;
using domain::SprintId;
using domain::testing::SequentialIdGenerator;
using infrastructure::testing::slurp;

TEST(TicketsAndSprintsOnDisk, EveryUseCaseThenTheDocumentsAndEvents) {
  infrastructure::testing::TempDir dir;
  auto fs = std::make_shared<infrastructure::LocalFileSystem>();
  auto issues = std::make_shared<infrastructure::issues::FsIssueStore>();
  auto numbers = std::make_shared<infrastructure::issues::FsIssueNumberAllocator>();
  auto sprints = std::make_shared<infrastructure::sprints::FsSprintStore>();
  auto agents = std::make_shared<infrastructure::store::context::KavoiContextStore>(fs);
  auto ids = std::make_shared<SequentialIdGenerator>();
  auto clock = std::make_shared<domain::testing::FakeClock>(9000);
  auto events = std::make_shared<testing::RecordingEventBus>();
  const domain::Project project = testing::project_at(dir.path());
  const domain::IssueActor user = domain::IssueActorUser{};
  const AgentId a1 = AgentId::from_uuid(SequentialIdGenerator::nth(101));
  const AgentId a2 = AgentId::from_uuid(SequentialIdGenerator::nth(102));
  const auto manifest = domain::AgentManifest::create(
      1, {testing::agent_entry(a1, "one"), testing::agent_entry(a2, "two")});
  ASSERT_TRUE(manifest);
  ASSERT_TRUE(agents->save_manifest(project, *manifest));

  issues::CreateIssue create{{issues, numbers, agents, ids, clock, events}};
  ASSERT_TRUE(create.execute({project, "Target", "", {}, {}, {}, {}, user}));
  auto main = create.execute({project,
                              "Main",
                              "body\n",
                              domain::IssueStatus::Open,
                              domain::IssuePriority::Medium,
                              {a1},
                              {{IssueRef(1), IssueLinkKind::Blocks}},
                              user});
  ASSERT_TRUE(main) << main.error().message();
  issues::UpdateIssue update{{issues, agents, clock, events}};
  ASSERT_TRUE(update.execute({.project = project,
                              .issue_ref = IssueRef(2),
                              .expected_version = 1,
                              .actor = user,
                              .status = domain::IssueStatus::InProgress,
                              .assigned_agent_ids = std::vector<AgentId>{a2}}));
  ASSERT_TRUE(issues::LinkIssues({issues, clock, events})
                  .execute({project, IssueRef(2), IssueRef(1), IssueLinkKind::RelatesTo, 2, user}));
  ASSERT_TRUE(issues::UnlinkIssues({issues, clock, events})
                  .execute({project, IssueRef(2), IssueRef(1), IssueLinkKind::Blocks, 3, user}));
  ASSERT_TRUE(issues::AssignIssueAgent({issues, agents, clock, events})
                  .execute({project, IssueRef(2), a1, true, 4, user}));
  auto carnet = issues::UpdateIssueCarnet({issues, clock, events})
                    .execute({project, IssueRef(2), "notes\n", 5, user});
  ASSERT_TRUE(carnet);
  EXPECT_EQ(carnet->version, 6u);

  sprints::CreateSprint create_sprint{{sprints, ids, clock, events}};
  const SprintId s1 = create_sprint.execute({project, "one", {}, user})->id;
  const SprintId s2 = create_sprint.execute({project, "two", {}, user})->id;
  sprints::AssignTicketToSprint move{{sprints, issues, clock, events}};
  ASSERT_TRUE(move.execute({project, IssueRef(2), s1, 6, user}));
  ASSERT_TRUE(move.execute({project, IssueRef(2), s2, 7, user}));
  auto reordered =
      sprints::ReorderSprints({sprints, clock, events}).execute({project, {s2, s1}, user});
  ASSERT_TRUE(reordered);
  auto listed = sprints::ListSprints({sprints, issues}).execute({project});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].sprint.id, s2);
  EXPECT_EQ((*listed)[0].ticket_count, 1u);
  EXPECT_EQ((*listed)[1].ticket_count, 0u);
  ASSERT_TRUE(sprints::DeleteSprint({sprints, issues, clock, events}).execute({project, s2, user}));
  ASSERT_TRUE(issues::DeleteIssue({issues, events}).execute({project, IssueRef(1)}));

  const auto issue_id = [](std::uint64_t n) {
    return domain::IssueId::from_uuid(SequentialIdGenerator::nth(n));
  };
  EXPECT_EQ(events->take(),
            (std::vector<DomainEvent>{
                DomainEvent::IssueCreated{issue_id(1), IssueRef(1)},
                DomainEvent::IssueCreated{issue_id(2), IssueRef(2)},
                DomainEvent::IssueUpdated{IssueRef(2), 2},
                DomainEvent::IssueStatusChanged{IssueRef(2), domain::IssueStatus::InProgress, 2},
                DomainEvent::IssueAgentAssigned{IssueRef(2), a2, 2},
                DomainEvent::IssueAgentUnassigned{IssueRef(2), a1, 2},
                DomainEvent::IssueLinked{IssueRef(2), IssueRef(1), IssueLinkKind::RelatesTo, 3},
                DomainEvent::IssueUnlinked{IssueRef(2), IssueRef(1), IssueLinkKind::Blocks, 4},
                DomainEvent::IssueAgentAssigned{IssueRef(2), a1, 5},
                DomainEvent::IssueCarnetUpdated{IssueRef(2), 6},
                DomainEvent::SprintCreated{s1, 1},
                DomainEvent::SprintCreated{s2, 2},
                DomainEvent::IssueUpdated{IssueRef(2), 7},
                DomainEvent::IssueSprintChanged{IssueRef(2), std::nullopt, s1, 7},
                DomainEvent::IssueUpdated{IssueRef(2), 8},
                DomainEvent::IssueSprintChanged{IssueRef(2), s1, s2, 8},
                DomainEvent::SprintReordered{s2, 1, 2},
                DomainEvent::SprintReordered{s1, 2, 2},
                DomainEvent::IssueUpdated{IssueRef(2), 9},
                DomainEvent::IssueSprintChanged{IssueRef(2), s2, std::nullopt, 9},
                DomainEvent::SprintDeleted{s2},
                DomainEvent::IssueDeleted{project.id, IssueRef(1), std::nullopt},
            }));

  domain::Issue expected;
  expected.id = issue_id(2);
  expected.number = 2;
  expected.title = "Main";
  expected.description = "body\n";
  expected.status = domain::IssueStatus::InProgress;
  expected.priority = domain::IssuePriority::Medium;
  expected.links = {{IssueRef(1), IssueLinkKind::RelatesTo}};
  expected.agent_refs = {{a2, AgentIssueRole::Assigned}, {a1, AgentIssueRole::Assigned}};
  expected.created_by = expected.updated_by = user;
  expected.created_at = expected.updated_at = 9000;
  expected.version = 9;
  const std::string root = dir.path();
  EXPECT_EQ(slurp(root + "/.kavoi/tickets/2/issue.md"),
            infrastructure::issues::render_issue_doc(expected));
  // Every write of the ticket restamps its notebook document too.
  expected.carnet = "notes\n";
  EXPECT_EQ(slurp(root + "/.kavoi/tickets/2/carnet.md"),
            infrastructure::issues::render_carnet_doc(expected));
  EXPECT_FALSE(*fs->exists(root + "/.kavoi/tickets/1/issue.md"));
  auto rows = issues->list(project.root, {});
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, std::vector<domain::IssueIndexEntry>{domain::IssueIndexEntry::from_issue(
                       *issues->get_by_ref(project.root, IssueRef(2)))});
  auto remaining = sprints->list(project.root);
  ASSERT_TRUE(remaining);
  ASSERT_EQ(remaining->size(), 1u);
  EXPECT_EQ((*remaining)[0].id, s1);
  EXPECT_EQ((*remaining)[0].order, 2u);
  EXPECT_EQ((*remaining)[0].version, 2u);
}

}  // namespace
}  // namespace kavo::application
