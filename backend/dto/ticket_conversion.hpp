// Turns read ticket requests into the inputs of the ticket use cases, field
// by field in a fixed order; the first refusal is the answer and nothing is
// kept of a refused request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/issues/usecases.hpp"
#include "backend/dto/error.hpp"
#include "backend/dto/ticket_requests.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/project.hpp"
#include "domain/work/issue.hpp"

namespace kavo::backend::dto {

using application::issues::CreateIssueInput;
using application::issues::UpdateIssueInput;

// Priority, status, links, assignees, in that order.
Result<CreateIssueInput, ErrorDto> create_input(domain::Project project,
                                                TicketCreateRequestDto request,
                                                const domain::IssueActor& actor);
// Ref, version, status, priority, assignees, in that order.
Result<UpdateIssueInput, ErrorDto> update_input(domain::Project project,
                                                TicketUpdateRequestDto request,
                                                const domain::IssueActor& actor);
// The target first: a bad target is reported whatever the kind.
Result<domain::IssueLink, ErrorDto> parse_link_request(TicketLinkRequestDto request);

}  // namespace kavo::backend::dto
