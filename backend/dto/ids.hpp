// Identifiers travel as text; the commands parse them here. A text that
// does not parse is answered INVALID "invalid <kind> id: <text as sent>".
#pragma once

#include <string>
#include <string_view>

#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/memory/memory.hpp"

namespace kavo::backend::dto {

template <class T>
using DtoResult = Result<T, ErrorDto>;

DtoResult<domain::ProjectId> parse_project_id(std::string_view text);
DtoResult<domain::AgentId> parse_agent_id(std::string_view text);
DtoResult<domain::ProfileId> parse_profile_id(std::string_view text);
DtoResult<domain::SkillId> parse_skill_id(std::string_view text);
DtoResult<domain::TemplateId> parse_template_id(std::string_view text);
DtoResult<domain::NodeId> parse_node_id(std::string_view text);
DtoResult<domain::SessionId> parse_session_id(std::string_view text);
DtoResult<domain::TicketId> parse_ticket_id(std::string_view text);
DtoResult<domain::LayoutId> parse_layout_id(std::string_view text);
DtoResult<domain::TabId> parse_tab_id(std::string_view text);
DtoResult<domain::TaskId> parse_task_id(std::string_view text);
DtoResult<domain::LocalModelServerId> parse_model_server_id(std::string_view text);

// The slug when the memory model accepts it, else INVALID
// "invalid memory slug: <text as sent>".
DtoResult<domain::MemorySlug> parse_memory_slug(std::string_view text);

}  // namespace kavo::backend::dto
