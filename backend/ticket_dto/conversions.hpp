// Turns read ticket requests into the inputs of the ticket use cases, field
// by field in a fixed order; the first refusal is the answer and nothing is
// kept of a refused request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/dto/error.hpp"
#include "backend/ticket_dto/requests.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/project.hpp"
#include "domain/work/issue.hpp"

namespace kavo::backend::ticket_dto {

using dto::ErrorDto;

struct CreateIssueInput {
  domain::Project project;
  std::string title;
  std::string description;
  domain::IssueStatus status = domain::IssueStatus::Open;
  domain::IssuePriority priority = domain::IssuePriority::Medium;
  std::vector<domain::AgentId> assigned_agent_ids;
  std::vector<domain::IssueLink> links;
  domain::IssueActor actor;
};

// A field that is not given leaves the ticket's value alone.
struct UpdateIssueInput {
  domain::Project project;
  domain::IssueRef ref;
  std::uint64_t expected_version = 0;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<domain::IssueStatus> status;
  std::optional<domain::IssuePriority> priority;
  std::optional<std::vector<domain::AgentId>> assigned_agent_ids;
  domain::IssueActor actor;
};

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

}  // namespace kavo::backend::ticket_dto
