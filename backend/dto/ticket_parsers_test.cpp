#include "backend/dto/ticket_parsers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavo::backend::dto {
namespace {

// What a parser answers: the value as text, or "INVALID: message" for a
// door's refusal and "invalid: message" for a tool's.
template <class T, class E>
std::string outcome(const Result<T, E>& r, auto show) {
  if (!r) return r.error().code + ": " + r.error().message;
  return show(*r);
}

const auto num = [](auto v) { return std::to_string(static_cast<std::uint64_t>(v)); };
const auto ref = [](domain::IssueRef r) { return r.to_string(); };
const auto id = [](const auto& i) { return i.to_string(); };

TEST(Parsers, Table) {
  const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const struct {
    std::string name;
    std::string got;
    std::string expected;
  } cases[] = {
      {"ref #1", outcome(parse_ref_dto("#1"), ref), "#1"},
      {"ref #007", outcome(parse_ref_dto("#007"), ref), "#7"},
      {"ref #0", outcome(parse_ref_dto("#0"), ref),
       "INVALID: issue number must be greater than zero"},
      {"ref #", outcome(parse_ref_dto("#"), ref), "INVALID: invalid issue reference: #"},
      {"ref 12", outcome(parse_ref_dto("12"), ref), "INVALID: invalid issue reference: 12"},
      {"ref #-1", outcome(parse_ref_dto("#-1"), ref), "INVALID: invalid issue reference: #-1"},
      {"ref #1a", outcome(parse_ref_dto("#1a"), ref), "INVALID: invalid issue reference: #1a"},
      {"ref blank", outcome(parse_ref_dto(" #1"), ref), "INVALID: invalid issue reference:  #1"},
      {"ref empty", outcome(parse_ref_dto(""), ref), "INVALID: invalid issue reference: "},
      {"ref max", outcome(parse_ref_dto("#18446744073709551615"), ref), "#18446744073709551615"},
      {"ref max+1", outcome(parse_ref_dto("#18446744073709551616"), ref),
       "INVALID: invalid issue reference: #18446744073709551616"},
      {"version 0", outcome(version_dto(0), num),
       "INVALID: issue version must be greater than zero"},
      {"version 1", outcome(version_dto(1), num), "1"},
      {"sprint version 0", outcome(sprint_version_dto(0), num),
       "INVALID: sprint version must be greater than zero"},
      {"agent empty", outcome(parse_agent_id_dto(""), id),
       "INVALID: invalid agent id: invalid length: found 0"},
      {"agent capitals", outcome(parse_agent_id_dto("67E55044-10B1-426F-9247-BB680E5FE0C8"), id),
       kId},
      {"agent simple", outcome(parse_agent_id_dto("67e5504410b1426f9247bb680e5fe0c8"), id), kId},
      {"agent braces", outcome(parse_agent_id_dto("{" + kId + "}"), id), kId},
      {"agent urn", outcome(parse_agent_id_dto("urn:uuid:" + kId), id), kId},
      {"agent too long", outcome(parse_agent_id_dto(std::string(46, 'g')), id),
       "INVALID: invalid agent id: invalid length: found 46"},
      {"agent bad character",
       outcome(parse_agent_id_dto("67e55044-10b1-426f-9247-bb680e5fe0cg"), id),
       "INVALID: invalid agent id: invalid character: found `g` at 35"},
      {"agent bad character first", outcome(parse_agent_id_dto("x"), id),
       "INVALID: invalid agent id: invalid character: found `x` at 0"},
      {"agent braced bad character",
       outcome(parse_agent_id_dto("{67e55044-10b1-426f-9247-bb680e5fe0cz}"), id),
       "INVALID: invalid agent id: invalid character: found `z` at 36"},
      {"agent no hyphen", outcome(parse_agent_id_dto("abc"), id),
       "INVALID: invalid agent id: invalid length: found 3"},
      {"agent braced no hyphen", outcome(parse_agent_id_dto("{abc}"), id),
       "INVALID: invalid agent id: invalid group count: expected 5, found 1"},
      {"agent group count", outcome(parse_agent_id_dto("67e55044-10b1-426f-92470bb680e5fe0c8"), id),
       "INVALID: invalid agent id: invalid group count: expected 5, found 4"},
      {"agent group length",
       outcome(parse_agent_id_dto("67e5504-410b1-426f-9247-bb680e5fe0c8"), id),
       "INVALID: invalid agent id: invalid group length in group 0: expected 8, found 7"},
      {"profile", outcome(parse_profile_id_dto("p"), id),
       "INVALID: invalid profile id: invalid character: found `p` at 0"},
      {"sprint", outcome(parse_sprint_id_dto("1-2"), id),
       "INVALID: invalid sprint id: invalid group count: expected 5, found 2"},
      {"status QA", outcome(parse_status("QA"), num), "2"},
      {"status qa", outcome(parse_status("qa"), num), "invalid: invalid ticket status: qa"},
      {"status Open", outcome(parse_status("Open"), num), "invalid: invalid ticket status: Open"},
      {"status in progress", outcome(parse_status("in progress"), num),
       "invalid: invalid ticket status: in progress"},
      {"status closed blank", outcome(parse_status("closed "), num),
       "invalid: invalid ticket status: closed "},
      {"priority critical", outcome(parse_priority("critical"), num), "3"},
      {"priority Critical", outcome(parse_priority("Critical"), num),
       "invalid: invalid ticket priority: Critical"},
      {"kind dependsOn", outcome(parse_link_kind("dependsOn"), num), "4"},
      {"kind relatesTo", outcome(parse_link_kind("relatesTo"), num), "0"},
      {"kind depends_on", outcome(parse_link_kind("depends_on"), num),
       "invalid: invalid ticket link kind: depends_on"},
      {"kind Blocks", outcome(parse_link_kind("Blocks"), num),
       "invalid: invalid ticket link kind: Blocks"},
      {"kind blank", outcome(parse_link_kind(" blocks"), num),
       "invalid: invalid ticket link kind:  blocks"},
      {"kind empty dto", outcome(parse_link_kind_dto(""), num),
       "INVALID: invalid ticket link kind: "},
      {"sprint status done", outcome(parse_sprint_status_dto("done"), num), "2"},
      {"sprint status Active", outcome(parse_sprint_status_dto("Active"), num),
       "INVALID: invalid sprint status: Active"},
      {"sprint status done blank", outcome(parse_sprint_status_dto("done "), num),
       "INVALID: invalid sprint status: done "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(Parsers, OrderedSprintIds) {
  const std::string a = "00000000-0000-4000-8000-000000000001";
  EXPECT_EQ(ordered_sprint_ids({})->size(), 0u);
  EXPECT_EQ(ordered_sprint_ids({a, a})->size(), 2u);
  EXPECT_EQ(ordered_sprint_ids({a, "x", "yy-"}).error(),
            ErrorDto::invalid("invalid sprint id: invalid character: found `x` at 0"));
}

TEST(Parsers, ActorFromRequester) {
  EXPECT_EQ(actor_from_requester(""), domain::IssueActor(domain::IssueActorSystem{}));
  EXPECT_EQ(actor_from_requester("agent-7"), domain::IssueActor(domain::IssueActorSystem{}));
  const auto a = domain::AgentId::new_random();
  EXPECT_EQ(actor_from_requester(a.to_string()), domain::IssueActor(domain::IssueActorAgent{a}));
}

}  // namespace
}  // namespace kavo::backend::dto
