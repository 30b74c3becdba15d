#include "infrastructure/orchestrator/mcp/tickets.hpp"

#include <algorithm>
#include <array>

#include "json/codec.hpp"

namespace kavo::infrastructure {

TicketToolError TicketToolError::create(std::string_view code, std::string_view message) {
  return {std::string(code), std::string(message)};
}

std::string TicketToolError::to_string() const { return code + ": " + message; }

json::Value TicketToolError::to_value() const {
  return json::Value(json::Object{{"code", json::Value(code)}, {"message", json::Value(message)}});
}

constexpr auto json_schema(json::Tag<TicketToolError>) {
  using R = TicketToolError;
  return json::record<R>("TicketToolError", json::required("code", &R::code),
                         json::required("message", &R::message));
}
KAVO_JSON_DEFINE(TicketToolError)

namespace tickets {
namespace {

constexpr std::array<std::string_view, 11> kNames = {
    "kavo_ticket_create",      "kavo_ticket_read",          "kavo_ticket_list",
    "kavo_ticket_update",      "kavo_ticket_update_status", "kavo_ticket_update_priority",
    "kavo_ticket_read_carnet", "kavo_ticket_update_carnet", "kavo_ticket_link",
    "kavo_ticket_unlink",      "kavo_sprint_list"};

json::Value type(std::string_view t) { return sorted_object({{"type", json::Value(t)}}); }

json::Value enumeration(std::initializer_list<std::string_view> values) {
  json::Array list;
  for (auto v : values) list.emplace_back(v);
  return sorted_object({{"type", json::Value("string")}, {"enum", json::Value(std::move(list))}});
}

json::Value uuid() {
  return sorted_object({{"type", json::Value("string")}, {"format", json::Value("uuid")}});
}

json::Value array_of(json::Value items) {
  return sorted_object({{"type", json::Value("array")}, {"items", std::move(items)}});
}

json::Value version() {
  return sorted_object({{"type", json::Value("integer")}, {"minimum", json::Value(1)}});
}

struct Fragments {
  json::Value ref =
      sorted_object({{"type", json::Value("string")}, {"pattern", json::Value("^#[1-9][0-9]*$")}});
  json::Value status = enumeration({"open", "inProgress", "QA", "closed"});
  json::Value priority = enumeration({"low", "medium", "high", "critical"});
  json::Value sort =
      object_schema({{"field", enumeration({"number", "priority", "status", "title"})},
                     {"direction", enumeration({"asc", "desc"})}},
                    {"field", "direction"});
  json::Value link_kind =
      enumeration({"relatesTo", "blocks", "blockedBy", "duplicates", "dependsOn"});
  json::Value link =
      object_schema({{"targetRef", ref}, {"kind", link_kind}}, {"targetRef", "kind"});
};

json::Value unique_array_of(json::Value items) {
  return sorted_object({{"type", json::Value("array")},
                        {"items", std::move(items)},
                        {"uniqueItems", json::Value(true)}});
}

}  // namespace

std::vector<ToolDef> catalogue() {
  const Fragments f;
  std::vector<ToolDef> tools;
  tools.push_back({"kavo_ticket_create",
                   "Create an Kavo ticket in the current project and return it as JSON.",
                   object_schema({{"title", type("string")},
                                  {"description", type("string")},
                                  {"priority", f.priority},
                                  {"status", f.status},
                                  {"assignedAgentIds", array_of(uuid())},
                                  {"links", array_of(f.link)}},
                                 {"title"})});
  tools.push_back({"kavo_ticket_read", "Read one Kavo ticket by public reference (#N).",
                   object_schema({{"ref", f.ref}, {"includeCarnet", type("boolean")}}, {"ref"})});
  tools.push_back({"kavo_ticket_list", "List Kavo tickets in the current project.",
                   object_schema({{"statuses", unique_array_of(f.status)},
                                  {"priorities", unique_array_of(f.priority)},
                                  {"assignedAgentId", uuid()},
                                  {"text", type("string")},
                                  {"sort", f.sort},
                                  {"limit", version()},
                                  {"cursor", type("string")}},
                                 {})});
  tools.push_back({"kavo_ticket_update", "Update ticket fields using optimistic concurrency.",
                   object_schema({{"ref", f.ref},
                                  {"title", type("string")},
                                  {"description", type("string")},
                                  {"status", f.status},
                                  {"priority", f.priority},
                                  {"assignedAgentIds", array_of(uuid())},
                                  {"expectedVersion", version()}},
                                 {"ref", "expectedVersion"})});
  tools.push_back(
      {"kavo_ticket_update_status", "Update a ticket status using optimistic concurrency.",
       object_schema({{"ref", f.ref}, {"status", f.status}, {"expectedVersion", version()}},
                     {"ref", "status", "expectedVersion"})});
  tools.push_back(
      {"kavo_ticket_update_priority", "Update a ticket priority using optimistic concurrency.",
       object_schema({{"ref", f.ref}, {"priority", f.priority}, {"expectedVersion", version()}},
                     {"ref", "priority", "expectedVersion"})});
  tools.push_back({"kavo_ticket_read_carnet", "Read the editable carnet attached to a ticket.",
                   object_schema({{"ref", f.ref}}, {"ref"})});
  tools.push_back(
      {"kavo_ticket_update_carnet", "Update a ticket carnet using optimistic concurrency.",
       object_schema({{"ref", f.ref}, {"carnet", type("string")}, {"expectedVersion", version()}},
                     {"ref", "carnet", "expectedVersion"})});
  tools.push_back({"kavo_ticket_link",
                   "Add a link from one ticket to another using optimistic concurrency.",
                   object_schema({{"ref", f.ref},
                                  {"targetRef", f.ref},
                                  {"kind", f.link_kind},
                                  {"expectedVersion", version()}},
                                 {"ref", "targetRef", "kind", "expectedVersion"})});
  tools.push_back({"kavo_ticket_unlink",
                   "Remove a link from one ticket to another using optimistic concurrency.",
                   object_schema({{"ref", f.ref},
                                  {"targetRef", f.ref},
                                  {"kind", f.link_kind},
                                  {"expectedVersion", version()}},
                                 {"ref", "targetRef", "expectedVersion"})});
  tools.push_back({"kavo_sprint_list", "List Kavo sprints in execution order. Read-only.",
                   object_schema({}, {})});
  return tools;
}

bool is_ticket_tool(std::string_view name) {
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

}  // namespace tickets
}  // namespace kavo::infrastructure
