// The request records of the ticket and sprint commands, as both doors and
// the agents' ticket tools read them from a JSON value tree (objects with
// sorted keys, one value per key). Reading checks JSON types only: texts
// stay exactly as sent and are judged by the parsers when a command
// converts them.
//
//   auto request = read_request<TicketReadRequestDto>(args);
//   if (!request) return invalid_args(request.error().message);
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/declare.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace kavo::backend::dto {

struct TicketLinkRequestDto {
  std::string target_ref;
  std::string kind;
};

struct TicketCreateRequestDto {
  std::string project_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::optional<std::string> status;
  std::optional<std::vector<std::string>> assigned_agent_ids;
  std::optional<std::vector<TicketLinkRequestDto>> links;
};

struct TicketUpdateRequestDto {
  std::string project_id;
  std::string ref;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> status;
  std::optional<std::string> priority;
  std::optional<std::vector<std::string>> assigned_agent_ids;
  std::uint64_t expected_version = 0;
};

struct TicketReadRequestDto {
  std::string project_id;
  std::string ref;
  std::optional<bool> include_carnet;
};

struct TicketDeleteRequestDto {
  std::string project_id;
  std::string ref;
};

struct TicketAssignRequestDto {
  std::string project_id;
  std::string ref;
  std::string agent_id;
  bool assigned = false;
  std::uint64_t expected_version = 0;
};

struct OpenTicketChatRequestDto {
  std::string project_id;
  std::string issue_ref;
  std::string profile_id;
};

struct CloseTicketChatRequestDto {
  std::string project_id;
  std::string issue_ref;
  // The session the closing view opened: another view's later one of the
  // same ticket stays open.
  std::optional<std::string> session_id;
};

struct TicketLinkCommandRequestDto {
  std::string project_id;
  std::string ref;
  std::string target_ref;
  std::string kind;
  std::uint64_t expected_version = 0;
};

struct TicketUnlinkCommandRequestDto {
  std::string project_id;
  std::string ref;
  std::string target_ref;
  std::optional<std::string> kind;
  std::uint64_t expected_version = 0;
};

struct TicketUpdateCarnetRequestDto {
  std::string project_id;
  std::string ref;
  std::string carnet;
  std::uint64_t expected_version = 0;
};

struct SprintListRequestDto {
  std::string project_id;
};

struct SprintCreateRequestDto {
  std::string project_id;
  std::string name;
  std::optional<std::string> status;
};

struct SprintRenameRequestDto {
  std::string project_id;
  std::string sprint_id;
  std::string name;
  std::uint64_t expected_version = 0;
};

struct SprintDeleteRequestDto {
  std::string project_id;
  std::string sprint_id;
};

struct SprintReorderRequestDto {
  std::string project_id;
  std::vector<std::string> ordered_ids;
};

struct TicketSprintAssignRequestDto {
  std::string project_id;
  std::string ref;
  std::string sprint_id;
  std::uint64_t expected_version = 0;
};

struct TicketSprintUnassignRequestDto {
  std::string project_id;
  std::string ref;
  std::uint64_t expected_version = 0;
};

enum class TicketListSortFieldDto : std::uint8_t { Number, Priority, Status, Title };
enum class TicketListSortDirectionDto : std::uint8_t { Asc, Desc };

struct TicketListSortDto {
  TicketListSortFieldDto field = TicketListSortFieldDto::Number;
  TicketListSortDirectionDto direction = TicketListSortDirectionDto::Asc;
  friend bool operator==(const TicketListSortDto&, const TicketListSortDto&) = default;
};

struct TicketListRequestDto {
  std::string project_id;
  std::vector<std::string> statuses;
  std::vector<std::string> priorities;
  std::optional<std::string> assigned_agent_id;
  std::optional<std::string> sprint_id;
  std::optional<std::string> text;
  std::optional<TicketListSortDto> sort;
  // The page size asked for; bounded when the page input is built.
  std::optional<std::uint64_t> limit;
  std::optional<std::string> cursor;
};

KAVO_JSON_CODEC(TicketLinkRequestDto);
KAVO_JSON_CODEC(TicketCreateRequestDto);
KAVO_JSON_CODEC(TicketUpdateRequestDto);
KAVO_JSON_CODEC(TicketReadRequestDto);
KAVO_JSON_CODEC(TicketDeleteRequestDto);
KAVO_JSON_CODEC(TicketAssignRequestDto);
KAVO_JSON_CODEC(OpenTicketChatRequestDto);
KAVO_JSON_CODEC(CloseTicketChatRequestDto);
KAVO_JSON_CODEC(TicketLinkCommandRequestDto);
KAVO_JSON_CODEC(TicketUnlinkCommandRequestDto);
KAVO_JSON_CODEC(TicketUpdateCarnetRequestDto);
KAVO_JSON_CODEC(SprintListRequestDto);
KAVO_JSON_CODEC(SprintCreateRequestDto);
KAVO_JSON_CODEC(SprintRenameRequestDto);
KAVO_JSON_CODEC(SprintDeleteRequestDto);
KAVO_JSON_CODEC(SprintReorderRequestDto);
KAVO_JSON_CODEC(TicketSprintAssignRequestDto);
KAVO_JSON_CODEC(TicketSprintUnassignRequestDto);
KAVO_JSON_CODEC(TicketListSortFieldDto);
KAVO_JSON_CODEC(TicketListSortDirectionDto);
KAVO_JSON_CODEC(TicketListSortDto);
KAVO_JSON_CODEC(TicketListRequestDto);

// Reads a request record from a command argument tree. Defined for each
// record above.
template <class T>
std::expected<T, json::Error> read_request(const json::Value& tree);

}  // namespace kavo::backend::dto
