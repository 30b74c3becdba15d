#include "backend/dto/ticket_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "json/json.hpp"

namespace kavo::backend::dto {
namespace {

using ::testing::StartsWith;
using Field = TicketListSortFieldDto;
using Dir = TicketListSortDirectionDto;
using domain::IssuePriority;
using domain::IssueStatus;

domain::IssueIndexEntry row(std::uint64_t n, std::string title = "t",
                            IssueStatus s = IssueStatus::Open,
                            IssuePriority p = IssuePriority::Low) {
  domain::IssueIndexEntry r;
  r.issue_ref = domain::IssueRef(n);
  r.path = std::to_string(n);
  r.title = std::move(title);
  r.status = s;
  r.priority = p;
  return r;
}

std::vector<std::uint64_t> numbers(const std::vector<domain::IssueIndexEntry>& rows) {
  std::vector<std::uint64_t> out;
  for (const auto& r : rows) out.push_back(r.issue_ref.number());
  return out;
}

std::vector<std::string> refs(const TicketListDto& page) {
  std::vector<std::string> out;
  for (const auto& i : page.items) out.push_back(i.ref);
  return out;
}

TicketListRequestDto request(std::string_view text) {
  auto v = json::parse(text);
  v->sort_keys();
  return *read_request<TicketListRequestDto>(*v);
}

TEST(TicketList, PageInput) {
  const struct {
    std::string request;
    std::string expected;
  } cases[] = {
      {"{}", "limit 100, statuses 0, priorities 0"},
      {R"({"limit":0})", "limit 1, statuses 0, priorities 0"},
      {R"({"limit":1000})", "limit 500, statuses 0, priorities 0"},
      {R"({"limit":18446744073709551615})", "limit 500, statuses 0, priorities 0"},
      {R"({"limit":37,"statuses":["open","open","QA"],"priorities":["high","low","high"]})",
       "limit 37, statuses 2, priorities 2"},
      {R"({"statuses":["Open"]})", "INVALID: invalid ticket status: Open"},
      {R"({"statuses":["x"],"priorities":["y"]})", "INVALID: invalid ticket status: x"},
      {R"({"priorities":["y"],"assignedAgentId":"z"})", "INVALID: invalid ticket priority: y"},
      {R"({"assignedAgentId":"z","sprintId":"q"})",
       "INVALID: invalid agent id: invalid character: found `z` at 0"},
      {R"({"sprintId":""})", "INVALID: invalid sprint id: invalid length: found 0"},
      {R"({"statuses":["x"],"cursor":"garbage"})", "INVALID: invalid ticket status: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto in = TicketListPageInput::from_request(request(c.request));
    if (!in) {
      EXPECT_EQ(in.error().code + ": " + in.error().message, c.expected);
      continue;
    }
    EXPECT_EQ(fmt::format("limit {}, statuses {}, priorities {}", in->limit,
                          in->filter.statuses.size(), in->filter.priorities.size()),
              c.expected);
  }
  auto full = TicketListPageInput::from_request(request(
      R"({"statuses":["closed","open"],"text":" x ","cursor":"c","sort":{"field":"title","direction":"desc"},"sprintId":"00000000-0000-4000-8000-000000000001","assignedAgentId":"00000000000040008000000000000002"})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->filter.statuses, (std::vector{IssueStatus::Closed, IssueStatus::Open}));
  EXPECT_EQ(full->filter.search, " x ");
  EXPECT_EQ(full->cursor, "c");
  EXPECT_EQ(full->sort, (TicketListSortDto{Field::Title, Dir::Desc}));
  EXPECT_EQ(full->filter.assigned_agent->to_string(), "00000000-0000-4000-8000-000000000002");
  EXPECT_EQ(full->filter.sprint->to_string(), "00000000-0000-4000-8000-000000000001");
}

TEST(TicketList, Order) {
  const std::vector<domain::IssueIndexEntry> rows = {
      row(1, "b", IssueStatus::Closed, IssuePriority::Critical),
      row(2, "a", IssueStatus::Qa, IssuePriority::Low),
      row(3, "A", IssueStatus::Open, IssuePriority::Critical),
      row(4, "a", IssueStatus::Qa, IssuePriority::Medium),
      row(5, "Émile", IssueStatus::InProgress, IssuePriority::High),
      row(6, "éclair", IssueStatus::Open, IssuePriority::Low),
  };
  const struct {
    std::optional<TicketListSortDto> sort;
    std::vector<std::uint64_t> expected;
  } cases[] = {
      {std::nullopt, {1, 2, 3, 4, 5, 6}},
      {TicketListSortDto{Field::Number, Dir::Desc}, {6, 5, 4, 3, 2, 1}},
      {TicketListSortDto{Field::Priority, Dir::Desc}, {1, 3, 5, 4, 2, 6}},
      {TicketListSortDto{Field::Priority, Dir::Asc}, {2, 6, 4, 5, 1, 3}},
      {TicketListSortDto{Field::Status, Dir::Asc}, {3, 6, 5, 2, 4, 1}},
      // Lower-case forms first ("é" sorts after ASCII as UTF-8 bytes), then
      // the title as given; ties by number in both directions.
      {TicketListSortDto{Field::Title, Dir::Asc}, {3, 2, 4, 1, 6, 5}},
      {TicketListSortDto{Field::Title, Dir::Desc}, {5, 6, 1, 2, 4, 3}},
  };
  for (const auto& c : cases) {
    auto sorted = rows;
    sort_ticket_rows(sorted, c.sort);
    EXPECT_EQ(numbers(sorted), c.expected) << (c.sort ? json::write_compact(*c.sort) : "none");
  }
  EXPECT_EQ(unicode_lower("ÉCOLE İ ΣΑΣ"), "école i̇ σας");
}

TEST(TicketList, Pages) {
  std::vector<domain::IssueIndexEntry> rows;
  for (std::uint64_t n = 1; n <= 5; ++n) rows.push_back(row(n));
  auto first = paginate(rows, 5, std::nullopt, std::nullopt);
  EXPECT_EQ(refs(*first), (std::vector<std::string>{"#1", "#2", "#3", "#4", "#5"}));
  EXPECT_FALSE(first->next_cursor);
  auto two = paginate(rows, 4, std::nullopt, std::nullopt);
  ASSERT_TRUE(two->next_cursor);
  auto rest = paginate(rows, 4, two->next_cursor, std::nullopt);
  EXPECT_EQ(refs(*rest), std::vector<std::string>{"#5"});
  EXPECT_FALSE(rest->next_cursor);
  auto huge =
      paginate(rows, std::numeric_limits<std::uint64_t>::max(), two->next_cursor, std::nullopt);
  EXPECT_EQ(refs(*huge), std::vector<std::string>{"#5"});

  auto empty = paginate({}, 10, std::nullopt, std::nullopt);
  EXPECT_EQ(json::write_compact(*empty), R"({"items":[]})");
  EXPECT_EQ(paginate({}, 10, "v2.x", std::nullopt).error().message,
            "Invalid cursor: unknown version");

  // The anchor is gone: the page starts after where it stood.
  rows.erase(rows.begin() + 3);
  auto after_delete = paginate(rows, 10, two->next_cursor, std::nullopt);
  EXPECT_EQ(refs(*after_delete), std::vector<std::string>{"#5"});

  std::vector<SprintListEntry> sprints = {{{.id = domain::SprintId::new_random(),
                                            .path = {},
                                            .order = 3,
                                            .name = "S",
                                            .status = domain::SprintStatus::Active,
                                            .updated_at = 0,
                                            .version = 1},
                                           1}};
  rows[0].sprint = sprints[0].sprint.id;
  auto with = paginate_with_sprints(rows, 1, std::nullopt, std::nullopt, sprints);
  ASSERT_TRUE(with->items[0].sprint);
  EXPECT_EQ(with->items[0].sprint->name, "S");
}

TEST(TicketList, TitleCursorContinuesAfterEqualTitles) {
  std::vector<domain::IssueIndexEntry> rows = {row(1, "b"), row(2, "a"), row(3, "A"), row(4, "a"),
                                               row(5, "A")};
  const TicketListSortDto by_title{Field::Title, Dir::Asc};
  sort_ticket_rows(rows, by_title);
  auto first = paginate(rows, 1, std::nullopt, by_title);
  EXPECT_EQ(refs(*first), std::vector<std::string>{"#3"});
  auto next = paginate(rows, 10, first->next_cursor, by_title);
  EXPECT_EQ(refs(*next), (std::vector<std::string>{"#5", "#2", "#4", "#1"}));
}

// Titles far longer than a cursor carries: every page's cursor stays
// small, and a walk shows each ticket once, in order, also when titles
// share their first bytes and when the anchor's ticket goes.
TEST(TicketList, TitleWalkPastVeryLongTitles) {
  const std::string long_a(450001, 'a');
  const std::string accented = std::string(255, 'a') + "\xC3\x89" + std::string(1000, 'z');
  std::vector<domain::IssueIndexEntry> rows = {
      row(1, long_a + "b"), row(2, "b"), row(3, long_a), row(4, long_a + "A"),
      row(5, accented),     row(6, "a"), row(7, long_a + "a"), row(8, long_a)};
  for (const auto dir : {Dir::Asc, Dir::Desc}) {
    const TicketListSortDto by_title{Field::Title, dir};
    auto sorted = rows;
    sort_ticket_rows(sorted, by_title);
    std::vector<std::uint64_t> walked;
    std::optional<std::string> cursor;
    for (int pages = 0; pages < 20; ++pages) {
      auto page = paginate(sorted, 1, cursor, by_title);
      ASSERT_TRUE(page) << page.error().message;
      for (const auto& item : page->items) walked.push_back(std::stoull(item.path));
      cursor = page->next_cursor;
      if (!cursor) break;
      EXPECT_LT(cursor->size(), 2000u);
    }
    EXPECT_EQ(walked, numbers(sorted));
  }

  // The anchor's ticket is deleted: the page goes on after where it
  // stood, the titles that begin as the anchor's by number.
  const TicketListSortDto by_title{Field::Title, Dir::Asc};
  sort_ticket_rows(rows, by_title);
  ASSERT_EQ(numbers(rows), (std::vector<std::uint64_t>{6, 3, 8, 4, 7, 1, 5, 2}));
  auto first = paginate(rows, 2, std::nullopt, by_title);
  ASSERT_TRUE(first->next_cursor);
  rows.erase(rows.begin() + 1);
  auto rest = paginate(rows, 10, first->next_cursor, by_title);
  ASSERT_TRUE(rest) << rest.error().message;
  EXPECT_EQ(refs(*rest), (std::vector<std::string>{"#8", "#4", "#7", "#1", "#5", "#2"}));
}

TEST(TicketList, CursorTextAndRefusals) {
  const TicketListSortDto by_priority{Field::Priority, Dir::Desc};
  EXPECT_EQ(
      *encode_ticket_cursor(row(12, "t", IssueStatus::Open, IssuePriority::High), by_priority),
      "v1."
      "eyJ2IjoxLCJzb3J0Ijp7ImZpZWxkIjoicHJpb3JpdHkiLCJkaXJlY3Rpb24iOiJkZXNjIn0sImFuY2hvciI6eyJudW1i"
      "ZXIiOjEyLCJzb3J0S2V5Ijp7ImtpbmQiOiJwcmlvcml0eSIsInZhbHVlIjoyfX19");
  const auto unsorted = *encode_ticket_cursor(row(2), std::nullopt);
  EXPECT_EQ(*base64_decode(unsorted.substr(3), Base64Alphabet::UrlSafe, Base64Padding::None),
            R"({"v":1,"sort":null,"anchor":{"number":2,"sortKey":{"kind":"number","value":2}}})");
  const auto titled =
      *encode_ticket_cursor(row(2, "Ab"), TicketListSortDto{Field::Title, Dir::Asc});
  EXPECT_EQ(
      *base64_decode(titled.substr(3), Base64Alphabet::UrlSafe, Base64Padding::None),
      R"({"v":1,"sort":{"field":"title","direction":"asc"},"anchor":{"number":2,"sortKey":{"kind":"title","value":{"lower":"ab","raw":"Ab"}}}})");

  const std::vector<domain::IssueIndexEntry> rows = {row(1), row(2), row(3)};
  const std::optional<TicketListSortDto> none;
  const std::optional<TicketListSortDto> title_asc = TicketListSortDto{Field::Title, Dir::Asc};
  const std::optional<TicketListSortDto> title_desc = TicketListSortDto{Field::Title, Dir::Desc};
  const struct {
    std::string cursor;
    std::optional<TicketListSortDto> sort;
    std::string expected;  // a start index, or the message's beginning
  } cases[] = {
      {unsorted, none, "2"},
      {unsorted, title_asc, "Invalid cursor: sort mismatch"},
      {titled, title_desc, "Invalid cursor: sort mismatch"},
      {titled, none, "Invalid cursor: sort mismatch"},
      {"v2.eyJ2IjoxfQ", none, "Invalid cursor: unknown version"},
      {"v1", none, "Invalid cursor: unknown version"},
      {"", none, "Invalid cursor: unknown version"},
      {"v1."
       "eyJ2IjoyLCJzb3J0IjpudWxsLCJhbmNob3IiOnsibnVtYmVyIjoxLCJzb3J0S2V5Ijp7ImtpbmQiOiJudW1iZXIiLCJ"
       "2YWx1ZSI6MX19fQ",
       none, "Invalid cursor: unknown version"},
      {unsorted + "=", none, "Invalid cursor: Invalid padding"},
      {"v1.ab+c", none, "Invalid cursor: Invalid symbol 43, offset 2."},
      {"v1.abcde", none, "Invalid cursor: Invalid input length: 5"},
      {"v1.ab", none, "Invalid cursor: Invalid last symbol 98, offset 1."},
      {"v1.", none, "Invalid cursor: EOF while parsing a value"},
      // Keys in any order, unknown ones skipped, arrays for records.
      {"v1."
       "eyJhbmNob3IiOnsic29ydEtleSI6eyJ2YWx1ZSI6eyJyYXciOiJBIiwibG93ZXIiOiJhIn0sImtpbmQiOiJ0aXRsZSJ"
       "9LCJudW1iZXIiOjN9LCJ2IjoxLCJzb3J0IjpbInRpdGxlIiwiYXNjIl0sIngiOjF9",
       title_asc, "0"},
      {"v1.WzEsbnVsbCxbNSxbInN0YXR1cyIsMl1dXQ", none, "3"},
      // A key of another kind than the sort compares by number alone.
      {"v1."
       "eyJ2IjoxLCJhbmNob3IiOnsibnVtYmVyIjoyLCJzb3J0S2V5Ijp7ImtpbmQiOiJ0aXRsZSIsInZhbHVlIjp7Imxvd2V"
       "yIjoiYiIsInJhdyI6IkIifX19fQ",
       none, "2"},
      {"v1.eyJ2IjoxLCJ2IjoxfQ", none, "Invalid cursor: duplicate field `v`"},
      {"v1.eyJ2IjoxLCJhbmNob3IiOnsibnVtYmVyIjoyLCJzb3J0S2V5Ijp7ImtpbmQiOiJzaXplIiwidmFsdWUiOjF9fX0",
       none,
       "Invalid cursor: unknown variant `size`, expected one of `number`, `priority`, `status`, "
       "`title`"},
      {"v1."
       "eyJ2IjoxLCJhbmNob3IiOnsibnVtYmVyIjoyLCJzb3J0S2V5Ijp7ImtpbmQiOiJ0aXRsZSIsInZhbHVlIjpbImEiLCJ"
       "BIl19fX0",
       none,
       "Invalid cursor: invalid type: sequence, expected struct variant "
       "TicketCursorSortKey::Title"},
      {"v1.eyJ2IjoxLCJhbmNob3IiOnsibnVtYmVyIjoyfX0", none,
       "Invalid cursor: missing field `sortKey`"},
      {"v1."
       "eyJ2IjoxLCJzb3J0Ijp7ImZpZWxkIjoidGl0bGUifSwiYW5jaG9yIjp7Im51bWJlciI6Miwic29ydEtleSI6eyJraW5"
       "kIjoibnVtYmVyIiwidmFsdWUiOjF9fX0",
       none, "Invalid cursor: missing field `direction`"},
      {"v1."
       "eyJ2IjoxLCJhbmNob3IiOnsibnVtYmVyIjoyLCJzb3J0S2V5Ijp7ImtpbmQiOiJzdGF0dXMiLCJ2YWx1ZSI6MjU2fX1"
       "9",
       none, "Invalid cursor: invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor);
    auto start = cursor_start(rows, c.cursor, c.sort);
    if (start) {
      EXPECT_EQ(std::to_string(*start), c.expected);
    } else {
      EXPECT_EQ(start.error().code, "INVALID");
      EXPECT_THAT(start.error().message, StartsWith(c.expected));
    }
  }
  EXPECT_EQ(*cursor_start({}, unsorted, none), 0u);
  EXPECT_EQ(*cursor_start(rows, std::nullopt, none), 0u);
}

// Pages walked while the list changes under them: every row that is there
// throughout with an unchanged key is listed exactly once, in order.
TEST(TicketList, CursorStability) {
  const std::optional<TicketListSortDto> sorts[] = {
      std::nullopt,
      TicketListSortDto{Field::Number, Dir::Asc},
      TicketListSortDto{Field::Number, Dir::Desc},
      TicketListSortDto{Field::Priority, Dir::Asc},
      TicketListSortDto{Field::Priority, Dir::Desc},
      TicketListSortDto{Field::Status, Dir::Asc},
      TicketListSortDto{Field::Status, Dir::Desc},
      TicketListSortDto{Field::Title, Dir::Asc},
      TicketListSortDto{Field::Title, Dir::Desc},
  };
  const char* const kTitles[] = {"alpha", "Alpha", "beta", "Éclair", "éclair", "zeta", "Zeta", ""};
  for (const auto& sort : sorts) {
    SCOPED_TRACE(sort ? json::write_compact(*sort) : "none");
    std::mt19937 rng(7);
    auto random_row = [&](std::uint64_t n) {
      return row(n, kTitles[rng() % 8], static_cast<IssueStatus>(rng() % 4),
                 static_cast<IssuePriority>(rng() % 4));
    };
    std::map<std::uint64_t, domain::IssueIndexEntry> live;
    std::uint64_t next = 1;
    for (; next <= 10000; ++next) live.emplace(next, random_row(next));
    const auto original = live;
    std::set<std::uint64_t> touched;  // deleted or re-keyed at some point
    std::vector<std::uint64_t> seen;
    std::optional<std::string> cursor;
    int pages = 0;
    do {
      std::vector<domain::IssueIndexEntry> rows;
      for (const auto& [n, r] : live) rows.push_back(r);
      sort_ticket_rows(rows, sort);
      auto page = paginate(std::move(rows), 500, cursor, sort);
      ASSERT_TRUE(page) << page.error().message;
      for (const auto& item : page->items) seen.push_back(std::stoull(item.path));
      cursor = page->next_cursor;
      // Changes between pages: new rows, deletions, re-keyed rows.
      for (int i = 0; i < 50; ++i) {
        live.emplace(next, random_row(next));
        ++next;
        const std::uint64_t victim = 1 + rng() % (next - 1);
        if (live.erase(victim)) touched.insert(victim);
        const std::uint64_t changed = 1 + rng() % (next - 1);
        if (auto it = live.find(changed); it != live.end()) {
          const auto before = it->second;
          it->second = random_row(changed);
          if (it->second.title != before.title || it->second.status != before.status ||
              it->second.priority != before.priority)
            touched.insert(changed);
        }
      }
      ASSERT_LT(++pages, 1000);
    } while (cursor);
    std::map<std::uint64_t, int> count;
    for (auto n : seen) ++count[n];
    for (const auto& [n, r] : original) {
      if (touched.contains(n)) continue;
      EXPECT_EQ(count[n], 1) << "#" << n;
    }
    // The stable rows come in the list's order.
    std::vector<domain::IssueIndexEntry> stable;
    for (auto n : seen)
      if (original.contains(n) && !touched.contains(n)) stable.push_back(original.at(n));
    auto sorted = stable;
    sort_ticket_rows(sorted, sort);
    if (!sort)
      std::sort(sorted.begin(), sorted.end(),
                [](auto& a, auto& b) { return a.issue_ref < b.issue_ref; });
    EXPECT_EQ(numbers(stable), numbers(sorted));
  }
}

}  // namespace
}  // namespace kavo::backend::dto
