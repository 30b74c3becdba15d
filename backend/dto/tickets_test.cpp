#include "backend/dto/tickets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"

namespace kavo::backend::dto {
namespace {

template <class T>
T nth_id(unsigned n) {
  return T::from_uuid(*Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012x}", n)));
}

domain::Issue issue() {
  domain::Issue i;
  i.id = nth_id<domain::IssueId>(1);
  i.number = 12;
  i.title = "Fix \"it\"";
  i.description = "";
  i.status = domain::IssueStatus::Qa;
  i.priority = domain::IssuePriority::High;
  i.links = {{domain::IssueRef(3), domain::IssueLinkKind::BlockedBy}};
  i.agent_refs = {{nth_id<domain::AgentId>(2), domain::AgentIssueRole::Assigned},
                  {nth_id<domain::AgentId>(3), domain::AgentIssueRole::Reviewer}};
  i.created_by = domain::IssueActorAgent{nth_id<domain::AgentId>(2)};
  i.updated_by = domain::IssueActorUser{};
  i.created_at = 10;
  i.updated_at = 20;
  i.version = 4;
  return i;
}

const std::vector<SprintListEntry> kSprints = {
    {{.id = nth_id<domain::SprintId>(8),
      .path = {},
      .order = 1,
      .name = "Other",
      .status = domain::SprintStatus::Done,
      .updated_at = 0,
      .version = 1},
     0},
    {{.id = nth_id<domain::SprintId>(9),
      .path = {},
      .order = 2,
      .name = "Now",
      .status = domain::SprintStatus::Active,
      .updated_at = 0,
      .version = 2},
     5},
};

struct ResponseCase {
  std::string name;
  std::string desktop;
  std::string remote;
};

template <class T>
ResponseCase forms(std::string name, const T& v) {
  return {std::move(name), json::write_compact(v), json::write_compact(to_sorted_value(v))};
}

TEST(TicketRecords, Tickets) {
  auto in_sprint = issue();
  in_sprint.sprint = nth_id<domain::SprintId>(9);
  auto unknown_sprint = issue();
  unknown_sprint.sprint = nth_id<domain::SprintId>(7);
  auto by_system = issue();
  by_system.created_by = domain::IssueActorSystem{};
  by_system.agent_refs.clear();
  const ResponseCase cases[] = {
      forms("no sprint, no notebook", TicketDto::from_issue(issue(), std::nullopt)),
      forms("empty notebook", TicketDto::from_issue(issue(), "")),
      forms("sprint found", TicketDto::from_issue_with_sprints(in_sprint, "n", kSprints)),
      forms("sprint not in the list",
            TicketDto::from_issue_with_sprints(unknown_sprint, std::nullopt, kSprints)),
      forms("plain conversion names no sprint", TicketDto::from_issue(in_sprint, std::nullopt)),
      forms("system, nobody assigned", TicketDto::from_issue(by_system, std::nullopt)),
  };
  const std::string head =
      R"({"id":"00000000-0000-4000-8000-000000000001","ref":"#12","number":12,"title":"Fix \"it\"","description":"","status":"QA","priority":"high",)";
  const std::string tail =
      R"("links":[{"targetRef":"#3","kind":"blockedBy"}],"assignedAgentIds":["00000000-0000-4000-8000-000000000002"],"createdBy":{"kind":"agent","agent_id":"00000000-0000-4000-8000-000000000002"},"updatedBy":{"kind":"user"},"createdAt":10,"updatedAt":20,"version":4})";
  EXPECT_EQ(cases[0].desktop, head + R"("sprintId":null,)" + tail);
  EXPECT_EQ(
      cases[0].remote,
      R"({"assignedAgentIds":["00000000-0000-4000-8000-000000000002"],"createdAt":10,"createdBy":{"agent_id":"00000000-0000-4000-8000-000000000002","kind":"agent"},"description":"","id":"00000000-0000-4000-8000-000000000001","links":[{"kind":"blockedBy","targetRef":"#3"}],"number":12,"priority":"high","ref":"#12","sprintId":null,"status":"QA","title":"Fix \"it\"","updatedAt":20,"updatedBy":{"kind":"user"},"version":4})");
  EXPECT_EQ(cases[1].desktop, head + R"("sprintId":null,"carnet":"",)" + tail);
  EXPECT_EQ(
      cases[2].desktop,
      head +
          R"("sprintId":"00000000-0000-4000-8000-000000000009","sprint":{"order":2,"name":"Now"},"carnet":"n",)" +
          tail);
  EXPECT_EQ(
      cases[2].remote,
      R"({"assignedAgentIds":["00000000-0000-4000-8000-000000000002"],"carnet":"n","createdAt":10,"createdBy":{"agent_id":"00000000-0000-4000-8000-000000000002","kind":"agent"},"description":"","id":"00000000-0000-4000-8000-000000000001","links":[{"kind":"blockedBy","targetRef":"#3"}],"number":12,"priority":"high","ref":"#12","sprint":{"name":"Now","order":2},"sprintId":"00000000-0000-4000-8000-000000000009","status":"QA","title":"Fix \"it\"","updatedAt":20,"updatedBy":{"kind":"user"},"version":4})");
  EXPECT_EQ(cases[3].desktop,
            head + R"("sprintId":"00000000-0000-4000-8000-000000000007",)" + tail);
  EXPECT_EQ(cases[4].desktop,
            head + R"("sprintId":"00000000-0000-4000-8000-000000000009",)" + tail);
  EXPECT_EQ(
      cases[5].desktop,
      head +
          R"("sprintId":null,"links":[{"targetRef":"#3","kind":"blockedBy"}],"assignedAgentIds":[],"createdBy":{"kind":"system"},"updatedBy":{"kind":"user"},"createdAt":10,"updatedAt":20,"version":4})");
}

TEST(TicketRecords, SummariesNotebooksAndSprints) {
  domain::IssueIndexEntry row;
  row.issue_ref = domain::IssueRef(12);
  row.path = "12";
  row.title = "T";
  row.status = domain::IssueStatus::InProgress;
  row.priority = domain::IssuePriority::Critical;
  row.sprint = nth_id<domain::SprintId>(8);
  row.assigned_agent_ids = {nth_id<domain::AgentId>(2)};
  row.updated_at = 7;
  const auto plain = forms("summary", TicketSummaryDto::from_row(row));
  EXPECT_EQ(
      plain.desktop,
      R"({"ref":"#12","path":"12","title":"T","status":"inProgress","priority":"critical","sprintId":"00000000-0000-4000-8000-000000000008","assignedAgentIds":["00000000-0000-4000-8000-000000000002"],"updatedAt":7})");
  EXPECT_EQ(
      plain.remote,
      R"({"assignedAgentIds":["00000000-0000-4000-8000-000000000002"],"path":"12","priority":"critical","ref":"#12","sprintId":"00000000-0000-4000-8000-000000000008","status":"inProgress","title":"T","updatedAt":7})");
  EXPECT_EQ(
      json::write_compact(TicketSummaryDto::from_row_with_sprints(row, kSprints)),
      R"({"ref":"#12","path":"12","title":"T","status":"inProgress","priority":"critical","sprintId":"00000000-0000-4000-8000-000000000008","sprint":{"order":1,"name":"Other"},"assignedAgentIds":["00000000-0000-4000-8000-000000000002"],"updatedAt":7})");

  const domain::IssueCarnet carnet{"", domain::IssueRef(3), 9, domain::IssueActorUser{}, 1};
  EXPECT_EQ(json::write_compact(TicketCarnetDto::from(carnet)),
            R"({"ref":"#3","carnet":"","version":9})");

  const auto list = forms("sprints", SprintListDto::from(kSprints));
  EXPECT_EQ(
      list.desktop,
      R"({"items":[{"id":"00000000-0000-4000-8000-000000000008","order":1,"name":"Other","status":"done","ticketCount":0,"version":1},{"id":"00000000-0000-4000-8000-000000000009","order":2,"name":"Now","status":"active","ticketCount":5,"version":2}]})");
  EXPECT_EQ(
      list.remote,
      R"({"items":[{"id":"00000000-0000-4000-8000-000000000008","name":"Other","order":1,"status":"done","ticketCount":0,"version":1},{"id":"00000000-0000-4000-8000-000000000009","name":"Now","order":2,"status":"active","ticketCount":5,"version":2}]})");
  domain::Sprint renamed;
  renamed.id = nth_id<domain::SprintId>(9);
  renamed.order = 2;
  renamed.name = "Renamed";
  renamed.status = domain::SprintStatus::Planned;
  renamed.version = 3;
  EXPECT_EQ(
      json::write_compact(SprintDto::from_sprint(renamed, 0)),
      R"({"id":"00000000-0000-4000-8000-000000000009","order":2,"name":"Renamed","status":"planned","ticketCount":0,"version":3})");

  EXPECT_EQ(json::write_compact(TicketListDto{}), R"({"items":[]})");
  EXPECT_EQ(json::write_compact(to_sorted_value(TicketListDto{{}, "v1.x"})),
            R"({"items":[],"nextCursor":"v1.x"})");
}

}  // namespace
}  // namespace kavo::backend::dto
