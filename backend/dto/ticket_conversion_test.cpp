#include "backend/dto/ticket_conversion.hpp"

#include <gtest/gtest.h>

#include <string>

#include "backend/dto/ticket_parsers.hpp"
#include "json/json.hpp"

namespace kavo::backend::dto {
namespace {

template <class T>
T read(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  v->sort_keys();
  auto r = read_request<T>(*v);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r ? *r : T{};
}

std::string agent_ids_text(const std::vector<domain::AgentId>& v) {
  std::string out = "[";
  for (const auto& a : v) out += a.to_string().substr(34) + ",";
  return out + "]";
}

std::string show(const Result<CreateIssueInput, ErrorDto>& r) {
  if (!r) return r.error().code + ": " + r.error().message;
  std::string links;
  for (const auto& l : r->links)
    links += l.target.to_string() + " " + std::string(link_kind_word(l.kind)) + ",";
  return fmt::format("{}|{}|{}|{}|{}|{}|{}", r->title, r->description, status_word(r->status),
                     priority_word(r->priority), agent_ids_text(r->assigned_agent_ids), links,
                     r->actor.index());
}

std::string show(const Result<UpdateIssueInput, ErrorDto>& r) {
  if (!r) return r.error().code + ": " + r.error().message;
  auto opt = [](const auto& o, auto f) { return o ? std::string(f(*o)) : std::string("-"); };
  return fmt::format("{} v{}|{}|{}|{}|{}|{}", r->issue_ref.to_string(), r->expected_version,
                     opt(r->title, [](const std::string& s) { return s; }),
                     opt(r->description, [](const std::string& s) { return s; }),
                     opt(r->status, status_word), opt(r->priority, priority_word),
                     opt(r->assigned_agent_ids, agent_ids_text));
}

const std::string A1 = "00000000-0000-4000-8000-0000000000a1";
const std::string A2 = "00000000-0000-4000-8000-0000000000a2";

TEST(Conversions, CreateInOrder) {
  const struct {
    std::string request;
    std::string expected;
  } cases[] = {
      {R"({"title":"T"})", "T||open|medium|[]||0"},
      {R"({"title":"","description":null})", "||open|medium|[]||0"},
      {R"({"title":" t ","description":" d ","status":"QA","priority":"low","assignedAgentIds":[")" +
           A1 + R"(",")" + A1 +
           R"("],"links":[{"targetRef":"#007","kind":"blocks"},["#2","dependsOn"]]})",
       " t | d |QA|low|[a1,a1,]|#7 blocks,#2 dependsOn,|0"},
      {R"({"title":"T","status":"Open","priority":"urgent"})",
       "INVALID: invalid ticket priority: urgent"},
      {R"({"title":"T","status":" open"})", "INVALID: invalid ticket status:  open"},
      {R"({"title":"T","links":[{"targetRef":"#2","kind":"blocks"},{"targetRef":"#3","kind":"blocks_"},{"targetRef":"x","kind":"x"}],"assignedAgentIds":["x"]})",
       "INVALID: invalid ticket link kind: blocks_"},
      {R"({"title":"T","links":[{"targetRef":"x","kind":"y"}]})",
       "INVALID: invalid issue reference: x"},
      {R"({"title":"T","links":[{"targetRef":"#0","kind":"blocks"}]})",
       "INVALID: issue number must be greater than zero"},
      {R"({"title":"T","assignedAgentIds":[")" + A1 + R"(","zz"]})",
       "INVALID: invalid agent id: invalid character: found `z` at 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(show(create_input(domain::Project{}, read<TicketCreateRequestDto>(c.request),
                                domain::IssueActorUser{})),
              c.expected);
  }
  auto by_agent = create_input(domain::Project{}, read<TicketCreateRequestDto>(R"({"title":"T"})"),
                               actor_from_requester(A2));
  EXPECT_EQ(by_agent->actor, actor_from_requester(A2));
}

TEST(Conversions, UpdateInOrder) {
  const struct {
    std::string request;
    std::string expected;
  } cases[] = {
      {R"({"ref":"#1","expectedVersion":2})", "#1 v2|-|-|-|-|-"},
      {R"({"ref":"#1","expectedVersion":2,"title":"","description":"","assignedAgentIds":[]})",
       "#1 v2|||-|-|[]"},
      {R"({"ref":"#1","expectedVersion":2,"status":"closed","priority":"critical","assignedAgentIds":[")" +
           A2 + R"("]})",
       "#1 v2|-|-|closed|critical|[a2,]"},
      {R"({"ref":"1","expectedVersion":0,"status":"x"})", "INVALID: invalid issue reference: 1"},
      {R"({"ref":"#1","expectedVersion":0,"status":"x"})",
       "INVALID: issue version must be greater than zero"},
      {R"({"ref":"#1","expectedVersion":1,"status":"x","priority":"y"})",
       "INVALID: invalid ticket status: x"},
      {R"({"ref":"#1","expectedVersion":1,"priority":"y","assignedAgentIds":["q"]})",
       "INVALID: invalid ticket priority: y"},
      {R"({"ref":"#1","expectedVersion":1,"assignedAgentIds":[""]})",
       "INVALID: invalid agent id: invalid length: found 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(show(update_input(domain::Project{}, read<TicketUpdateRequestDto>(c.request),
                                domain::IssueActorUser{})),
              c.expected);
  }
}

TEST(Conversions, LinkRequestReportsTheTargetFirst) {
  EXPECT_EQ(parse_link_request({"#x", "bad"}).error().message, "invalid issue reference: #x");
  EXPECT_EQ(parse_link_request({"#4", "bad"}).error(),
            ErrorDto::invalid("invalid ticket link kind: bad"));
  EXPECT_EQ(parse_link_request({"#4", "duplicates"})->kind, domain::IssueLinkKind::Duplicates);
}

}  // namespace
}  // namespace kavo::backend::dto
