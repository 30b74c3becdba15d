// The ticket and sprint records that answer every ticket command, whichever
// door or agent tool asked. The desktop writes a record as text in field
// order (`json::write_compact`); the remote door and the tools send the
// value tree with sorted keys (`to_sorted_value`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "application/sprints/usecases.hpp"
#include "domain/ids.hpp"
#include "domain/work/issue.hpp"
#include "domain/work/sprint.hpp"
#include "json/declare.hpp"
#include "json/value.hpp"

namespace kavo::backend::dto {

// One sprint with its ticket count, as the sprint list answers it.
using SprintListEntry = application::sprints::SprintListEntry;

struct TicketSprintContextDto {
  std::uint32_t order = 0;
  std::string name;
};

struct TicketLinkDto {
  std::string target_ref;
  std::string kind;

  static TicketLinkDto from(const domain::IssueLink& link);
};

struct TicketActorUserDto {};
struct TicketActorAgentDto {
  std::string agent_id;
};
struct TicketActorSystemDto {};
// Tagged by "kind"; an agent's id is under "agent_id".
using TicketActorDto = std::variant<TicketActorUserDto, TicketActorAgentDto, TicketActorSystemDto>;

TicketActorDto actor_dto(const domain::IssueActor& actor);

struct TicketDto {
  std::string id;
  std::string ref;
  std::uint64_t number = 0;
  std::string title;
  std::string description;
  std::string status;
  std::string priority;
  std::optional<std::string> sprint_id;
  std::optional<TicketSprintContextDto> sprint;
  std::optional<std::string> carnet;
  std::vector<TicketLinkDto> links;
  std::vector<std::string> assigned_agent_ids;
  TicketActorDto created_by;
  TicketActorDto updated_by;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::uint64_t version = 0;

  static TicketDto from_issue(const domain::Issue& issue, std::optional<std::string> carnet);
  // Also names the ticket's sprint when the list holds it.
  static TicketDto from_issue_with_sprints(const domain::Issue& issue,
                                           std::optional<std::string> carnet,
                                           std::span<const SprintListEntry> sprints);
};

struct TicketSummaryDto {
  std::string ref;
  std::string path;
  std::string title;
  std::string status;
  std::string priority;
  std::optional<std::string> sprint_id;
  std::optional<TicketSprintContextDto> sprint;
  std::vector<std::string> assigned_agent_ids;
  std::uint64_t updated_at = 0;

  static TicketSummaryDto from_row(const domain::IssueIndexEntry& row);
  static TicketSummaryDto from_row_with_sprints(const domain::IssueIndexEntry& row,
                                                std::span<const SprintListEntry> sprints);
};

struct TicketCarnetDto {
  std::string ref;
  std::string carnet;
  std::uint64_t version = 0;

  static TicketCarnetDto from(const domain::IssueCarnet& carnet);
};

struct TicketListDto {
  std::vector<TicketSummaryDto> items;
  std::optional<std::string> next_cursor;
};

struct SprintDto {
  std::string id;
  std::uint32_t order = 0;
  std::string name;
  std::string status;
  std::uint64_t ticket_count = 0;
  std::uint64_t version = 0;

  static SprintDto from_entry(const SprintListEntry& entry);
  static SprintDto from_sprint(const domain::Sprint& sprint, std::uint64_t ticket_count);
  // A changed sprint with the count the sprint list gives it (0 when the
  // list no longer holds it).
  static SprintDto from_sprint_listed(const domain::Sprint& sprint,
                                      std::span<const SprintListEntry> listed);
};

struct SprintListDto {
  std::vector<SprintDto> items;

  static SprintListDto from(std::span<const SprintListEntry> entries);
};

// The ticket chat opened for the user: its session, the requester it
// speaks as, and the ticket.
struct TicketChatDto {
  std::string session_id;
  std::string requester;
  std::string issue_ref;
};

KAVO_JSON_CODEC(TicketSprintContextDto);
KAVO_JSON_CODEC(TicketLinkDto);
KAVO_JSON_CODEC(TicketActorUserDto);
KAVO_JSON_CODEC(TicketActorAgentDto);
KAVO_JSON_CODEC(TicketActorSystemDto);
KAVO_JSON_CODEC(TicketActorDto);
KAVO_JSON_CODEC(TicketDto);
KAVO_JSON_CODEC(TicketSummaryDto);
KAVO_JSON_CODEC(TicketCarnetDto);
KAVO_JSON_CODEC(TicketListDto);
KAVO_JSON_CODEC(TicketChatDto);
KAVO_JSON_CODEC(SprintDto);
KAVO_JSON_CODEC(SprintListDto);

// The remote door's and the tools' form: the same keys, sorted.
json::Value to_sorted_value(const TicketDto& v);
json::Value to_sorted_value(const TicketSummaryDto& v);
json::Value to_sorted_value(const TicketCarnetDto& v);
json::Value to_sorted_value(const TicketListDto& v);
json::Value to_sorted_value(const SprintDto& v);
json::Value to_sorted_value(const SprintListDto& v);

}  // namespace kavo::backend::dto
