#include "infrastructure/store/skill.hpp"

#include <algorithm>
#include <utility>

#include "domain/project.hpp"
#include "infrastructure/store/content_hash.hpp"
#include "infrastructure/store/document_codec.hpp"
#include "json/codec.hpp"

namespace kavo::infrastructure::store::skill {

constexpr auto json_schema(json::Tag<IndexEntry>) {
  using R = IndexEntry;
  return json::record<R>("IndexEntry", json::required("id", &R::id),
                         json::required("name", &R::name),
                         json::optional("description", &R::description),
                         json::required("contentHash", &R::content_hash));
}
KAVO_JSON_DEFINE(IndexEntry)

constexpr auto json_schema(json::Tag<IndexDoc>) {
  using R = IndexDoc;
  return json::record<R>("IndexDoc", json::required("version", &R::version),
                         json::required("skills", &R::skills));
}
KAVO_JSON_DEFINE(IndexDoc)

using domain::SkillScope;
using domain::StoreError;
using domain::StoreResult;

FsSkillStore::FsSkillStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs)
    : base_dir_(std::move(base_dir)), fs_(std::move(fs)) {}

std::string FsSkillStore::dir(SkillScope scope, const domain::ProjectPath& root) const {
  if (scope == SkillScope::Project) return document::join(root.text(), {".kavoi", "skills"});
  return document::join(base_dir_, {"skills"});
}

std::string FsSkillStore::index_path(SkillScope scope, const domain::ProjectPath& root) const {
  return document::join(dir(scope, root), {"index.json"});
}

StoreResult<IndexDoc> FsSkillStore::read_index(SkillScope scope, const domain::ProjectPath& root) {
  return document::read(*fs_, index_path(scope, root), IndexDoc{});
}

StoreResult<void> FsSkillStore::write_index(SkillScope scope, const domain::ProjectPath& root,
                                            const IndexDoc& doc) {
  return document::write(*fs_, dir(scope, root), index_path(scope, root), doc);
}

StoreResult<domain::Skill> FsSkillStore::load(SkillScope scope, const domain::ProjectPath& root,
                                              const IndexEntry& row) {
  const std::string file = document::join(dir(scope, root), {"md", row.id.to_string() + ".md"});
  auto bytes = KAVO_TRY(document::read_bytes(*fs_, file));
  if (!bytes) return std::unexpected(StoreError::NotFound{});
  if (auto bad = document::utf8_error(*bytes))
    return std::unexpected(StoreError::Serialization{std::move(*bad)});
  auto skill = domain::Skill::create(row.id, row.name, std::move(*bytes), scope);
  if (!skill) return std::unexpected(StoreError::Serialization{skill.error().message()});
  return std::move(*skill).with_description(row.description);
}

StoreResult<std::vector<domain::Skill>> FsSkillStore::list(SkillScope scope,
                                                           const domain::ProjectPath& root) {
  const IndexDoc doc = KAVO_TRY(read_index(scope, root));
  std::vector<domain::Skill> out;
  out.reserve(doc.skills.size());
  for (const IndexEntry& row : doc.skills) out.push_back(KAVO_TRY(load(scope, root, row)));
  return out;
}

StoreResult<domain::Skill> FsSkillStore::get(SkillScope scope, const domain::ProjectPath& root,
                                             domain::SkillId id) {
  const IndexDoc doc = KAVO_TRY(read_index(scope, root));
  auto it = std::find_if(doc.skills.begin(), doc.skills.end(),
                         [&](const IndexEntry& r) { return r.id == id; });
  if (it == doc.skills.end()) return std::unexpected(StoreError::NotFound{});
  return load(scope, root, *it);
}

StoreResult<void> FsSkillStore::save(const domain::Skill& skill, const domain::ProjectPath& root) {
  const std::string folder = dir(skill.scope, root);
  const auto held = document::lock(index_path(skill.scope, root));
  const std::string md = document::join(folder, {"md"});
  KAVO_TRY(document::write_bytes(*fs_, md, document::join(md, {skill.id.to_string() + ".md"}),
                                 skill.content_md));
  IndexDoc doc = KAVO_TRY(read_index(skill.scope, root));
  IndexEntry row{skill.id, skill.name, skill.description, content_hash(skill.content_md)};
  auto it = std::find_if(doc.skills.begin(), doc.skills.end(),
                         [&](const IndexEntry& r) { return r.id == skill.id; });
  if (it != doc.skills.end())
    *it = std::move(row);
  else
    doc.skills.push_back(std::move(row));
  return write_index(skill.scope, root, doc);
}

StoreResult<void> FsSkillStore::delete_(SkillScope scope, const domain::ProjectPath& root,
                                        domain::SkillId id) {
  const auto held = document::lock(index_path(scope, root));
  IndexDoc doc = KAVO_TRY(read_index(scope, root));
  if (std::erase_if(doc.skills, [&](const IndexEntry& r) { return r.id == id; }) == 0)
    return std::unexpected(StoreError::NotFound{});
  return write_index(scope, root, doc);
}

}  // namespace kavo::infrastructure::store::skill
