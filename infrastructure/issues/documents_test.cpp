#include "infrastructure/issues/documents.hpp"

#include <gtest/gtest.h>

#include <string>

#include "infrastructure/background_task/document.hpp"

namespace {

using kavo::Uuid;
using kavo::domain::AgentId;
using kavo::domain::BackgroundTask;
using kavo::domain::BackgroundTaskState;
using kavo::domain::ProjectId;
using kavo::domain::TaskId;
using kavo::infrastructure::read_task_doc;
using kavo::infrastructure::TaskDoc;
using kavo::infrastructure::write_task_doc;
using namespace kavo::infrastructure::issues;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kT = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kA = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kS = "44444444-4444-4444-8444-444444444444";

template <class Id>
Id id(std::string_view text) {
  return Id::from_uuid(*Uuid::parse(text));
}

std::string with(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// A minimal task as another writer might store it: keys out of order,
// optional keys left out.
const std::string kTask = R"({"state":"running","id":"22222222-2222-4222-8222-222222222222",)"
                          R"("projectId":"11111111-1111-4111-8111-111111111111",)"
                          R"("ownerAgentId":"33333333-3333-4333-8333-333333333333",)"
                          R"("kind":{"label":"build","kind":"command"},"wakePolicy":"wakeOwner",)"
                          R"("createdAtMs":1,"updatedAtMs":2,"completionDelivered":false})";

std::string task_doc(const std::string& task) {
  return R"({"version":3,"projectId":"11111111-1111-4111-8111-111111111111","tasks":[)" + task +
         "]}";
}

TEST(TaskDocument, WritesEveryKeyInOrder) {
  auto doc = read_task_doc(
      task_doc(with(kTask, R"("state":"running",)", R"("state":"running","newer":{"x":1},)")));
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->tasks.at(0).deadline_ms, std::nullopt);
  EXPECT_EQ(doc->tasks.at(0).result, std::nullopt);
  EXPECT_EQ(write_task_doc(*doc),
            "{\n"
            "  \"version\": 3,\n"
            "  \"projectId\": \"11111111-1111-4111-8111-111111111111\",\n"
            "  \"tasks\": [\n"
            "    {\n"
            "      \"id\": \"22222222-2222-4222-8222-222222222222\",\n"
            "      \"projectId\": \"11111111-1111-4111-8111-111111111111\",\n"
            "      \"ownerAgentId\": \"33333333-3333-4333-8333-333333333333\",\n"
            "      \"kind\": {\n"
            "        \"kind\": \"command\",\n"
            "        \"label\": \"build\"\n"
            "      },\n"
            "      \"state\": \"running\",\n"
            "      \"wakePolicy\": \"wakeOwner\",\n"
            "      \"createdAtMs\": 1,\n"
            "      \"updatedAtMs\": 2,\n"
            "      \"deadlineMs\": null,\n"
            "      \"result\": null,\n"
            "      \"completionDelivered\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(read_task_doc(write_task_doc(*doc)).value(), *doc);
}

TEST(TaskDocument, KindsAndResultsRoundTrip) {
  TaskDoc doc{7, id<ProjectId>(kP), {}};
  BackgroundTask t;
  t.id = id<TaskId>(kT);
  t.project_id = id<ProjectId>(kP);
  t.owner_agent_id = id<AgentId>(kA);
  t.state = BackgroundTaskState::Failed;
  t.deadline_ms = 99;
  t.kind = kavo::domain::HeadlessRendezvousTask{std::nullopt, id<AgentId>(kA),
                                                kavo::domain::TicketId::new_random(),
                                                kavo::domain::ConversationId::new_random()};
  t.result = kavo::domain::TaskFailure{5, -1, "command exited with code -1", "tail", std::nullopt};
  doc.tasks.push_back(t);
  t.kind = kavo::domain::SessionResumeTask{id<AgentId>(kA), std::nullopt, "c-1"};
  t.result = kavo::domain::TaskExpired{6, "deadline elapsed before completion"};
  doc.tasks.push_back(t);
  t.kind = kavo::domain::MaintenanceTask{"gc"};
  t.result = kavo::domain::TaskSuccess{7, std::nullopt, "done", std::nullopt, std::nullopt};
  doc.tasks.push_back(t);
  const std::string text = write_task_doc(doc);
  EXPECT_NE(text.find("\"requester_agent_id\": null"), std::string::npos);
  EXPECT_NE(text.find(R"("outcome": "failure",)"), std::string::npos);
  EXPECT_EQ(read_task_doc(text).value(), doc);
}

TEST(TaskDocument, ReadingErrors) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {task_doc(with(kTask, R"(,"completionDelivered":false)", "")),
       "missing field `completionDelivered` at line 1 column 340"},
      {task_doc(with(kTask, R"("state":"running")", R"("state":"Running")")),
       "unknown variant `Running`, expected one of `queued`, `running`, `waiting`, `completed`, "
       "`failed`, `cancelled`, `expired` at line 1 column 91"},
      {task_doc(with(
           kTask, R"("createdAtMs":1,)",
           R"("createdAtMs":1,"result":{"outcome":"failure","finished_at_ms":3,"summary":"x"},)")),
       "missing field `error` at line 1 column 387"},
      {task_doc(with(kTask, R"("id":)", R"("id":"22222222-2222-4222-8222-222222222222","id":)")),
       "duplicate field `id` at line 1 column 140"},
      {task_doc(kTask) + " {}", "trailing characters at line 1 column 372"},
      {task_doc(with(kTask, R"("createdAtMs":1)", R"("createdAtMs":"1")")),
       "invalid type: string \"1\", expected u64 at line 1 column 325"},
  };
  for (const auto& c : cases) {
    auto doc = read_task_doc(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().text(), c.message) << c.text;
  }
  EXPECT_TRUE(
      read_task_doc(R"({"version":1,"projectId":"11111111111141118111111111111111","tasks":[]})"));
}

TEST(IndexDocuments, TicketAndSprintIndexes) {
  auto issues = read_issue_index(
      R"({"version":1,"issues":[{"issueRef":"#7","path":"7","title":"T","status":"qa",)"
      R"("priority":"high","assignedAgentIds":[],"updatedAt":5}]})");
  ASSERT_TRUE(issues) << issues.error().text();
  EXPECT_EQ(issues->issues.at(0).sprint, std::nullopt);
  EXPECT_EQ(issues->issues.at(0).issue_ref.number(), 7u);
  EXPECT_EQ(read_issue_index(write_issue_index(*issues)).value(), *issues);

  SprintIndexDoc sprints{2,
                         {{id<kavo::domain::SprintId>(kS), std::string(kS), 3, "S1",
                           kavo::domain::SprintStatus::Active, 9, 4}}};
  EXPECT_EQ(write_sprint_index(sprints),
            "{\n"
            "  \"version\": 2,\n"
            "  \"sprints\": [\n"
            "    {\n"
            "      \"id\": \"44444444-4444-4444-8444-444444444444\",\n"
            "      \"path\": \"44444444-4444-4444-8444-444444444444\",\n"
            "      \"order\": 3,\n"
            "      \"name\": \"S1\",\n"
            "      \"status\": \"active\",\n"
            "      \"updatedAt\": 9,\n"
            "      \"version\": 4\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(read_sprint_index(write_sprint_index(sprints)).value(), sprints);
  EXPECT_EQ(read_sprint_index(R"({"version":1,"sprints":[]})").value().sprints.size(), 0u);
  EXPECT_EQ(read_issue_index(R"({"version":1,"issues":[]})").value().issues.size(), 0u);
}

TEST(IndexDocuments, ReadingErrors) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"version":1,"issues":[{"issueRef":"7","path":"7","title":"T","status":"qa",)"
       R"("priority":"high","assignedAgentIds":[],"updatedAt":5}]})",
       "invalid issue reference: 7 at line 1 column 38"},
      {R"({"version":1,"issues":[{"issueRef":"#7","path":"7","title":"T","status":"QA",)"
       R"("priority":"high","assignedAgentIds":[],"updatedAt":5}]})",
       "unknown variant `QA`, expected one of `open`, `inProgress`, `qa`, `closed` at line 1 "
       "column 76"},
      {R"({"version":1})", "missing field `issues` at line 1 column 13"},
      {R"({"version":1,"issues":[]} [])", "trailing characters at line 1 column 27"},
  };
  for (const auto& c : cases) {
    auto doc = read_issue_index(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().text(), c.message) << c.text;
  }
  auto sprints = read_sprint_index(R"({"version":1,"sprints":[{"id":"x"}]})");
  ASSERT_FALSE(sprints);
  EXPECT_EQ(sprints.error().text(),
            "UUID parsing failed: invalid character: found `x` at 0 at line 1 column 33");
}

TEST(FrontMatterLists, LinksAndAgentRefs) {
  auto links = read_links(R"([{"target":"#3","kind":"blocks"},["#4","dependsOn"]])");
  ASSERT_TRUE(links) << links.error().text();
  EXPECT_EQ(write_links(*links),
            R"([{"target":"#3","kind":"blocks"},{"target":"#4","kind":"dependsOn"}])");
  auto refs =
      read_agent_refs(R"([{"role":"reviewer","agentId":"33333333-3333-4333-8333-333333333333"}])");
  ASSERT_TRUE(refs) << refs.error().text();
  EXPECT_EQ(write_agent_refs(*refs),
            R"([{"agentId":"33333333-3333-4333-8333-333333333333","role":"reviewer"}])");

  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"([{"target":"#3","kind":"blocks"},{"target":"#4"}])",
       "missing field `kind` at line 1 column 48"},
      {R"([{"target":"#3","kind":"Blocks"}])",
       "unknown variant `Blocks`, expected one of `relatesTo`, `blocks`, `blockedBy`, "
       "`duplicates`, `dependsOn` at line 1 column 31"},
      {R"({"target":"#3","kind":"blocks"})",
       "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto got = read_links(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().text(), c.message) << c.text;
  }
  auto bad_role =
      read_agent_refs(R"([{"agentId":"33333333-3333-4333-8333-333333333333","role":"boss"}])");
  ASSERT_FALSE(bad_role);
  EXPECT_EQ(bad_role.error().text(),
            "unknown variant `boss`, expected one of `assigned`, `mentioned`, `reviewer`, "
            "`owner` at line 1 column 64");
}

}  // namespace
