// The small parsers that turn text fields of ticket and sprint requests
// into domain values. Parsers whose names end in `_dto` refuse with an
// ErrorDto (code INVALID, the message without prefix) for the two doors;
// the status, priority and link-kind parsers refuse with the agents' ticket
// tool error (code "invalid"), which a door turns into an ErrorDto with the
// same message (`to_dto`). Nothing is trimmed or case-folded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/work/issue.hpp"
#include "domain/work/sprint.hpp"
#include "infrastructure/orchestrator/mcp/tickets.hpp"

namespace kavo::backend::dto {

using infrastructure::TicketToolError;

// "#" and decimal digits; "#0" refuses with the zero-number text, any other
// fault with "invalid issue reference: {text}".
Result<domain::IssueRef, ErrorDto> parse_ref_dto(std::string_view text);
// 0 refuses: "issue version must be greater than zero".
Result<std::uint64_t, ErrorDto> version_dto(std::uint64_t version);
// The UUID reader's explanation follows the prefix, not the text.
Result<domain::AgentId, ErrorDto> parse_agent_id_dto(std::string_view text);
Result<domain::ProfileId, ErrorDto> parse_profile_id_dto(std::string_view text);
Result<domain::SprintId, ErrorDto> parse_sprint_id_dto(std::string_view text);
// 0 refuses: "sprint version must be greater than zero".
Result<std::uint64_t, ErrorDto> sprint_version_dto(std::uint64_t version);
// Each text through `parse_sprint_id_dto`, in order; the first refusal is
// the answer. Repeats and unknown sprints are the reorder use case's call.
Result<std::vector<domain::SprintId>, ErrorDto> ordered_sprint_ids(
    const std::vector<std::string>& texts);
// "planned", "active", "done".
Result<domain::SprintStatus, ErrorDto> parse_sprint_status_dto(std::string_view text);

// "open", "inProgress", "QA", "closed".
Result<domain::IssueStatus, TicketToolError> parse_status(std::string_view text);
// "low", "medium", "high", "critical".
Result<domain::IssuePriority, TicketToolError> parse_priority(std::string_view text);
// "relatesTo", "blocks", "blockedBy", "duplicates", "dependsOn".
Result<domain::IssueLinkKind, TicketToolError> parse_link_kind(std::string_view text);
Result<domain::IssueLinkKind, ErrorDto> parse_link_kind_dto(std::string_view text);

// The agent whose UUID the requester text is; any other text (empty
// included) is the system. Never the user.
domain::IssueActor actor_from_requester(std::string_view requester);

// A tool refusal as a door answers it: INVALID and the same message.
ErrorDto to_dto(const TicketToolError& e);

// The wire words of the response records and requests.
std::string_view status_word(domain::IssueStatus s);
std::string_view priority_word(domain::IssuePriority p);
std::string_view link_kind_word(domain::IssueLinkKind k);
std::string_view sprint_status_word(domain::SprintStatus s);

}  // namespace kavo::backend::dto
