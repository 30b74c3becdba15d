#include "infrastructure/issues/documents.hpp"

#include "json/codec.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::issues {

constexpr auto json_schema(json::Tag<CounterDoc>) {
  using R = CounterDoc;
  return json::record<R>("CounterDoc", json::required("nextNumber", &R::next_number));
}
KAVO_JSON_DEFINE(CounterDoc)

constexpr auto json_schema(json::Tag<IssueIndexDoc>) {
  using R = IssueIndexDoc;
  return json::record<R>("IndexDoc", json::required("version", &R::version),
                         json::required("issues", &R::issues));
}
KAVO_JSON_DEFINE(IssueIndexDoc)

constexpr auto json_schema(json::Tag<SprintIndexDoc>) {
  using R = SprintIndexDoc;
  return json::record<R>("IndexDoc", json::required("version", &R::version),
                         json::required("sprints", &R::sprints));
}
KAVO_JSON_DEFINE(SprintIndexDoc)

Result<CounterDoc, json::Error> read_counter(std::string_view text) {
  return json::read<CounterDoc>(text);
}
std::string write_counter(const CounterDoc& doc) { return json::write(doc); }

Result<IssueIndexDoc, json::Error> read_issue_index(std::string_view text) {
  return json::read<IssueIndexDoc>(text);
}
std::string write_issue_index(const IssueIndexDoc& doc) { return json::write(doc); }

Result<SprintIndexDoc, json::Error> read_sprint_index(std::string_view text) {
  return json::read<SprintIndexDoc>(text);
}
std::string write_sprint_index(const SprintIndexDoc& doc) { return json::write(doc); }

Result<std::vector<domain::IssueLink>, json::Error> read_links(std::string_view text) {
  return json::read<std::vector<domain::IssueLink>>(text);
}
std::string write_links(const std::vector<domain::IssueLink>& links) {
  return json::write_compact(links);
}

Result<std::vector<domain::AgentIssueRef>, json::Error> read_agent_refs(std::string_view text) {
  return json::read<std::vector<domain::AgentIssueRef>>(text);
}
std::string write_agent_refs(const std::vector<domain::AgentIssueRef>& refs) {
  return json::write_compact(refs);
}

}  // namespace kavo::infrastructure::issues
