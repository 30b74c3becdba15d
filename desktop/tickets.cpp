#include "desktop/tickets.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "backend/dto/ticket_conversion.hpp"
#include "backend/dto/ticket_parsers.hpp"
#include "backend/dto/tickets.hpp"

namespace kavo::desktop {

namespace {

namespace dto = backend::dto;
using application::issues::LinkIssuesInput;
using application::issues::ReadIssueCarnetInput;
using application::issues::ReadIssueInput;
using application::issues::UnlinkIssuesInput;
using application::issues::UpdateIssueCarnetInput;
using application::issues::UpdateIssueInput;
using application::sprints::ListSprintsInput;

TicketToolError invalid(std::string message) {
  return TicketToolError::create("invalid", std::move(message));
}

std::string_view ticket_tool_code(std::string_view code) {
  if (code == "NOT_FOUND") return "notFound";
  if (code == "INVALID") return "invalid";
  if (code == "FILESYSTEM") return "filesystem";
  if (code == "STORE") return "store";
  return "internal";
}

template <class T>
Result<T, TicketToolError> read_record(const json::Value& arguments) {
  auto record = dto::read_request<T>(arguments);
  if (!record) return std::unexpected(invalid(record.error().message));
  return std::move(*record);
}

// A use case's error as the tool's; lets KAVO_TRY pass it on.
template <class T>
Result<T, TicketToolError> ticket_result(application::AppResult<T> result) {
  if (!result) return std::unexpected(ticket_error(result.error()));
  return std::move(*result);
}

template <class T>
Result<T, TicketToolError> convert(Result<T, backend::dto::ErrorDto> result) {
  if (!result) return std::unexpected(dto_tool_error(result.error()));
  return std::move(*result);
}

enum class Tool {
  Create,
  Read,
  List,
  Update,
  UpdateStatus,
  UpdatePriority,
  ReadCarnet,
  UpdateCarnet,
  Link,
  Unlink,
  SprintList,
};

constexpr std::array<std::pair<std::string_view, Tool>, 11> kTools = {{
    {"kavo_ticket_create", Tool::Create},
    {"kavo_ticket_read", Tool::Read},
    {"kavo_ticket_list", Tool::List},
    {"kavo_ticket_update", Tool::Update},
    {"kavo_ticket_update_status", Tool::UpdateStatus},
    {"kavo_ticket_update_priority", Tool::UpdatePriority},
    {"kavo_ticket_read_carnet", Tool::ReadCarnet},
    {"kavo_ticket_update_carnet", Tool::UpdateCarnet},
    {"kavo_ticket_link", Tool::Link},
    {"kavo_ticket_unlink", Tool::Unlink},
    {"kavo_sprint_list", Tool::SprintList},
}};

}  // namespace

AppTicketToolProvider::AppTicketToolProvider(
    std::shared_ptr<application::issues::CreateIssue> create,
    std::shared_ptr<application::issues::ReadIssue> read,
    std::shared_ptr<application::issues::ListIssues> list,
    std::shared_ptr<application::issues::UpdateIssue> update,
    std::shared_ptr<application::issues::ReadIssueCarnet> read_carnet,
    std::shared_ptr<application::issues::UpdateIssueCarnet> update_carnet,
    std::shared_ptr<application::issues::LinkIssues> link,
    std::shared_ptr<application::issues::UnlinkIssues> unlink,
    std::shared_ptr<application::sprints::ListSprints> list_sprints)
    : create_(std::move(create)),
      read_(std::move(read)),
      list_(std::move(list)),
      update_(std::move(update)),
      read_carnet_(std::move(read_carnet)),
      update_carnet_(std::move(update_carnet)),
      link_(std::move(link)),
      unlink_(std::move(unlink)),
      list_sprints_(std::move(list_sprints)) {}

Result<std::string, TicketToolError> required_str(const json::Value& arguments,
                                                  std::string_view key) {
  const json::Value* value =
      arguments.kind() == json::Value::Kind::Object ? arguments.find(key) : nullptr;
  if (value == nullptr || value->kind() != json::Value::Kind::String)
    return std::unexpected(invalid(fmt::format("missing {}", key)));
  return std::string(value->as_string());
}

Result<domain::IssueRef, TicketToolError> parse_json_ref(const json::Value& arguments,
                                                         std::string_view key) {
  const std::string text = KAVO_TRY(required_str(arguments, key));
  return convert(dto::parse_ref_dto(text));
}

Result<std::uint64_t, TicketToolError> parse_json_version(const json::Value& arguments) {
  const json::Value* value =
      arguments.kind() == json::Value::Kind::Object ? arguments.find("expectedVersion") : nullptr;
  if (value == nullptr || value->kind() != json::Value::Kind::Unsigned)
    return std::unexpected(invalid("missing expectedVersion"));
  return convert(dto::version_dto(value->as_unsigned()));
}

Result<dto::TicketListPageInput, TicketToolError> mcp_list_request(const domain::Project& project,
                                                                   const json::Value& arguments) {
  auto request = KAVO_TRY(read_record<dto::TicketListRequestDto>(arguments));
  request.project_id = project.id.to_string();
  auto page = dto::TicketListPageInput::from_request(std::move(request));
  if (!page) return std::unexpected(invalid(page.error().message));
  return std::move(*page);
}

Result<dto::TicketUpdateRequestDto, TicketToolError> mcp_update_request(
    const domain::Project& project, const json::Value& arguments) {
  auto request = KAVO_TRY(read_record<dto::TicketUpdateRequestDto>(arguments));
  request.project_id = project.id.to_string();
  return request;
}

Result<std::string, TicketToolError> read_carnet_body(application::issues::ReadIssueCarnet& read,
                                                      const domain::Project& project,
                                                      domain::IssueRef ref) {
  auto carnet = KAVO_TRY(ticket_result(read.execute(ReadIssueCarnetInput{project, ref})));
  return std::move(carnet.text);
}

TicketToolError ticket_error(const application::AppError& e) {
  std::string message = e.message();
  if (message.find("issue version conflict") != std::string::npos)
    return TicketToolError::create("versionConflict", message);
  return TicketToolError::create(ticket_tool_code(e.code()), message);
}

TicketToolError dto_tool_error(const backend::dto::ErrorDto& e) {
  return TicketToolError::create(ticket_tool_code(e.code), e.message);
}

Result<json::Value, TicketToolError> AppTicketToolProvider::handle_ticket_tool(
    const domain::Project& project, std::string_view requester, std::string_view tool,
    json::Value arguments) {
  const domain::IssueActor actor = dto::actor_from_requester(requester);
  const auto* found = std::find_if(kTools.begin(), kTools.end(),
                                   [&](const auto& entry) { return entry.first == tool; });
  if (found == kTools.end())
    return std::unexpected(
        TicketToolError::create("unknownTool", fmt::format("unknown tool: {}", tool)));

  switch (found->second) {
    case Tool::Create: {
      auto request = KAVO_TRY(read_record<dto::TicketCreateRequestDto>(arguments));
      request.project_id = project.id.to_string();
      const auto input = KAVO_TRY(convert(dto::create_input(project, std::move(request), actor)));
      const auto issue = KAVO_TRY(ticket_result(create_->execute(input)));
      return dto::to_sorted_value(dto::TicketDto::from_issue(issue, std::nullopt));
    }
    case Tool::Read: {
      const auto ref = KAVO_TRY(parse_json_ref(arguments, "ref"));
      const json::Value* include =
          arguments.kind() == json::Value::Kind::Object ? arguments.find("includeCarnet") : nullptr;
      const bool with_carnet =
          include != nullptr && include->kind() == json::Value::Kind::Bool && include->as_bool();
      const auto issue = KAVO_TRY(ticket_result(read_->execute(ReadIssueInput{project, ref})));
      std::optional<std::string> carnet;
      if (with_carnet) carnet = KAVO_TRY(read_carnet_body(*read_carnet_, project, ref));
      const auto sprints =
          KAVO_TRY(ticket_result(list_sprints_->execute(ListSprintsInput{project})));
      return dto::to_sorted_value(
          dto::TicketDto::from_issue_with_sprints(issue, std::move(carnet), sprints));
    }
    case Tool::List: {
      auto page = KAVO_TRY(mcp_list_request(project, arguments));
      auto rows = KAVO_TRY(ticket_result(list_->execute({project, page.filter})));
      dto::sort_ticket_rows(rows, page.sort);
      const auto sprints =
          KAVO_TRY(ticket_result(list_sprints_->execute(ListSprintsInput{project})));
      auto listed =
          dto::paginate_with_sprints(std::move(rows), page.limit, page.cursor, page.sort, sprints);
      if (!listed) return std::unexpected(invalid(listed.error().message));
      return dto::to_sorted_value(*listed);
    }
    case Tool::Update: {
      auto request = KAVO_TRY(mcp_update_request(project, arguments));
      const auto input = KAVO_TRY(convert(dto::update_input(project, std::move(request), actor)));
      const auto issue = KAVO_TRY(ticket_result(update_->execute(input)));
      return dto::to_sorted_value(dto::TicketDto::from_issue(issue, std::nullopt));
    }
    case Tool::UpdateStatus:
    case Tool::UpdatePriority: {
      UpdateIssueInput input;
      input.project = project;
      input.actor = actor;
      input.issue_ref = KAVO_TRY(parse_json_ref(arguments, "ref"));
      input.expected_version = KAVO_TRY(parse_json_version(arguments));
      if (found->second == Tool::UpdateStatus)
        input.status = KAVO_TRY(dto::parse_status(KAVO_TRY(required_str(arguments, "status"))));
      else
        input.priority =
            KAVO_TRY(dto::parse_priority(KAVO_TRY(required_str(arguments, "priority"))));
      const auto issue = KAVO_TRY(ticket_result(update_->execute(input)));
      return dto::to_sorted_value(dto::TicketDto::from_issue(issue, std::nullopt));
    }
    case Tool::ReadCarnet: {
      const auto ref = KAVO_TRY(parse_json_ref(arguments, "ref"));
      const auto carnet =
          KAVO_TRY(ticket_result(read_carnet_->execute(ReadIssueCarnetInput{project, ref})));
      return dto::to_sorted_value(dto::TicketCarnetDto::from(carnet));
    }
    case Tool::UpdateCarnet: {
      const auto ref = KAVO_TRY(parse_json_ref(arguments, "ref"));
      const auto version = KAVO_TRY(parse_json_version(arguments));
      std::string text = KAVO_TRY(required_str(arguments, "carnet"));
      KAVO_TRY(ticket_result(update_carnet_->execute(
          UpdateIssueCarnetInput{project, ref, std::move(text), version, actor})));
      const auto issue = KAVO_TRY(ticket_result(read_->execute(ReadIssueInput{project, ref})));
      std::string stored = KAVO_TRY(read_carnet_body(*read_carnet_, project, ref));
      return dto::to_sorted_value(dto::TicketDto::from_issue(issue, std::move(stored)));
    }
    case Tool::Link: {
      const auto ref = KAVO_TRY(parse_json_ref(arguments, "ref"));
      const auto target = KAVO_TRY(parse_json_ref(arguments, "targetRef"));
      const auto kind = KAVO_TRY(dto::parse_link_kind(KAVO_TRY(required_str(arguments, "kind"))));
      const auto version = KAVO_TRY(parse_json_version(arguments));
      const auto issue = KAVO_TRY(ticket_result(
          link_->execute(LinkIssuesInput{project, ref, target, kind, version, actor})));
      return dto::to_sorted_value(dto::TicketDto::from_issue(issue, std::nullopt));
    }
    case Tool::Unlink: {
      std::optional<domain::IssueLinkKind> kind;
      if (const json::Value* k =
              arguments.kind() == json::Value::Kind::Object ? arguments.find("kind") : nullptr;
          k != nullptr && k->kind() == json::Value::Kind::String)
        kind = KAVO_TRY(dto::parse_link_kind(k->as_string()));
      const auto ref = KAVO_TRY(parse_json_ref(arguments, "ref"));
      const auto target = KAVO_TRY(parse_json_ref(arguments, "targetRef"));
      const auto version = KAVO_TRY(parse_json_version(arguments));
      const auto issue = KAVO_TRY(ticket_result(
          unlink_->execute(UnlinkIssuesInput{project, ref, target, kind, version, actor})));
      return dto::to_sorted_value(dto::TicketDto::from_issue(issue, std::nullopt));
    }
    case Tool::SprintList: {
      const auto sprints =
          KAVO_TRY(ticket_result(list_sprints_->execute(ListSprintsInput{project})));
      return dto::to_sorted_value(dto::SprintListDto::from(sprints));
    }
  }
  invariant_failed("a ticket tool without a case");
}

}  // namespace kavo::desktop
