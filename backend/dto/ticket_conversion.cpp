#include "backend/dto/ticket_conversion.hpp"

#include "backend/dto/ticket_parsers.hpp"

namespace kavo::backend::dto {
namespace {

Result<std::vector<domain::AgentId>, ErrorDto> agent_ids(const std::vector<std::string>& texts) {
  std::vector<domain::AgentId> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(KAVO_TRY(parse_agent_id_dto(t)));
  return out;
}

}  // namespace

Result<domain::IssueLink, ErrorDto> parse_link_request(TicketLinkRequestDto request) {
  const domain::IssueRef target = KAVO_TRY(parse_ref_dto(request.target_ref));
  const domain::IssueLinkKind kind = KAVO_TRY(parse_link_kind_dto(request.kind));
  return domain::IssueLink{target, kind};
}

Result<CreateIssueInput, ErrorDto> create_input(domain::Project project,
                                                TicketCreateRequestDto request,
                                                const domain::IssueActor& actor) {
  domain::IssuePriority priority = domain::IssuePriority::Medium;
  if (request.priority) {
    auto p = parse_priority(*request.priority);
    if (!p) return std::unexpected(to_dto(p.error()));
    priority = *p;
  }
  domain::IssueStatus status = domain::IssueStatus::Open;
  if (request.status) {
    auto s = parse_status(*request.status);
    if (!s) return std::unexpected(to_dto(s.error()));
    status = *s;
  }
  std::vector<domain::IssueLink> links;
  if (request.links) {
    links.reserve(request.links->size());
    for (auto& l : *request.links) links.push_back(KAVO_TRY(parse_link_request(std::move(l))));
  }
  std::vector<domain::AgentId> assignees;
  if (request.assigned_agent_ids) assignees = KAVO_TRY(agent_ids(*request.assigned_agent_ids));
  return CreateIssueInput{.project = std::move(project),
                          .title = std::move(request.title),
                          .description = std::move(request.description).value_or(std::string()),
                          .status = status,
                          .priority = priority,
                          .assigned_agent_ids = std::move(assignees),
                          .links = std::move(links),
                          .actor = actor};
}

Result<UpdateIssueInput, ErrorDto> update_input(domain::Project project,
                                                TicketUpdateRequestDto request,
                                                const domain::IssueActor& actor) {
  const domain::IssueRef ref = KAVO_TRY(parse_ref_dto(request.ref));
  const std::uint64_t version = KAVO_TRY(version_dto(request.expected_version));
  std::optional<domain::IssueStatus> status;
  if (request.status) {
    auto s = parse_status(*request.status);
    if (!s) return std::unexpected(to_dto(s.error()));
    status = *s;
  }
  std::optional<domain::IssuePriority> priority;
  if (request.priority) {
    auto p = parse_priority(*request.priority);
    if (!p) return std::unexpected(to_dto(p.error()));
    priority = *p;
  }
  std::optional<std::vector<domain::AgentId>> assignees;
  if (request.assigned_agent_ids) assignees = KAVO_TRY(agent_ids(*request.assigned_agent_ids));
  return UpdateIssueInput{.project = std::move(project),
                          .issue_ref = ref,
                          .expected_version = version,
                          .actor = actor,
                          .title = std::move(request.title),
                          .description = std::move(request.description),
                          .status = status,
                          .priority = priority,
                          .assigned_agent_ids = std::move(assignees)};
}

}  // namespace kavo::backend::dto
