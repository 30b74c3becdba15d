#include "infrastructure/sprints/store.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "domain/project.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/documents.hpp"
#include "infrastructure/issues/files.hpp"
#include "infrastructure/issues/frontmatter.hpp"
#include "infrastructure/issues/issue_doc.hpp"
#include "infrastructure/store/document.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::sprints {

namespace document = store::document;
using domain::IssueStoreError;
using domain::Sprint;
using domain::SprintIndexEntry;
using domain::SprintStoreError;
using Entries = std::vector<SprintIndexEntry>;

namespace {

SprintStoreError invalid(std::string text) { return SprintStoreError::Invalid{std::move(text)}; }

// The shared file routines speak the ticket store's error; their cases map
// one to one.
SprintStoreError from_issue_error(const IssueStoreError& e) {
  if (std::holds_alternative<IssueStoreError::NotFound>(e.value))
    return SprintStoreError::NotFound{};
  if (const auto* s = std::get_if<IssueStoreError::Store>(&e.value))
    return SprintStoreError::Store{s->text};
  return SprintStoreError::Store{e.message()};
}

template <class T>
Result<T, SprintStoreError> lift(Result<T, IssueStoreError> r) {
  if (!r) return std::unexpected(from_issue_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

template <class T>
Result<T, SprintStoreError> json_field(const issues::FrontmatterMap& map, std::string_view key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::unexpected(invalid(issues::missing_key(key)));
  auto value = json::read<T>(it->second);
  if (!value) return std::unexpected(invalid(value.error().text()));
  return std::move(*value);
}

Result<std::uint64_t, SprintStoreError> u64_field(const issues::FrontmatterMap& map,
                                                  std::string_view key) {
  auto n = issues::parse_plain_u64(map, key);
  if (!n) return std::unexpected(invalid(std::move(n.error())));
  return *n;
}

Result<void, SprintStoreError> check(const Sprint& sprint) {
  if (auto valid = sprint.validate(); !valid)
    return std::unexpected(invalid(valid.error().message()));
  return {};
}

Result<bool, SprintStoreError> sprint_exists(std::string_view root, domain::SprintId id) {
  std::error_code ec;
  const bool found = std::filesystem::exists(sprint_dir(root, id) + "/sprint.md", ec);
  if (ec)
    return std::unexpected(from_issue_error(issues::io_error(sprint_dir(root, id), ec.value())));
  return found;
}

Result<issues::LockFile, SprintStoreError> lock_mutations(std::string_view root) {
  return lift(
      issues::acquire_lock(document::join(sprint_root(root), {"mutation.lock"}), kSprintLockLabel));
}

Result<Sprint, SprintStoreError> load_sprint(std::string_view root, domain::SprintId id) {
  const auto text = KAVO_TRY(lift(issues::read_string(sprint_dir(root, id) + "/sprint.md")));
  return parse_sprint_doc(text);
}

Result<void, SprintStoreError> save_sprint(std::string_view root, const Sprint& sprint) {
  return lift(
      issues::write_atomic(sprint_dir(root, sprint.id) + "/sprint.md", render_sprint_doc(sprint)));
}

Result<void, SprintStoreError> write_index(std::string_view root, const Entries& entries) {
  return lift(issues::write_atomic(index_path(root),
                                   issues::write_sprint_index(issues::SprintIndexDoc{1, entries})));
}

void sort_by_order(Entries& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.order < b.order; });
}

}  // namespace

std::string sprint_root(std::string_view root) {
  return document::join(root, {".kavoi", "sprints"});
}
std::string index_path(std::string_view root) {
  return document::join(root, {".kavoi", "sprints", "index.json"});
}
std::string sprint_dir(std::string_view root, domain::SprintId id) {
  return document::join(root, {".kavoi", "sprints", id.to_string()});
}

std::string render_sprint_doc(const Sprint& s) {
  return fmt::format(
      "---\nid: {}\norder: {}\nname: {}\nstatus: {}\ncreatedBy: {}\nupdatedBy: {}\ncreatedAt: "
      "{}\nupdatedAt: {}\nversion: {}\n---\n",
      json::write_compact(s.id), s.order, json::write_compact(s.name),
      json::write_compact(s.status), json::write_compact(s.created_by),
      json::write_compact(s.updated_by), s.created_at, s.updated_at, s.version);
}

Result<Sprint, SprintStoreError> parse_sprint_doc(std::string_view text) {
  auto split = issues::split_frontmatter(text);
  if (!split) return std::unexpected(invalid(std::move(split.error())));
  auto parsed = issues::parse_frontmatter_map(split->frontmatter);
  if (!parsed) return std::unexpected(invalid(std::move(parsed.error())));
  const auto& map = *parsed;
  Sprint sprint;
  const auto id_text = KAVO_TRY(json_field<std::string>(map, "id"));
  const auto uuid = Uuid::parse(id_text);
  if (!uuid) return std::unexpected(invalid(uuid.error()));
  sprint.id = domain::SprintId::from_uuid(*uuid);
  const auto order = KAVO_TRY(u64_field(map, "order"));
  if (order > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(invalid("number too large to fit in target type"));
  if (order == 0)
    return std::unexpected(
        invalid(domain::SprintError(domain::SprintError::ZeroOrder{}).message()));
  sprint.order = static_cast<std::uint32_t>(order);
  sprint.name = KAVO_TRY(json_field<std::string>(map, "name"));
  sprint.status = KAVO_TRY(json_field<domain::SprintStatus>(map, "status"));
  sprint.created_by = KAVO_TRY(json_field<domain::IssueActor>(map, "createdBy"));
  sprint.updated_by = KAVO_TRY(json_field<domain::IssueActor>(map, "updatedBy"));
  sprint.created_at = KAVO_TRY(u64_field(map, "createdAt"));
  sprint.updated_at = KAVO_TRY(u64_field(map, "updatedAt"));
  sprint.version = KAVO_TRY(u64_field(map, "version"));
  if (sprint.version == 0)
    return std::unexpected(
        invalid(domain::SprintError(domain::SprintError::ZeroSprintVersion{}).message()));
  auto checked = Sprint::rehydrate(std::move(sprint));
  if (!checked) return std::unexpected(invalid(checked.error().message()));
  return std::move(*checked);
}

Result<Entries, SprintStoreError> scan_index(std::string_view root) {
  LocalFileSystem fs;
  auto listing = fs.list(sprint_root(root));
  if (!listing) {
    if (!std::holds_alternative<domain::FsError::NotFound>(listing.error().value))
      return std::unexpected(from_issue_error(issues::io_error(listing.error())));
    return Entries{};
  }
  Entries entries;
  for (const auto& entry : *listing) {
    if (!entry.is_dir) continue;
    const auto uuid = Uuid::parse(entry.name);
    // Only the one spelling of an id names its folder, so a copy under an
    // upper-case name is not listed twice.
    if (!uuid || uuid->to_string() != entry.name) continue;
    const auto id = domain::SprintId::from_uuid(*uuid);
    auto sprint = load_sprint(root, id);
    if (!sprint || sprint->id != id) continue;
    entries.push_back(SprintIndexEntry::from_sprint(*sprint));
  }
  sort_by_order(entries);
  return entries;
}

Result<Entries, SprintStoreError> rebuild_index(std::string_view root) {
  auto entries = KAVO_TRY(scan_index(root));
  KAVO_TRY(write_index(root, entries));
  return entries;
}

namespace {

class PlanHold final : public domain::SprintPlanHold {
 public:
  explicit PlanHold(document::Lock held) : held_(std::move(held)) {}

 private:
  document::Lock held_;
};

}  // namespace

std::unique_ptr<domain::SprintPlanHold> FsSprintStore::hold_plan(
    const domain::ProjectPath& project) {
  return std::make_unique<PlanHold>(document::lock(document::join(sprint_root(project.text()), {"plan"})));
}

Result<void, SprintStoreError> FsSprintStore::create(const domain::ProjectPath& project,
                                                     const Sprint& sprint) {
  const std::string_view root = project.text();
  KAVO_TRY(check(sprint));
  auto lock = KAVO_TRY(lock_mutations(root));
  if (KAVO_TRY(sprint_exists(root, sprint.id)))
    return std::unexpected(invalid(fmt::format("sprint {} already exists", sprint.id)));
  KAVO_TRY(save_sprint(root, sprint));
  KAVO_TRY(rebuild_index(root));
  return {};
}

Result<Sprint, SprintStoreError> FsSprintStore::get(const domain::ProjectPath& root,
                                                    domain::SprintId id) {
  return load_sprint(root.text(), id);
}

Result<Entries, SprintStoreError> FsSprintStore::list(const domain::ProjectPath& project) {
  const std::string_view root = project.text();
  auto bytes = issues::read_string(index_path(root));
  if (!bytes) {
    // A listing writes nothing, so that a project Kavo may only read lists
    // too; the next change writes the index.
    if (std::holds_alternative<IssueStoreError::NotFound>(bytes.error().value))
      return scan_index(root);
    return std::unexpected(from_issue_error(bytes.error()));
  }
  auto doc = issues::read_sprint_index(*bytes);
  if (!doc) return std::unexpected(SprintStoreError::Store{doc.error().text()});
  sort_by_order(doc->sprints);
  return std::move(doc->sprints);
}

Result<void, SprintStoreError> FsSprintStore::update(const domain::ProjectPath& project,
                                                     const Sprint& sprint,
                                                     std::uint64_t expected_version) {
  const std::string_view root = project.text();
  KAVO_TRY(check(sprint));
  auto lock = KAVO_TRY(lock_mutations(root));
  const auto stored = KAVO_TRY(load_sprint(root, sprint.id));
  if (stored.version != expected_version)
    return std::unexpected(SprintStoreError::VersionConflict{expected_version, stored.version});
  KAVO_TRY(save_sprint(root, sprint));
  KAVO_TRY(rebuild_index(root));
  return {};
}

Result<void, SprintStoreError> FsSprintStore::delete_(const domain::ProjectPath& project,
                                                      domain::SprintId id) {
  const std::string_view root = project.text();
  auto lock = KAVO_TRY(lock_mutations(root));
  if (!KAVO_TRY(sprint_exists(root, id))) return std::unexpected(SprintStoreError::NotFound{});
  std::error_code ec;
  std::filesystem::remove_all(sprint_dir(root, id), ec);
  if (ec)
    return std::unexpected(from_issue_error(issues::io_error(sprint_dir(root, id), ec.value())));
  KAVO_TRY(rebuild_index(root));
  return {};
}

}  // namespace kavo::infrastructure::sprints
