#include "domain/work/issue.hpp"

#include <gtest/gtest.h>

#include <string>

#include "domain/work/sprint.hpp"
#include "json/json.hpp"

namespace kavo::domain {
namespace {

AgentId agent(int n) {
  Uuid::Bytes b{};
  b[15] = static_cast<std::uint8_t>(n);
  return AgentId::from_uuid(Uuid(b));
}

TEST(IssueRef, FromStr) {
  struct Case {
    std::string text;
    std::string result;  // the display form, or the refusal
  };
  const Case cases[] = {
      {"#1", "#1"},
      {"#007", "#7"},
      {"#18446744073709551615", "#18446744073709551615"},
      {"#18446744073709551616", "invalid issue reference: #18446744073709551616"},
      {"#99999999999999999999", "invalid issue reference: #99999999999999999999"},
      {"#0", "issue number must be greater than zero"},
      {"#000", "issue number must be greater than zero"},
      {"", "invalid issue reference: "},
      {"#", "invalid issue reference: #"},
      {"7", "invalid issue reference: 7"},
      {" #7", "invalid issue reference:  #7"},
      {"#7 ", "invalid issue reference: #7 "},
      {"#+7", "invalid issue reference: #+7"},
      {"#-7", "invalid issue reference: #-7"},
      {"#7a", "invalid issue reference: #7a"},
      {"#\xEF\xBC\x97", "invalid issue reference: #\xEF\xBC\x97"},
  };
  for (const Case& c : cases) {
    const auto r = IssueRef::from_str(c.text);
    EXPECT_EQ(r ? fmt::format("{}", *r) : r.error().message(), c.result) << c.text;
  }
  EXPECT_FALSE(json::read<IssueLink>(R"({"target":7,"kind":"blocks"})"));
  const auto read = json::read<IssueLink>(R"({"kind":"blocks","target":"#7","x":0})");
  ASSERT_TRUE(read);
  EXPECT_EQ(json::write_compact(*read), R"({"target":"#7","kind":"blocks"})");
  const auto bad = json::read<IssueLink>(R"({"target":"#0","kind":"blocks"})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("issue number must be greater than zero"));
}

Issue ticket(std::uint64_t number, std::string title) {
  return Issue{IssueId{},
               number,
               std::move(title),
               "",
               IssueStatus::Open,
               IssuePriority::Low,
               "",
               {},
               {},
               std::nullopt,
               IssueActorUser{},
               IssueActorUser{},
               1,
               1,
               1};
}

TEST(Issue, ValidateChecksInOrder) {
  struct Case {
    Issue issue;
    std::string refusal;
  };
  Issue zero_all = ticket(0, "");
  zero_all.version = 0;
  Issue zero_version = ticket(1, "");
  zero_version.version = 0;
  Issue self_link = ticket(4, "t");
  self_link.links = {{IssueRef(3), IssueLinkKind::Blocks}, {IssueRef(4), IssueLinkKind::RelatesTo}};
  const Case cases[] = {
      {zero_all, "issue number must be greater than zero"},
      {zero_version, "issue version must be greater than zero"},
      {ticket(1, "   "), "issue title cannot be empty"},
      {ticket(1, "\xE2\x80\xA8"), "issue title cannot be empty"},
      {self_link, "issue #4 cannot link to itself"},
      {ticket(1, " a "), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.issue.validate() ? "" : c.issue.validate().error().message(), c.refusal);
    const auto r = Issue::rehydrate(c.issue);
    EXPECT_EQ(r ? "" : r.error().message(), c.refusal);
    if (r) {
      EXPECT_EQ(*r, c.issue);
    }
  }
}

TEST(Issue, CreateAndMutateStampEveryChange) {
  const IssueActor creator = IssueActorAgent{agent(9)};
  const auto created = Issue::create(IssueId::new_random(), 3, " t ", "", IssueStatus::Qa,
                                     IssuePriority::High, "", {}, {}, creator, 10);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->version, 1u);
  EXPECT_EQ(created->title, " t ");
  EXPECT_EQ(created->updated_by, creator);
  EXPECT_FALSE(created->sprint);
  EXPECT_EQ(Issue::create(IssueId{}, 3, " ", "", IssueStatus::Open, IssuePriority::Low, "", {}, {},
                          creator, 10)
                .error()
                .message(),
            "issue title cannot be empty");

  // Assigning an agent twice changes nothing but still stamps.
  auto once =
      Issue::mutate(*created, IssueActorUser{}, 20, [](Issue& i) { i.assign_agent(agent(1)); });
  auto twice =
      Issue::mutate(*once, IssueActorSystem{}, 30, [](Issue& i) { i.assign_agent(agent(1)); });
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->agent_refs, once->agent_refs);
  EXPECT_EQ(twice->version, 3u);
  EXPECT_EQ(twice->updated_at, 30u);
  EXPECT_EQ(twice->updated_by, IssueActor{IssueActorSystem{}});
  EXPECT_EQ(twice->created_by, creator);
  EXPECT_EQ(twice->created_at, 10u);

  const auto self = Issue::mutate(*twice, IssueActorUser{}, 40, [](Issue& i) {
    i.add_link({IssueRef(3), IssueLinkKind::Blocks});
  });
  EXPECT_EQ(self.error().message(), "issue #3 cannot link to itself");
}

TEST(Issue, Edits) {
  Issue i = ticket(1, "t");
  i.agent_refs = {{agent(1), AgentIssueRole::Reviewer},
                  {agent(1), AgentIssueRole::Assigned},
                  {agent(2), AgentIssueRole::Assigned},
                  {agent(3), AgentIssueRole::Owner}};
  IssueUpdate{std::nullopt, "d", IssueStatus::Closed, std::nullopt,
              std::vector<AgentId>{agent(4), agent(4)}}(i);
  EXPECT_EQ(i.title, "t");
  EXPECT_EQ(i.description, "d");
  EXPECT_EQ(i.status, IssueStatus::Closed);
  EXPECT_EQ(i.agent_refs, (std::vector<AgentIssueRef>{{agent(1), AgentIssueRole::Reviewer},
                                                      {agent(3), AgentIssueRole::Owner},
                                                      {agent(4), AgentIssueRole::Assigned}}));
  i.unassign_agent(agent(4));
  i.unassign_agent(agent(1));
  EXPECT_EQ(i.agent_refs.size(), 2u);

  const IssueLink blocks{IssueRef(2), IssueLinkKind::Blocks};
  const IssueLink relates{IssueRef(2), IssueLinkKind::RelatesTo};
  i.add_link(blocks);
  i.add_link(relates);
  i.add_link(blocks);
  EXPECT_EQ(i.links, (std::vector<IssueLink>{blocks, relates}));
  Issue by_kind = i;
  by_kind.unlink(IssueRef(2), IssueLinkKind::Blocks);
  EXPECT_EQ(by_kind.links, (std::vector<IssueLink>{relates}));
  i.unlink(IssueRef(2), std::nullopt);
  EXPECT_TRUE(i.links.empty());
}

TEST(IssueJson, ActorsEnumsAndIndexRows) {
  const std::string id = "00000000-0000-0000-0000-000000000001";
  struct Case {
    std::string doc;
    std::string written;  // empty when refused
  };
  const Case actors[] = {
      {R"({"agent_id":")" + id + R"(","kind":"agent"})",
       R"({"kind":"agent","agent_id":")" + id + R"("})"},
      {R"({"kind":"agent"})", ""},
      {R"({"kind":"agent","agent_id":"x"})", ""},
      {R"({"kind":"user","extra":1})", R"({"kind":"user"})"},
      {R"({"kind":"robot"})", ""},
      {R"({})", ""},
  };
  for (const Case& c : actors) {
    const auto r = json::read<IssueActor>(c.doc);
    EXPECT_EQ(r ? json::write_compact(*r) : "", c.written) << c.doc;
  }
  EXPECT_FALSE(json::read<IssueStatus>(R"("QA")"));
  EXPECT_FALSE(json::read<IssueStatus>(R"("in_progress")"));
  EXPECT_EQ(json::read<IssueStatus>(R"("qa")"), IssueStatus::Qa);

  Issue i = ticket(12, "T");
  i.updated_at = 99;
  i.agent_refs = {{agent(1), AgentIssueRole::Assigned},
                  {agent(2), AgentIssueRole::Mentioned},
                  {agent(1), AgentIssueRole::Assigned}};
  const IssueIndexEntry row = IssueIndexEntry::from_issue(i);
  EXPECT_EQ(row.path, "12");
  EXPECT_EQ(row.assigned_agent_ids, (std::vector<AgentId>{agent(1), agent(1)}));
  const std::string written = json::write(row);
  EXPECT_TRUE(
      written.starts_with("{\n  \"issueRef\": \"#12\",\n  \"path\": \"12\",\n  \"title\": \"T\""));
  EXPECT_NE(written.find("\"sprint\": null"), std::string::npos);
  EXPECT_EQ(json::read<IssueIndexEntry>(written), row);

  std::string no_sprint = written;
  no_sprint.erase(no_sprint.find("  \"sprint\": null,\n"), 18);
  EXPECT_EQ(json::read<IssueIndexEntry>(no_sprint), row);
  EXPECT_FALSE(json::read<IssueIndexEntry>(
      R"({"issueRef":"#1","path":"1","title":"t","status":"open","priority":"low","assignedAgentIds":[]})"));
}

TEST(Sprint, RehydrateAndIndexRow) {
  Sprint s{SprintId::from_uuid(*Uuid::parse("ABCDEF00-0000-0000-0000-000000000001")),
           0,
           "",
           SprintStatus::Planned,
           IssueActorUser{},
           IssueActorUser{},
           1,
           2,
           0};
  EXPECT_EQ(Sprint::rehydrate(s).error().message(), "sprint order must be greater than zero");
  s.order = 1;
  EXPECT_EQ(Sprint::rehydrate(s).error().message(), "sprint version must be greater than zero");
  s.version = 4;
  EXPECT_EQ(Sprint::rehydrate(s), s);

  const SprintIndexEntry row = SprintIndexEntry::from_sprint(s);
  EXPECT_EQ(row.path, "abcdef00-0000-0000-0000-000000000001");
  EXPECT_EQ(
      json::write_compact(row),
      R"({"id":"abcdef00-0000-0000-0000-000000000001","path":"abcdef00-0000-0000-0000-000000000001",)"
      R"("order":1,"name":"","status":"planned","updatedAt":2,"version":4})");
  EXPECT_FALSE(json::read<SprintIndexEntry>(
      R"({"id":"abcdef00-0000-0000-0000-000000000001","path":"p","order":1,"name":"","status":"planned","updatedAt":2})"));
  EXPECT_TRUE(json::read<SprintIndexEntry>(
      R"({"id":"abcdef00-0000-0000-0000-000000000001","path":"p","order":1,"name":"","status":"done","updatedAt":2,"version":1,"x":null})"));
  EXPECT_FALSE(json::read<SprintStatus>(R"("Planned")"));
}

}  // namespace
}  // namespace kavo::domain
