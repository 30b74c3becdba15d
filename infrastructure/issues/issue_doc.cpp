#include "infrastructure/issues/issue_doc.hpp"

#include <fmt/format.h>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/documents.hpp"
#include "infrastructure/issues/files.hpp"
#include "infrastructure/issues/frontmatter.hpp"
#include "infrastructure/store/document.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::issues {

namespace document = store::document;
using domain::Issue;
using domain::IssueStoreError;

namespace {

IssueStoreError invalid(std::string text) { return IssueStoreError::Invalid{std::move(text)}; }

template <class T>
Result<T, IssueStoreError> json_field(const FrontmatterMap& map, std::string_view key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::unexpected(invalid(missing_key(key)));
  auto value = json::read<T>(it->second);
  if (!value) return std::unexpected(invalid(value.error().text()));
  return std::move(*value);
}

Result<std::uint64_t, IssueStoreError> u64_field(const FrontmatterMap& map, std::string_view key) {
  auto n = parse_plain_u64(map, key);
  if (!n) return std::unexpected(invalid(std::move(n.error())));
  return *n;
}

Result<std::uint64_t, IssueStoreError> positive(const FrontmatterMap& map, std::string_view key,
                                                domain::IssueError zero) {
  const auto n = KAVO_TRY(u64_field(map, key));
  if (n == 0) return std::unexpected(invalid(zero.message()));
  return n;
}

Result<FrontmatterMap, IssueStoreError> front_matter(std::string_view text,
                                                     std::string_view& body) {
  auto split = split_frontmatter(text);
  if (!split) return std::unexpected(invalid(std::move(split.error())));
  body = split->body;
  auto map = parse_frontmatter_map(split->frontmatter);
  if (!map) return std::unexpected(invalid(std::move(map.error())));
  return std::move(*map);
}

}  // namespace

std::string issue_root(std::string_view root) {
  return document::join(root, {".kavoi", "tickets"});
}
std::string index_path(std::string_view root) {
  return document::join(root, {".kavoi", "tickets", "index.json"});
}
std::string issue_dir(std::string_view root, std::uint64_t number) {
  return document::join(root, {".kavoi", "tickets", std::to_string(number)});
}
std::string mutation_lock_path(std::string_view root) {
  return document::join(root, {".kavoi", "tickets", "mutation.lock"});
}

std::string render_issue_doc(const Issue& i) {
  return fmt::format(
      "---\nid: {}\nnumber: {}\ntitle: {}\nstatus: {}\npriority: {}\nsprint: {}\nlinks: "
      "{}\nagentRefs: {}\ncreatedBy: {}\nupdatedBy: {}\ncreatedAt: {}\nupdatedAt: {}\nversion: "
      "{}\n---\n{}",
      json::write_compact(i.id), i.number, json::write_compact(i.title),
      json::write_compact(i.status), json::write_compact(i.priority), json::write_compact(i.sprint),
      write_links(i.links), write_agent_refs(i.agent_refs), json::write_compact(i.created_by),
      json::write_compact(i.updated_by), i.created_at, i.updated_at, i.version, i.description);
}

std::string render_carnet_doc(const Issue& i) {
  return fmt::format("---\nissueRef: {}\nversion: {}\nupdatedBy: {}\nupdatedAt: {}\n---\n{}",
                     json::write_compact(i.ref()), i.version, json::write_compact(i.updated_by),
                     i.updated_at, i.carnet);
}

Result<Issue, IssueStoreError> parse_issue_doc(std::string_view text) {
  std::string_view body;
  const auto map = KAVO_TRY(front_matter(text, body));
  Issue issue;
  const auto id_text = KAVO_TRY(json_field<std::string>(map, "id"));
  const auto uuid = Uuid::parse(id_text);
  if (!uuid) return std::unexpected(invalid(uuid.error()));
  issue.id = domain::IssueId::from_uuid(*uuid);
  issue.number = KAVO_TRY(positive(map, "number", domain::IssueError::ZeroNumber{}));
  issue.title = KAVO_TRY(json_field<std::string>(map, "title"));
  issue.status = KAVO_TRY(json_field<domain::IssueStatus>(map, "status"));
  issue.priority = KAVO_TRY(json_field<domain::IssuePriority>(map, "priority"));
  if (map.contains("sprint"))
    issue.sprint = KAVO_TRY(json_field<std::optional<domain::SprintId>>(map, "sprint"));
  issue.links = KAVO_TRY(json_field<std::vector<domain::IssueLink>>(map, "links"));
  issue.agent_refs = KAVO_TRY(json_field<std::vector<domain::AgentIssueRef>>(map, "agentRefs"));
  issue.created_by = KAVO_TRY(json_field<domain::IssueActor>(map, "createdBy"));
  issue.updated_by = KAVO_TRY(json_field<domain::IssueActor>(map, "updatedBy"));
  issue.created_at = KAVO_TRY(u64_field(map, "createdAt"));
  issue.updated_at = KAVO_TRY(u64_field(map, "updatedAt"));
  issue.version = KAVO_TRY(positive(map, "version", domain::IssueError::ZeroVersion{}));
  issue.description = std::string(body);
  auto checked = Issue::rehydrate(std::move(issue));
  if (!checked) return std::unexpected(invalid(checked.error().message()));
  return std::move(*checked);
}

Result<domain::IssueCarnet, IssueStoreError> parse_carnet_doc(std::string_view text) {
  std::string_view body;
  const auto map = KAVO_TRY(front_matter(text, body));
  domain::IssueCarnet carnet;
  const auto ref_text = KAVO_TRY(json_field<std::string>(map, "issueRef"));
  const auto ref = domain::IssueRef::from_str(ref_text);
  if (!ref) return std::unexpected(invalid(ref.error().message()));
  carnet.issue_ref = *ref;
  carnet.version = KAVO_TRY(positive(map, "version", domain::IssueError::ZeroVersion{}));
  carnet.updated_by = KAVO_TRY(json_field<domain::IssueActor>(map, "updatedBy"));
  carnet.updated_at = KAVO_TRY(u64_field(map, "updatedAt"));
  carnet.text = std::string(body);
  return carnet;
}

Result<std::string, IssueStoreError> read_string(std::string_view path) {
  LocalFileSystem fs;
  auto bytes = fs.read(path);
  if (!bytes) {
    if (std::holds_alternative<domain::FsError::NotFound>(bytes.error().value))
      return std::unexpected(IssueStoreError::NotFound{});
    return std::unexpected(io_error(bytes.error()));
  }
  if (auto bad = document::utf8_error(*bytes))
    return std::unexpected(IssueStoreError::Store{fmt::format("{}: {}", path, *bad)});
  return std::move(*bytes);
}

Result<Issue, IssueStoreError> load_issue(std::string_view root, std::uint64_t number) {
  const std::string dir = issue_dir(root, number);
  const auto text = KAVO_TRY(read_string(dir + "/issue.md"));
  auto issue = KAVO_TRY(parse_issue_doc(text));
  auto carnet_text = read_string(dir + "/carnet.md");
  if (!carnet_text) {
    if (!std::holds_alternative<IssueStoreError::NotFound>(carnet_text.error().value))
      return std::unexpected(std::move(carnet_text.error()));
    return issue;
  }
  const auto carnet = KAVO_TRY(parse_carnet_doc(*carnet_text));
  issue.carnet = carnet.text;
  auto checked = Issue::rehydrate(std::move(issue));
  if (!checked) return std::unexpected(invalid(checked.error().message()));
  return std::move(*checked);
}

Result<void, IssueStoreError> save_issue(std::string_view root, const Issue& issue) {
  const std::string dir = issue_dir(root, issue.number);
  KAVO_TRY(write_atomic(dir + "/issue.md", render_issue_doc(issue)));
  KAVO_TRY(write_atomic(dir + "/carnet.md", render_carnet_doc(issue)));
  return {};
}

}  // namespace kavo::infrastructure::issues
