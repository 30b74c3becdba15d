// Ticket requests and list cursors under the JSON fuzzer: every input is
// read, as the doors' sorted tree, by every ticket and sprint request
// reader, converted where a conversion exists, and taken as a list cursor
// over a fixed list in every sort. Nothing may crash or trip a sanitizer;
// refusals are expected.
#include <vector>

#include "backend/dto/ticket_conversion.hpp"
#include "backend/dto/ticket_list.hpp"
#include "backend/dto/ticket_requests.hpp"
#include "base/base64.hpp"
#include "json/fuzz/engine.hpp"
#include "json/json.hpp"

namespace kavo::backend::dto {
namespace {

template <class T>
std::optional<T> read_as(const json::Value& tree) {
  auto r = read_request<T>(tree);
  fuzz::g_outcomes.push_back(r ? std::string("ok") : fuzz::outline(r.error().message));
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::vector<domain::IssueIndexEntry> fixed_rows() {
  std::vector<domain::IssueIndexEntry> rows;
  const char* const titles[] = {"b", "a", "A", "Émile", "", "a"};
  for (std::uint64_t n = 1; n <= 6; ++n) {
    domain::IssueIndexEntry r;
    r.issue_ref = domain::IssueRef(n);
    r.path = std::to_string(n);
    r.title = titles[n - 1];
    r.status = static_cast<domain::IssueStatus>(n % 4);
    r.priority = static_cast<domain::IssuePriority>((n * 3) % 4);
    rows.push_back(r);
  }
  return rows;
}

void shapes(const fuzz::Input& in) {
  auto parsed = json::parse(in.text());
  if (parsed) {
    parsed->sort_keys();
    const json::Value& tree = *parsed;
    if (auto r = read_as<TicketCreateRequestDto>(tree)) (void)create_input({}, std::move(*r), {});
    if (auto r = read_as<TicketUpdateRequestDto>(tree)) (void)update_input({}, std::move(*r), {});
    read_as<TicketReadRequestDto>(tree);
    read_as<TicketDeleteRequestDto>(tree);
    read_as<TicketAssignRequestDto>(tree);
    read_as<OpenTicketChatRequestDto>(tree);
    read_as<CloseTicketChatRequestDto>(tree);
    if (auto r = read_as<TicketLinkRequestDto>(tree)) (void)parse_link_request(std::move(*r));
    read_as<TicketLinkCommandRequestDto>(tree);
    read_as<TicketUnlinkCommandRequestDto>(tree);
    read_as<TicketUpdateCarnetRequestDto>(tree);
    read_as<SprintListRequestDto>(tree);
    read_as<SprintCreateRequestDto>(tree);
    read_as<SprintRenameRequestDto>(tree);
    read_as<SprintDeleteRequestDto>(tree);
    read_as<SprintReorderRequestDto>(tree);
    read_as<TicketSprintAssignRequestDto>(tree);
    read_as<TicketSprintUnassignRequestDto>(tree);
    if (auto r = read_as<TicketListRequestDto>(tree)) {
      auto page = TicketListPageInput::from_request(std::move(*r));
      if (page) {
        auto rows = fixed_rows();
        sort_ticket_rows(rows, page->sort);
        (void)paginate(std::move(rows), page->limit, page->cursor, page->sort);
      }
    }
  }
  // The bytes as a cursor, and as the token inside one.
  static const auto rows = fixed_rows();
  const std::string text(in.text());
  const std::string wrapped =
      "v1." + base64_encode(text, Base64Alphabet::UrlSafe, Base64Padding::None);
  for (const std::string* cursor : {&text, &wrapped}) {
    for (auto f : {TicketListSortFieldDto::Number, TicketListSortFieldDto::Priority,
                   TicketListSortFieldDto::Status, TicketListSortFieldDto::Title}) {
      for (auto d : {TicketListSortDirectionDto::Asc, TicketListSortDirectionDto::Desc}) {
        auto sorted = rows;
        const TicketListSortDto sort{f, d};
        sort_ticket_rows(sorted, sort);
        auto start = cursor_start(sorted, *cursor, sort);
        fuzz::g_outcomes.push_back(start ? "start " + std::to_string(*start)
                                         : fuzz::outline(start.error().message));
      }
    }
    auto start = cursor_start(rows, *cursor, std::nullopt);
    fuzz::g_outcomes.push_back(start ? "start " + std::to_string(*start)
                                     : fuzz::outline(start.error().message));
  }
}

const char* const kSeeds[] = {
    R"({"title":"T","links":[{"targetRef":"#2","kind":"blocks"}],"assignedAgentIds":["00000000-0000-4000-8000-000000000001"]})",
    R"({"ref":"#1","expectedVersion":2,"status":"QA","priority":"low","assignedAgentIds":[]})",
    R"(["","#1","#2","blocks",3])",
    R"({"statuses":["open"],"priorities":["high"],"sort":{"field":"title","direction":"desc"},"limit":2,"cursor":"v1.eyJ2IjoxLCJzb3J0IjpudWxsLCJhbmNob3IiOnsibnVtYmVyIjoyLCJzb3J0S2V5Ijp7ImtpbmQiOiJudW1iZXIiLCJ2YWx1ZSI6Mn19fQ"})",
    R"({"v":1,"sort":{"field":"title","direction":"asc"},"anchor":{"number":2,"sortKey":{"kind":"title","value":{"lower":"ab","raw":"Ab"}}}})",
    R"([1,["status","desc"],[5,{"value":2,"kind":"status"}]])",
    R"({"sprintId":"{00000000-0000-4000-8000-000000000001}","name":"n","expectedVersion":1,"orderedIds":["urn:uuid:00000000-0000-4000-8000-000000000001"]})",
};

const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::backend::dto
