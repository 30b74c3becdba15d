// The agents' ticket and sprint tools as the desktop runs them: each call
// reads the tool's JSON arguments, runs the ticket or sprint use cases on
// the caller's project on behalf of the calling agent, and answers the
// ticket record as a JSON value or a tool error {code, message}.
//
// Every argument is read and converted before any use case runs, so a
// refused call changes nothing. Concurrent changes of one ticket are
// caught by the expected versions the agents send.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "application/error.hpp"
#include "application/issues/usecases.hpp"
#include "application/sprints/usecases.hpp"
#include "backend/dto/error.hpp"
#include "backend/dto/ticket_list.hpp"
#include "backend/dto/ticket_requests.hpp"
#include "base/result.hpp"
#include "domain/project.hpp"
#include "domain/work/issue.hpp"
#include "infrastructure/orchestrator/mcp/tickets.hpp"
#include "json/value.hpp"

namespace kavo::desktop {

using infrastructure::TicketToolError;

class AppTicketToolProvider final : public infrastructure::TicketToolProvider {
 public:
  AppTicketToolProvider(std::shared_ptr<application::issues::CreateIssue> create,
                        std::shared_ptr<application::issues::ReadIssue> read,
                        std::shared_ptr<application::issues::ListIssues> list,
                        std::shared_ptr<application::issues::UpdateIssue> update,
                        std::shared_ptr<application::issues::ReadIssueCarnet> read_carnet,
                        std::shared_ptr<application::issues::UpdateIssueCarnet> update_carnet,
                        std::shared_ptr<application::issues::LinkIssues> link,
                        std::shared_ptr<application::issues::UnlinkIssues> unlink,
                        std::shared_ptr<application::sprints::ListSprints> list_sprints);

  // The requester becomes the actor of every change: the agent when it is
  // a UUID, the system otherwise. An unknown tool reads nothing.
  Result<json::Value, TicketToolError> handle_ticket_tool(const domain::Project& project,
                                                          std::string_view requester,
                                                          std::string_view tool,
                                                          json::Value arguments) override;

 private:
  std::shared_ptr<application::issues::CreateIssue> create_;
  std::shared_ptr<application::issues::ReadIssue> read_;
  std::shared_ptr<application::issues::ListIssues> list_;
  std::shared_ptr<application::issues::UpdateIssue> update_;
  std::shared_ptr<application::issues::ReadIssueCarnet> read_carnet_;
  std::shared_ptr<application::issues::UpdateIssueCarnet> update_carnet_;
  std::shared_ptr<application::issues::LinkIssues> link_;
  std::shared_ptr<application::issues::UnlinkIssues> unlink_;
  std::shared_ptr<application::sprints::ListSprints> list_sprints_;
};

// The key's JSON string; "missing {key}" (invalid) when the arguments are
// not an object, the key is absent or its value is not a string.
Result<std::string, TicketToolError> required_str(const json::Value& arguments,
                                                  std::string_view key);
// A "#<number>" text under `key`.
Result<domain::IssueRef, TicketToolError> parse_json_ref(const json::Value& arguments,
                                                         std::string_view key);
// `expectedVersion` as a JSON integer of at least 1; a fraction, a negative
// number or a text is "missing expectedVersion".
Result<std::uint64_t, TicketToolError> parse_json_version(const json::Value& arguments);
// The list request with the project's own id; every refusal is invalid.
Result<backend::dto::TicketListPageInput, TicketToolError> mcp_list_request(
    const domain::Project& project, const json::Value& arguments);
Result<backend::dto::TicketUpdateRequestDto, TicketToolError> mcp_update_request(
    const domain::Project& project, const json::Value& arguments);
Result<std::string, TicketToolError> read_carnet_body(application::issues::ReadIssueCarnet& read,
                                                      const domain::Project& project,
                                                      domain::IssueRef ref);

// The error's display text; "versionConflict" when it tells of one, else
// the camelCase form of its code ("internal" for the codes without one).
TicketToolError ticket_error(const application::AppError& e);
// The wire error's message as it stands, with its code in camelCase.
TicketToolError dto_tool_error(const backend::dto::ErrorDto& e);

}  // namespace kavo::desktop
