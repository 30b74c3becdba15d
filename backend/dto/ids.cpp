#include "backend/dto/ids.hpp"

#include <fmt/format.h>

namespace kavo::backend::dto {

namespace {

template <class Id>
DtoResult<Id> parse(std::string_view text, std::string_view kind) {
  const auto uuid = Uuid::parse(text);
  if (!uuid)
    return std::unexpected(ErrorDto::invalid(fmt::format("invalid {} id: {}", kind, text)));
  return Id::from_uuid(*uuid);
}

}  // namespace

DtoResult<domain::ProjectId> parse_project_id(std::string_view text) {
  return parse<domain::ProjectId>(text, "project");
}
DtoResult<domain::AgentId> parse_agent_id(std::string_view text) {
  return parse<domain::AgentId>(text, "agent");
}
DtoResult<domain::LocalModelServerId> parse_model_server_id(std::string_view text) {
  return parse<domain::LocalModelServerId>(text, "model server");
}
DtoResult<domain::ProfileId> parse_profile_id(std::string_view text) {
  return parse<domain::ProfileId>(text, "profile");
}
DtoResult<domain::SkillId> parse_skill_id(std::string_view text) {
  return parse<domain::SkillId>(text, "skill");
}
DtoResult<domain::TemplateId> parse_template_id(std::string_view text) {
  return parse<domain::TemplateId>(text, "template");
}
DtoResult<domain::NodeId> parse_node_id(std::string_view text) {
  return parse<domain::NodeId>(text, "node");
}
DtoResult<domain::SessionId> parse_session_id(std::string_view text) {
  return parse<domain::SessionId>(text, "session");
}
DtoResult<domain::TicketId> parse_ticket_id(std::string_view text) {
  return parse<domain::TicketId>(text, "ticket");
}
DtoResult<domain::LayoutId> parse_layout_id(std::string_view text) {
  return parse<domain::LayoutId>(text, "layout");
}
DtoResult<domain::TabId> parse_tab_id(std::string_view text) {
  return parse<domain::TabId>(text, "tab");
}
DtoResult<domain::TaskId> parse_task_id(std::string_view text) {
  return parse<domain::TaskId>(text, "task");
}

DtoResult<domain::MemorySlug> parse_memory_slug(std::string_view text) {
  auto slug = domain::MemorySlug::create(std::string(text));
  if (!slug)
    return std::unexpected(ErrorDto::invalid(fmt::format("invalid memory slug: {}", text)));
  return std::move(*slug);
}

}  // namespace kavo::backend::dto
