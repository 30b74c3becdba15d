// Ticket list pages: the validated page input, the order of the rows, and
// the cut of one page with its cursor. The cursor names the page's last
// row by its sort key and number (not by position), so the list continues
// correctly when tickets come, go or change between pages.
//
//   auto input = KAVO_TRY(TicketListPageInput::from_request(std::move(request)));
//   auto rows = list_issues(project, input.filter);
//   sort_ticket_rows(rows, input.sort);
//   return paginate(std::move(rows), input.limit, input.cursor, input.sort);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backend/dto/error.hpp"
#include "backend/dto/ticket_requests.hpp"
#include "backend/dto/tickets.hpp"
#include "base/result.hpp"
#include "domain/work/issue.hpp"

namespace kavo::backend::dto {

inline constexpr std::uint64_t kDefaultPageLimit = 100;
inline constexpr std::uint64_t kMaxPageLimit = 500;

struct TicketListPageInput {
  domain::IssueListFilter filter;
  std::optional<std::string> cursor;
  // 1 to 500.
  std::uint64_t limit = kDefaultPageLimit;
  std::optional<TicketListSortDto> sort;

  // Statuses, priorities, agent, sprint, in that order; the limit is
  // bounded, never refused; the cursor is judged when the page is cut.
  static Result<TicketListPageInput, ErrorDto> from_request(TicketListRequestDto request);
};

// Stable; equal keys by ascending ticket number in either direction.
// Titles compare by their full Unicode lower-case form, then as given.
void sort_ticket_rows(std::vector<domain::IssueIndexEntry>& rows,
                      const std::optional<TicketListSortDto>& sort);

Result<TicketListDto, ErrorDto> paginate(std::vector<domain::IssueIndexEntry> rows,
                                         std::uint64_t limit,
                                         const std::optional<std::string>& cursor,
                                         const std::optional<TicketListSortDto>& sort);
Result<TicketListDto, ErrorDto> paginate_with_sprints(std::vector<domain::IssueIndexEntry> rows,
                                                      std::uint64_t limit,
                                                      const std::optional<std::string>& cursor,
                                                      const std::optional<TicketListSortDto>& sort,
                                                      std::span<const SprintListEntry> sprints);

// "v1." and the URL-safe Base64 of the token naming `row` under `sort`.
Result<std::string, ErrorDto> encode_ticket_cursor(const domain::IssueIndexEntry& row,
                                                   const std::optional<TicketListSortDto>& sort);
// The index of the first row after the cursor's anchor in `rows` (sorted
// by `sort`), 0 without a cursor, rows.size() when none follows.
Result<std::size_t, ErrorDto> cursor_start(std::span<const domain::IssueIndexEntry> rows,
                                           const std::optional<std::string>& cursor,
                                           const std::optional<TicketListSortDto>& sort);

// The full Unicode lower-case mapping of the root locale.
std::string unicode_lower(std::string_view text);

}  // namespace kavo::backend::dto
