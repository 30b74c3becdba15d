#include "backend/dto/ticket_requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"

namespace kavo::backend::dto {
namespace {

// The tree a door hands over: parsed, keys sorted, one value per key.
json::Value tree(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  if (!v) return {};
  v->sort_keys();
  return *v;
}

// A document and what reading it gives: the record as written back in
// field order (absent optionals as null), or the reader's exact message.
struct Case {
  std::string text;
  std::string expected;
};

template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_request<T>(tree(c.text));
    if (r)
      EXPECT_EQ(json::write_compact(*r), c.expected);
    else
      EXPECT_EQ(r.error().message, c.expected);
    EXPECT_FALSE(!r && r.error().has_position());
  }
}

const std::string P = "00000000-0000-4000-8000-000000000001";

TEST(ReadRequest, SharedRules) {
  check<TicketReadRequestDto>({
      {R"({"ref":"#4"})", R"({"projectId":"","ref":"#4","includeCarnet":null})"},
      {R"({"projectId":"p","ref":"#4","includeCarnet":null})",
       R"({"projectId":"p","ref":"#4","includeCarnet":null})"},
      {R"({"ref":"#4","includeCarnet":true,"extra":[1,{"a":2}]})",
       R"({"projectId":"","ref":"#4","includeCarnet":true})"},
      {R"({"Ref":"#4"})", "missing field `ref`"},
      {R"({"ref":"#4","includeCarnet":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"projectId":null,"ref":"#4"})", "invalid type: null, expected a string"},
      {R"({"projectId":5,"ref":true})", "invalid type: integer `5`, expected a string"},
      {R"({"ref":"a\"b","projectId":[]})", "invalid type: sequence, expected a string"},
      {R"(["p","#4"])", "invalid length 2, expected struct TicketReadRequestDto with 3 elements"},
      {R"(["p","#4",null])", R"({"projectId":"p","ref":"#4","includeCarnet":null})"},
      {R"([])", "invalid length 1, expected struct TicketReadRequestDto with 3 elements"},
      {R"(["p","#4",null,1])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", R"(invalid type: string "x", expected struct TicketReadRequestDto)"},
      {"null", "invalid type: null, expected struct TicketReadRequestDto"},
      {"1.5", "invalid type: floating point `1.5`, expected struct TicketReadRequestDto"},
  });
  check<TicketDeleteRequestDto>({
      {R"({"ref":"#1"})", R"({"projectId":"","ref":"#1"})"},
      {R"(["p","#4","x"])", "invalid length 3, expected fewer elements in array"},
      {R"([])", "invalid length 1, expected struct TicketDeleteRequestDto with 2 elements"},
      {"{}", "missing field `ref`"},
  });
  check<TicketAssignRequestDto>({
      {R"({"ref":"#1","agentId":"a","assigned":true,"expectedVersion":0})",
       R"({"projectId":"","ref":"#1","agentId":"a","assigned":true,"expectedVersion":0})"},
      {R"({"assigned":true,"expectedVersion":1})", "missing field `ref`"},
      {R"({"ref":"#1","assigned":true,"expectedVersion":1})", "missing field `agentId`"},
      {R"({"ref":"#1","agentId":"a","expectedVersion":1})", "missing field `assigned`"},
      {R"({"ref":"#1","agentId":"a","assigned":false})", "missing field `expectedVersion`"},
      {R"({"ref":"#1","agentId":"a","assigned":1,"expectedVersion":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"ref":5})", "invalid type: integer `5`, expected a string"},
      {R"({"ref":"#1","agentId":"a","assigned":true,"expectedVersion":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"ref":"#1","agentId":"a","assigned":true,"expectedVersion":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"ref":"#1","agentId":"a","assigned":true,"expectedVersion":3.0})",
       "invalid type: floating point `3.0`, expected u64"},
      {R"({"ref":"#1","agentId":"a","assigned":true,"expectedVersion":"3"})",
       R"(invalid type: string "3", expected u64)"},
      {R"({"ref":"#1","agentId":"a","assigned":true,"expectedVersion":18446744073709551615})",
       R"({"projectId":"","ref":"#1","agentId":"a","assigned":true,"expectedVersion":18446744073709551615})"},
      {R"({"ref":"#1","agentId":"a","assigned":true,"expectedVersion":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"([])", "invalid length 1, expected struct TicketAssignRequestDto with 5 elements"},
  });
  check<OpenTicketChatRequestDto>({
      {R"({"projectId":"p","ref":"#1","profileId":"x"})", "missing field `issueRef`"},
      {R"({"issueRef":"#1","profileId":"x"})", "missing field `projectId`"},
      {R"({"projectId":"p","issueRef":"#1"})", "missing field `profileId`"},
      {R"(["p","#1","x"])", R"({"projectId":"p","issueRef":"#1","profileId":"x"})"},
      {R"([])", "invalid length 0, expected struct OpenTicketChatRequestDto with 3 elements"},
  });
  check<CloseTicketChatRequestDto>({
      {R"({"issueRef":"#1"})", "missing field `projectId`"},
      {R"({"projectId":"p"})", "missing field `issueRef`"},
      {R"([])", "invalid length 0, expected struct CloseTicketChatRequestDto with 3 elements"},
      {"true", "invalid type: boolean `true`, expected struct CloseTicketChatRequestDto"},
  });
}

TEST(ReadRequest, CreateAndUpdate) {
  check<TicketCreateRequestDto>({
      {R"({"title":"T"})",
       R"({"projectId":"","title":"T","description":null,"priority":null,"status":null,"assignedAgentIds":null,"links":null})"},
      {R"({"title":"","description":null,"links":[{"targetRef":"#2","kind":"blocks"},["#3","x"]],"assignedAgentIds":["a","a"]})",
       R"({"projectId":"","title":"","description":null,"priority":null,"status":null,"assignedAgentIds":["a","a"],"links":[{"targetRef":"#2","kind":"blocks"},{"targetRef":"#3","kind":"x"}]})"},
      {"{}", "missing field `title`"},
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"({"title":"T","assignedAgentIds":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"title":"T","assignedAgentIds":"a"})",
       R"(invalid type: string "a", expected a sequence)"},
      {R"({"title":"T","links":[{"kind":"blocks"}]})", "missing field `targetRef`"},
      {R"({"title":"T","links":[5]})",
       "invalid type: integer `5`, expected struct TicketLinkRequestDto"},
      {R"({"title":"T","links":[["#2"]]})",
       "invalid length 1, expected struct TicketLinkRequestDto with 2 elements"},
      {R"(["","T",null,null,null,null,null])",
       R"({"projectId":"","title":"T","description":null,"priority":null,"status":null,"assignedAgentIds":null,"links":null})"},
      {R"(["","T",null,null,null,null])",
       "invalid length 6, expected struct TicketCreateRequestDto with 7 elements"},
  });
  check<TicketUpdateRequestDto>({
      {R"({"ref":"#1","expectedVersion":2})",
       R"({"projectId":"","ref":"#1","title":null,"description":null,"status":null,"priority":null,"assignedAgentIds":null,"expectedVersion":2})"},
      {R"({"ref":"#1","expectedVersion":2,"description":"","assignedAgentIds":[],"links":5})",
       R"({"projectId":"","ref":"#1","title":null,"description":"","status":null,"priority":null,"assignedAgentIds":[],"expectedVersion":2})"},
      {"{}", "missing field `ref`"},
      {R"({"ref":"#1"})", "missing field `expectedVersion`"},
      {R"({"ref":"#1","expectedVersion":null})", "invalid type: null, expected u64"},
      {R"(["","#1",null,null,"closed",null,null,7])",
       R"({"projectId":"","ref":"#1","title":null,"description":null,"status":"closed","priority":null,"assignedAgentIds":null,"expectedVersion":7})"},
      {R"(["","#1"])", "invalid length 2, expected struct TicketUpdateRequestDto with 8 elements"},
  });
}

TEST(ReadRequest, LinksNotebookAndSprints) {
  check<TicketLinkCommandRequestDto>({
      {R"(["p","#1","#2","blocks",3])",
       R"({"projectId":"p","ref":"#1","targetRef":"#2","kind":"blocks","expectedVersion":3})"},
      {R"(["p","#1","#2","blocks"])",
       "invalid length 4, expected struct TicketLinkCommandRequestDto with 5 elements"},
      {R"(["p"])", "invalid length 1, expected struct TicketLinkCommandRequestDto with 5 elements"},
      {R"({"ref":"#1","targetRef":"#2","expectedVersion":3})", "missing field `kind`"},
  });
  check<TicketUnlinkCommandRequestDto>({
      {R"({"ref":"#1","targetRef":"#2","expectedVersion":3})",
       R"({"projectId":"","ref":"#1","targetRef":"#2","kind":null,"expectedVersion":3})"},
      {R"({"ref":"#1","targetRef":"#2","kind":"","expectedVersion":3})",
       R"({"projectId":"","ref":"#1","targetRef":"#2","kind":"","expectedVersion":3})"},
      {R"(["p","#1","#2",null,3])",
       R"({"projectId":"p","ref":"#1","targetRef":"#2","kind":null,"expectedVersion":3})"},
      {R"(["p","#1","#2",null])",
       "invalid length 4, expected struct TicketUnlinkCommandRequestDto with 5 elements"},
  });
  check<TicketUpdateCarnetRequestDto>({
      {R"({"ref":"#1","carnet":" \n x \n","expectedVersion":1})",
       R"({"projectId":"","ref":"#1","carnet":" \n x \n","expectedVersion":1})"},
      {R"({"ref":"#1","carnet":null,"expectedVersion":1})",
       "invalid type: null, expected a string"},
      {R"({"ref":"#1","expectedVersion":1})", "missing field `carnet`"},
      {"[]", "invalid length 1, expected struct TicketUpdateCarnetRequestDto with 4 elements"},
      {R"(["","#1"])",
       "invalid length 2, expected struct TicketUpdateCarnetRequestDto with 4 elements"},
      {R"(["","#1",""])",
       "invalid length 3, expected struct TicketUpdateCarnetRequestDto with 4 elements"},
      {R"(["","#1","",1,2])", "invalid length 5, expected fewer elements in array"},
  });
  check<SprintListRequestDto>({
      {"{}", R"({"projectId":""})"},
      {"[]", R"({"projectId":""})"},
      {R"({"projectId":null})", "invalid type: null, expected a string"},
  });
  check<SprintCreateRequestDto>({
      {R"({"name":"S","status":null})", R"({"projectId":"","name":"S","status":null})"},
      {R"(["p","S"])", "invalid length 2, expected struct SprintCreateRequestDto with 3 elements"},
      {R"(["p","S",null])", R"({"projectId":"p","name":"S","status":null})"},
  });
  check<SprintRenameRequestDto>({
      {R"({"sprintId":"s","name":"n","expectedVersion":0,"order":3})",
       R"({"projectId":"","sprintId":"s","name":"n","expectedVersion":0})"},
      {R"({"sprintId":"s","name":"n","expectedVersion":-3})",
       "invalid value: integer `-3`, expected u64"},
  });
  check<SprintDeleteRequestDto>({{R"({})", "missing field `sprintId`"}});
  check<SprintReorderRequestDto>({
      {R"({"orderedIds":[]})", R"({"projectId":"","orderedIds":[]})"},
      {R"({"orderedIds":["a",5,"b"]})", "invalid type: integer `5`, expected a string"},
  });
  check<TicketSprintAssignRequestDto>({
      {R"({"expectedVersion":"x"})", R"(invalid type: string "x", expected u64)"},
      {R"({"ref":"#3","sprintId":null,"expectedVersion":1})",
       "invalid type: null, expected a string"},
      {R"({"ref":"#3","expectedVersion":1})", "missing field `sprintId`"},
      {R"(["p","#3","s",4])", R"({"projectId":"p","ref":"#3","sprintId":"s","expectedVersion":4})"},
      {R"(["p"])",
       "invalid length 1, expected struct TicketSprintAssignRequestDto with 4 elements"},
      {R"(["p","#3","s"])",
       "invalid length 3, expected struct TicketSprintAssignRequestDto with 4 elements"},
      {R"(["p","#3","s",4,5])", "invalid length 5, expected fewer elements in array"},
      {R"({"ref":"#3","sprintId":"s","expectedVersion":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
  });
  check<TicketSprintUnassignRequestDto>({
      {R"({"ref":"#3","sprintId":5,"expectedVersion":1})",
       R"({"projectId":"","ref":"#3","expectedVersion":1})"},
      {R"(["p","#3"])",
       "invalid length 2, expected struct TicketSprintUnassignRequestDto with 3 elements"},
  });
}

TEST(ReadRequest, TicketList) {
  const std::string none =
      R"("assignedAgentId":null,"sprintId":null,"text":null,"sort":null,"limit":null,"cursor":null})";
  check<TicketListRequestDto>({
      {"{}", R"({"projectId":"","statuses":[],"priorities":[],)" + none},
      {R"({"statuses":null})", "invalid type: null, expected a sequence"},
      {R"({"statuses":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"limit":0})",
       R"({"projectId":"","statuses":[],"priorities":[],"assignedAgentId":null,"sprintId":null,"text":null,"sort":null,"limit":0,"cursor":null})"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"limit":2.0})", "invalid type: floating point `2.0`, expected usize"},
      {R"({"limit":"10"})", R"(invalid type: string "10", expected usize)"},
      {R"({"limit":-1,"statuses":5})", "invalid value: integer `-1`, expected usize"},
      {R"({"sort":"number"})",
       R"(invalid type: string "number", expected struct TicketListSortDto)"},
      {R"({"sort":{"field":"title"}})", "missing field `direction`"},
      {R"({"sort":{}})", "missing field `field`"},
      {R"({"sort":["status","desc"]})",
       R"({"projectId":"","statuses":[],"priorities":[],"assignedAgentId":null,"sprintId":null,"text":null,"sort":{"field":"status","direction":"desc"},"limit":null,"cursor":null})"},
      {R"({"sort":{"field":"number","direction":"asc","extra":1}})",
       R"({"projectId":"","statuses":[],"priorities":[],"assignedAgentId":null,"sprintId":null,"text":null,"sort":{"field":"number","direction":"asc"},"limit":null,"cursor":null})"},
      {R"({"sort":{"field":{"title":null},"direction":"asc"}})",
       R"({"projectId":"","statuses":[],"priorities":[],"assignedAgentId":null,"sprintId":null,"text":null,"sort":{"field":"title","direction":"asc"},"limit":null,"cursor":null})"},
      {R"({"sort":{"field":"Title","direction":"asc"}})",
       "unknown variant `Title`, expected one of `number`, `priority`, `status`, `title`"},
      {R"({"sort":{"field":"title","direction":" asc"}})",
       "unknown variant ` asc`, expected `asc` or `desc`"},
      {R"({"sort":{"field":{"title":1},"direction":"asc"}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"sort":{"field":{"title":{}},"direction":"asc"}})", "invalid type: map, expected unit"},
      {R"({"sort":{"field":{"title":null,"number":null},"direction":"asc"}})",
       "invalid value: map, expected map with a single key"},
      {R"({"sort":{"field":{},"direction":"asc"}})",
       "invalid value: map, expected map with a single key"},
      {R"({"sort":{"field":{"x":null},"direction":"asc"}})",
       "unknown variant `x`, expected one of `number`, `priority`, `status`, `title`"},
      {R"({"sort":{"field":3,"direction":"asc"}})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"sort":["status"]})",
       "invalid length 1, expected struct TicketListSortDto with 2 elements"},
      {R"({"sort":[]})", "invalid length 0, expected struct TicketListSortDto with 2 elements"},
      {R"({"sort":["status","asc",1]})", "invalid length 3, expected fewer elements in array"},
      {R"({"includeCarnet":[1]})", R"({"projectId":"","statuses":[],"priorities":[],)" + none},
      {R"(["p",[],[],null,null,null,null,null,null])",
       R"({"projectId":"p","statuses":[],"priorities":[],)" + none},
      {R"(["p",[],[],null,null])",
       "invalid length 5, expected struct TicketListRequestDto with 9 elements"},
      {R"([])", "invalid length 3, expected struct TicketListRequestDto with 9 elements"},
      {R"(["p",[]])", "invalid length 3, expected struct TicketListRequestDto with 9 elements"},
      {R"(["p",[],[],null,null,null,null,null,null,null])",
       "invalid length 10, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct TicketListRequestDto"},
  });
}

}  // namespace
}  // namespace kavo::backend::dto
