#include "backend/dto/ticket_list.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "backend/dto/ticket_parsers.hpp"
#include "base/base64.hpp"
#include "json/json.hpp"

namespace kavo::backend::dto {
namespace {

using Field = TicketListSortFieldDto;

// The decoded cursor. Only its JSON text is fixed; the sort key keeps its
// kind beside the value so that a hand-made token whose kind does not fit
// the sort can be told apart.
struct CursorTitle {
  std::string lower;
  std::string raw;
  // Set when the two hold only the first bytes of the title's key, which
  // keeps a cursor small whatever the title.
  std::optional<bool> cut;
};

// How much of a title a cursor carries, twice (lowered and as stored).
constexpr std::size_t kCursorTitleBytes = 256;

struct CursorSortKey {
  Field kind = Field::Number;
  // The number, or the rank of a priority or status.
  std::uint64_t value = 0;
  CursorTitle title;
};

struct CursorAnchor {
  std::uint64_t number = 0;
  CursorSortKey sort_key;
};

struct CursorToken {
  std::uint8_t v = 0;
  std::optional<TicketListSortDto> sort;
  CursorAnchor anchor;
};

}  // namespace
}  // namespace kavo::backend::dto

namespace kavo::json {

// Adjacently tagged {kind, value}, the two keys in either order.
template <>
struct Codec<backend::dto::CursorSortKey> {
  using Key = backend::dto::CursorSortKey;
  static constexpr std::array<std::string_view, 4> kKinds{"number", "priority", "status", "title"};
  static constexpr std::string_view kName = "adjacently tagged enum TicketCursorSortKey";

  static bool read(auto& in, Key& out) {
    std::optional<std::size_t> kind;
    std::optional<Value> held;
    const Token t = in.peek();
    if (t == Token::Object) {
      if (!in.enter_object()) return false;
      for (;;) {
        std::string_view key;
        bool more = false;
        if (!in.next_key(key, more)) return false;
        if (!more) break;
        if (key == "kind") {
          if (kind) return in.fail(duplicate_field("kind"));
          std::size_t i = 0;
          if (!in.colon() || !read_variant_tag(in, kKinds, i)) return false;
          kind = i;
        } else if (key == "value") {
          if (held) return in.fail(duplicate_field("value"));
          if (!in.colon() || !in.capture(held.emplace())) return false;
        } else if (!in.colon() || !in.skip()) {
          return false;
        }
      }
      if (!in.leave_object()) return false;
      if (!kind) return in.fail(missing_field("kind"));
      if (!held) return in.fail(missing_field("value"));
    } else if (t == Token::Array) {
      if (!in.enter_array()) return false;
      bool more = false;
      if (!in.next_element(more)) return false;
      if (!more) return in.fail(invalid_length(0, kName));
      std::size_t i = 0;
      if (!read_variant_tag(in, kKinds, i)) return false;
      kind = i;
      if (!in.next_element(more)) return false;
      if (!more) return in.fail(invalid_length(1, kName));
      if (!in.capture(held.emplace())) return false;
      if (!in.next_element(more)) return false;
      if (more) return in.fail(invalid_length(3, kName));
      if (!in.leave_array()) return false;
    } else {
      return in.fail_invalid_type(kName);
    }
    out.kind = static_cast<backend::dto::Field>(*kind);
    switch (out.kind) {
      case backend::dto::Field::Number: return read_collected(in, *held, out.value);
      case backend::dto::Field::Priority:
      case backend::dto::Field::Status: {
        std::uint8_t rank = 0;
        if (!read_collected(in, *held, rank)) return false;
        out.value = rank;
        return true;
      }
      case backend::dto::Field::Title:
        if (held->kind() != Value::Kind::Object)
          return in.fail(
              invalid_type(describe(*held), "struct variant TicketCursorSortKey::Title"));
        return read_collected(in, *held, out.title);
    }
    return false;
  }

  static void write(Writer& w, const Key& k) {
    w.begin_object();
    w.key("kind");
    w.string(kKinds[static_cast<std::size_t>(k.kind)]);
    w.key("value");
    if (k.kind == backend::dto::Field::Title) {
      w.begin_object();
      w.key("lower");
      w.string(k.title.lower);
      w.key("raw");
      w.string(k.title.raw);
      if (k.title.cut.value_or(false)) {
        w.key("cut");
        w.boolean(true);
      }
      w.end_object();
    } else {
      w.number(k.value);
    }
    w.end_object();
  }
};

}  // namespace kavo::json

namespace kavo::backend::dto {
namespace {

constexpr auto json_schema(json::Tag<CursorTitle>) {
  using R = CursorTitle;
  return json::record<R>("variant TicketCursorSortKey::Title", json::required("lower", &R::lower),
                         json::required("raw", &R::raw), json::optional("cut", &R::cut));
}

constexpr auto json_schema(json::Tag<CursorAnchor>) {
  using R = CursorAnchor;
  return json::record<R>("TicketCursorAnchor", json::required("number", &R::number),
                         json::required("sortKey", &R::sort_key));
}

constexpr auto json_schema(json::Tag<CursorToken>) {
  using R = CursorToken;
  return json::record<R>("TicketCursorToken", json::required("v", &R::v),
                         json::optional("sort", &R::sort), json::required("anchor", &R::anchor));
}

ErrorDto invalid_cursor(std::string_view why) {
  return ErrorDto::invalid(fmt::format("Invalid cursor: {}", why));
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Field field_of(const std::optional<TicketListSortDto>& sort) {
  return sort ? sort->field : Field::Number;
}

bool descending(const std::optional<TicketListSortDto>& sort) {
  return sort && sort->direction == TicketListSortDirectionDto::Desc;
}

std::uint64_t rank_of(const domain::IssueIndexEntry& row, Field f) {
  switch (f) {
    case Field::Priority: return static_cast<std::uint64_t>(row.priority);
    case Field::Status: return static_cast<std::uint64_t>(row.status);
    default: return row.issue_ref.number();
  }
}

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compare_titles(std::string_view a_lower, std::string_view a_raw, std::string_view b_lower,
                   std::string_view b_raw) {
  if (int c = a_lower.compare(b_lower)) return c < 0 ? -1 : 1;
  if (int c = a_raw.compare(b_raw)) return c < 0 ? -1 : 1;
  return 0;
}

// At most `bytes` of `text`, not cutting a character.
std::string_view head(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

// A title against a cut anchor, by the anchor's lowered bytes alone: a
// title that begins with them compares equal, since the cut hides the rest.
int compare_to_cut_title(std::string_view lower, const CursorTitle& anchor) {
  if (int c = lower.substr(0, anchor.lower.size()).compare(anchor.lower)) return c < 0 ? -1 : 1;
  return 0;
}

bool begins_with_cut_title(const domain::IssueIndexEntry& row, std::string_view lower,
                           const CursorTitle& anchor) {
  return lower.starts_with(anchor.lower) && std::string_view(row.title).starts_with(anchor.raw);
}

CursorSortKey key_of(const domain::IssueIndexEntry& row, Field f) {
  CursorSortKey k;
  k.kind = f;
  if (f == Field::Title) {
    std::string lower = unicode_lower(row.title);
    if (lower.size() > kCursorTitleBytes || row.title.size() > kCursorTitleBytes) {
      k.title = {std::string(head(lower, kCursorTitleBytes)),
                 std::string(head(row.title, kCursorTitleBytes)), true};
    } else {
      k.title = {std::move(lower), row.title, std::nullopt};
    }
  } else {
    k.value = rank_of(row, f);
  }
  return k;
}

// > 0 when `row` comes after the anchor in the list's order.
int compare_to_anchor(const domain::IssueIndexEntry& row, std::string_view row_lower,
                      const CursorAnchor& anchor, Field field, bool desc) {
  const std::uint64_t number = row.issue_ref.number();
  if (anchor.sort_key.kind != field) return three_way(number, anchor.number);
  int c = 0;
  if (field == Field::Title && anchor.sort_key.title.cut.value_or(false))
    c = compare_to_cut_title(row_lower, anchor.sort_key.title);
  else if (field == Field::Title)
    c = compare_titles(row_lower, row.title, anchor.sort_key.title.lower,
                       anchor.sort_key.title.raw);
  else
    c = three_way(rank_of(row, field), anchor.sort_key.value);
  if (desc) c = -c;
  if (c != 0) return c;
  return three_way(number, anchor.number);
}

template <class Convert>
Result<TicketListDto, ErrorDto> cut(std::vector<domain::IssueIndexEntry>& rows, std::uint64_t limit,
                                    const std::optional<std::string>& cursor,
                                    const std::optional<TicketListSortDto>& sort, Convert convert) {
  const std::size_t start = KAVO_TRY(cursor_start(rows, cursor, sort));
  const std::uint64_t far = start > std::numeric_limits<std::uint64_t>::max() - limit
                                ? std::numeric_limits<std::uint64_t>::max()
                                : start + limit;
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(far, rows.size()));
  TicketListDto page;
  if (end > start && far < rows.size())
    page.next_cursor = KAVO_TRY(encode_ticket_cursor(rows[end - 1], sort));
  page.items.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) page.items.push_back(convert(rows[i]));
  return page;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

Result<TicketListPageInput, ErrorDto> TicketListPageInput::from_request(
    TicketListRequestDto request) {
  TicketListPageInput in;
  for (const auto& s : request.statuses) {
    auto status = parse_status(s);
    if (!status) return std::unexpected(to_dto(status.error()));
    if (std::find(in.filter.statuses.begin(), in.filter.statuses.end(), *status) ==
        in.filter.statuses.end())
      in.filter.statuses.push_back(*status);
  }
  for (const auto& p : request.priorities) {
    auto priority = parse_priority(p);
    if (!priority) return std::unexpected(to_dto(priority.error()));
    if (std::find(in.filter.priorities.begin(), in.filter.priorities.end(), *priority) ==
        in.filter.priorities.end())
      in.filter.priorities.push_back(*priority);
  }
  if (request.assigned_agent_id)
    in.filter.assigned_agent = KAVO_TRY(parse_agent_id_dto(*request.assigned_agent_id));
  if (request.sprint_id) in.filter.sprint = KAVO_TRY(parse_sprint_id_dto(*request.sprint_id));
  in.filter.search = std::move(request.text);
  in.cursor = std::move(request.cursor);
  const std::uint64_t limit = request.limit.value_or(kDefaultPageLimit);
  in.limit = std::clamp<std::uint64_t>(limit, 1, kMaxPageLimit);
  in.sort = request.sort;
  return in;
}

void sort_ticket_rows(std::vector<domain::IssueIndexEntry>& rows,
                      const std::optional<TicketListSortDto>& sort) {
  if (!sort || rows.size() < 2) return;
  const Field field = sort->field;
  const bool desc = sort->direction == TicketListSortDirectionDto::Desc;
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  // Each title is lowered once per sort, not once per comparison.
  std::vector<std::string> lower;
  if (field == Field::Title) {
    lower.reserve(rows.size());
    for (const auto& r : rows) lower.push_back(unicode_lower(r.title));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& ra = rows[a];
    const auto& rb = rows[b];
    int c = field == Field::Title ? compare_titles(lower[a], ra.title, lower[b], rb.title)
                                  : three_way(rank_of(ra, field), rank_of(rb, field));
    if (desc) c = -c;
    if (c != 0) return c < 0;
    return ra.issue_ref.number() < rb.issue_ref.number();
  });
  std::vector<domain::IssueIndexEntry> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

Result<std::string, ErrorDto> encode_ticket_cursor(const domain::IssueIndexEntry& row,
                                                   const std::optional<TicketListSortDto>& sort) {
  const CursorSortKey key = key_of(row, field_of(sort));
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("v");
  w.number(std::uint64_t{1});
  w.key("sort");
  if (sort)
    json::write(w, *sort);
  else
    w.null();
  w.key("anchor");
  w.begin_object();
  w.key("number");
  w.number(row.issue_ref.number());
  w.key("sortKey");
  json::write(w, key);
  w.end_object();
  w.end_object();
  return "v1." + base64_encode(w.text(), Base64Alphabet::UrlSafe, Base64Padding::None);
}

Result<std::size_t, ErrorDto> cursor_start(std::span<const domain::IssueIndexEntry> rows,
                                           const std::optional<std::string>& cursor,
                                           const std::optional<TicketListSortDto>& sort) {
  if (!cursor) return 0;
  const std::string_view text = *cursor;
  if (!text.starts_with("v1.")) return std::unexpected(invalid_cursor("unknown version"));
  auto bytes = base64_decode(text.substr(3), Base64Alphabet::UrlSafe, Base64Padding::None);
  if (!bytes) return std::unexpected(invalid_cursor(bytes.error()));
  auto token = json::read<CursorToken>(*bytes);
  if (!token) return std::unexpected(invalid_cursor(token.error().text()));
  if (token->v != 1) return std::unexpected(invalid_cursor("unknown version"));
  if (token->sort != sort) return std::unexpected(invalid_cursor("sort mismatch"));
  if (rows.empty()) return 0;
  const Field field = field_of(sort);
  const bool desc = descending(sort);
  const CursorAnchor& anchor = token->anchor;
  auto after = [&](const domain::IssueIndexEntry& row) {
    const std::string lower = field == Field::Title ? unicode_lower(row.title) : std::string();
    return compare_to_anchor(row, lower, anchor, field, desc) > 0;
  };
  if (anchor.sort_key.kind == field && field == Field::Title &&
      anchor.sort_key.title.cut.value_or(false)) {
    // A cut title places the page exactly after the anchor's own ticket
    // while it keeps its title; once that ticket is gone or retitled, the
    // titles that begin as the anchor's come in number order.
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].issue_ref.number() == anchor.number &&
          begins_with_cut_title(rows[i], unicode_lower(rows[i].title), anchor.sort_key.title))
        return i + 1;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (after(rows[i])) return i;
    return rows.size();
  }
  if (anchor.sort_key.kind == field) {
    // The rows are in the order the anchor is compared by: the rows after
    // it form a tail.
    return static_cast<std::size_t>(
        std::partition_point(rows.begin(), rows.end(), [&](const auto& r) { return !after(r); }) -
        rows.begin());
  }
  // A key of another kind compares by number alone, which the rows need not
  // be ordered by.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (after(rows[i])) return i;
  return rows.size();
}

Result<TicketListDto, ErrorDto> paginate(std::vector<domain::IssueIndexEntry> rows,
                                         std::uint64_t limit,
                                         const std::optional<std::string>& cursor,
                                         const std::optional<TicketListSortDto>& sort) {
  return cut(rows, limit, cursor, sort,
             [](const domain::IssueIndexEntry& r) { return TicketSummaryDto::from_row(r); });
}

Result<TicketListDto, ErrorDto> paginate_with_sprints(std::vector<domain::IssueIndexEntry> rows,
                                                      std::uint64_t limit,
                                                      const std::optional<std::string>& cursor,
                                                      const std::optional<TicketListSortDto>& sort,
                                                      std::span<const SprintListEntry> sprints) {
  return cut(rows, limit, cursor, sort, [&](const domain::IssueIndexEntry& r) {
    return TicketSummaryDto::from_row_with_sprints(r, sprints);
  });
}

}  // namespace kavo::backend::dto
