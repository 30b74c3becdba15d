#include "application/layout/store.hpp"

#include <fmt/core.h>

#include <map>
#include <memory>
#include <mutex>

#include "application/project/meta_bytes.hpp"
#include "diag/diag.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/project.hpp"
#include "json/codec.hpp"
#include "json/json.hpp"

namespace kavo::application {

using domain::layout::LayoutTree;

constexpr auto json_schema(json::Tag<LayoutKind>) {
  return json::names<LayoutKind>(
      {{LayoutKind::Terminal, "terminal"}, {LayoutKind::GitGraph, "gitGraph"}});
}
KAVO_JSON_DEFINE(LayoutKind)

constexpr auto json_schema(json::Tag<NamedLayout>) {
  using R = NamedLayout;
  return json::record<R>("NamedLayout", json::required("id", &R::id),
                         json::required("name", &R::name), json::defaulted("kind", &R::kind),
                         json::required("tree", &R::tree));
}
KAVO_JSON_DEFINE(NamedLayout)

constexpr auto json_schema(json::Tag<LayoutsDoc>) {
  using R = LayoutsDoc;
  return json::record<R>("LayoutsDoc", json::required("version", &R::version),
                         json::required("activeId", &R::active_id),
                         json::required("layouts", &R::layouts));
}
KAVO_JSON_DEFINE(LayoutsDoc)

const NamedLayout* LayoutsDoc::find(domain::LayoutId id) const {
  for (const auto& l : layouts)
    if (l.id == id) return &l;
  return nullptr;
}

NamedLayout* LayoutsDoc::find_mut(domain::LayoutId id) {
  for (auto& l : layouts)
    if (l.id == id) return &l;
  return nullptr;
}

domain::LayoutId LayoutsDoc::resolve_existing_id(std::optional<domain::LayoutId> requested) const {
  if (requested && find(*requested)) return *requested;
  return active_id;
}

bool LayoutsDoc::is_valid() const {
  if (layouts.empty() || !find(active_id)) return false;
  for (const auto& l : layouts)
    if (!l.tree.validate()) return false;
  return true;
}

std::string layouts_path(const domain::Project& project) {
  return join_root(project.root.text(), ".kavoi/layouts.json");
}

std::string legacy_path(const domain::Project& project) {
  return join_root(project.root.text(), ".kavoi/layout.json");
}

LayoutTree default_tree() {
  domain::layout::LeafCell leaf;
  leaf.id = domain::NodeId::new_random();
  return LayoutTree{std::move(leaf)};
}

LayoutsDoc doc_with(domain::LayoutId id, std::string name, LayoutTree tree) {
  LayoutsDoc doc;
  doc.version = 1;
  doc.active_id = id;
  doc.layouts.push_back(NamedLayout{id, std::move(name), LayoutKind::Terminal, std::move(tree)});
  return doc;
}

namespace {

// One lock per document path for the life of the process; recursive, so
// that persist_doc may be called from inside an update.
std::recursive_mutex& document_lock(const std::string& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
  std::lock_guard lock(registry_mutex);
  auto& slot = locks[path];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

// How many unusable documents are kept: the project folder is the agents'
// to write, so a flood of bad documents must not fill the disk.
constexpr int kMostKeptUnusable = 16;

// Keeps an unusable document beside the one about to replace it, never
// over a copy kept before ("<path>.bad", then "<path>.bad.1", ...): the
// first one may hold the user's named layouts.
AppResult<void> keep_unusable(domain::FileSystem& fs, const std::string& path,
                              std::string_view content, std::string_view reason) {
  for (int n = 0; n < kMostKeptUnusable; ++n) {
    const std::string bad = n == 0 ? path + ".bad" : fmt::format("{}.bad.{}", path, n);
    if (KAVO_TRY(fs.exists(bad))) continue;
    KAVO_TRY(fs.write(bad, content));
    diag::diag(fmt::format("[layouts] unusable {} kept as {}: {}", path, bad, reason));
    return {};
  }
  diag::diag(
      fmt::format("[layouts] unusable {} replaced without a copy ({} copies kept already): {}",
                  path, kMostKeptUnusable, reason));
  return {};
}

AppResult<LayoutsDoc> resolve_locked(domain::FileSystem& fs, const domain::Project& project) {
  const std::string path = layouts_path(project);
  auto text = fs.read(path);
  if (text) {
    auto doc = json::read<LayoutsDoc>(*text);
    if (doc && doc->is_valid()) return std::move(*doc);
    const std::string reason = doc ? std::string("no usable layout") : doc.error().text();
    KAVO_TRY(keep_unusable(fs, path, *text, reason));
  } else if (!std::holds_alternative<domain::FsError::NotFound>(text.error().value)) {
    return std::unexpected(to_app_error(text.error()));
  }
  auto tree = read_legacy_tree(fs, project);
  LayoutTree chosen = tree ? std::move(*tree) : default_tree();
  LayoutsDoc doc = doc_with(domain::LayoutId::new_random(), "Default", std::move(chosen));
  KAVO_TRY(persist_doc(fs, project, doc));
  return doc;
}

}  // namespace

std::optional<LayoutTree> read_legacy_tree(domain::FileSystem& fs, const domain::Project& project) {
  auto text = fs.read(legacy_path(project));
  if (!text) return std::nullopt;
  auto tree = json::read<LayoutTree>(*text);
  if (!tree || !tree->validate()) return std::nullopt;
  return std::move(*tree);
}

AppResult<LayoutsDoc> resolve_doc(domain::FileSystem& fs, const domain::Project& project) {
  std::lock_guard lock(document_lock(layouts_path(project)));
  return resolve_locked(fs, project);
}

AppResult<LayoutsDoc> read_doc(domain::FileSystem& fs, const domain::Project& project) {
  const std::string path = layouts_path(project);
  std::lock_guard lock(document_lock(path));
  auto text = fs.read(path);
  if (text) {
    auto doc = json::read<LayoutsDoc>(*text);
    if (doc && doc->is_valid()) return std::move(*doc);
  } else if (!std::holds_alternative<domain::FsError::NotFound>(text.error().value)) {
    return std::unexpected(to_app_error(text.error()));
  }
  auto tree = read_legacy_tree(fs, project);
  return doc_with(domain::LayoutId::new_random(), "Default",
                  tree ? std::move(*tree) : default_tree());
}

AppResult<void> persist_doc(domain::FileSystem& fs, const domain::Project& project,
                            const LayoutsDoc& doc) {
  const std::string path = layouts_path(project);
  std::lock_guard lock(document_lock(path));
  KAVO_TRY(fs.create_dir_all(join_root(project.root.text(), ".kavoi")));
  const std::string bytes = KAVO_TRY(to_json_bytes(doc));
  KAVO_TRY(fs.write(path, bytes));
  return {};
}

AppResult<LayoutsDoc> update_doc(domain::FileSystem& fs, const domain::Project& project,
                                 const std::function<AppResult<void>(LayoutsDoc&)>& change) {
  std::lock_guard lock(document_lock(layouts_path(project)));
  LayoutsDoc doc = KAVO_TRY(resolve_locked(fs, project));
  KAVO_TRY(change(doc));
  KAVO_TRY(persist_doc(fs, project, doc));
  return doc;
}

AppResult<LayoutsDoc> update_doc_if(domain::FileSystem& fs, const domain::Project& project,
                                    const std::function<AppResult<bool>(LayoutsDoc&)>& change) {
  std::lock_guard lock(document_lock(layouts_path(project)));
  LayoutsDoc doc = KAVO_TRY(resolve_locked(fs, project));
  if (KAVO_TRY(change(doc))) KAVO_TRY(persist_doc(fs, project, doc));
  return doc;
}

}  // namespace kavo::application
