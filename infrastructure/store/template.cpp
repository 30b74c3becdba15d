#include "infrastructure/store/template.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "diag/diag.hpp"
#include "infrastructure/store/content_hash.hpp"
#include "infrastructure/store/document_codec.hpp"
#include "json/codec.hpp"

namespace kavo::infrastructure::store::template_ {

constexpr auto json_schema(json::Tag<IndexEntry>) {
  using R = IndexEntry;
  return json::record<R>("IndexEntry", json::required("id", &R::id),
                         json::required("name", &R::name), json::required("version", &R::version),
                         json::required("contentHash", &R::content_hash),
                         json::required("defaultProfileId", &R::default_profile_id));
}
KAVO_JSON_DEFINE(IndexEntry)

constexpr auto json_schema(json::Tag<IndexDoc>) {
  using R = IndexDoc;
  return json::record<R>("IndexDoc", json::required("version", &R::version),
                         json::required("templates", &R::templates));
}
KAVO_JSON_DEFINE(IndexDoc)

using domain::StoreError;
using domain::StoreResult;
using domain::TemplateId;

FsTemplateStore::FsTemplateStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs)
    : base_dir_(std::move(base_dir)), fs_(std::move(fs)) {}

std::string FsTemplateStore::dir() const { return document::join(base_dir_, {"templates"}); }

std::string FsTemplateStore::index_path() const { return document::join(dir(), {"index.json"}); }

std::string FsTemplateStore::md_path(TemplateId id) const {
  return document::join(dir(), {"md", id.to_string() + ".md"});
}

StoreResult<IndexDoc> FsTemplateStore::read_index() {
  return document::read(*fs_, index_path(), IndexDoc{});
}

StoreResult<void> FsTemplateStore::write_index(const IndexDoc& doc) {
  return document::write(*fs_, dir(), index_path(), doc);
}

StoreResult<domain::AgentTemplate> FsTemplateStore::load(const IndexEntry& row) {
  auto bytes = KAVO_TRY(document::read_bytes(*fs_, md_path(row.id)));
  if (!bytes) return std::unexpected(StoreError::NotFound{});
  if (auto bad = document::utf8_error(*bytes))
    return std::unexpected(StoreError::Serialization{std::move(*bad)});
  return domain::AgentTemplate{row.id, row.name, std::move(*bytes), row.version,
                               row.default_profile_id};
}

StoreResult<std::vector<domain::AgentTemplate>> FsTemplateStore::list() {
  const IndexDoc doc = KAVO_TRY(read_index());
  std::vector<domain::AgentTemplate> out;
  out.reserve(doc.templates.size());
  for (const IndexEntry& row : doc.templates) {
    // One broken template must not hide the others; it is named instead.
    auto loaded = load(row);
    if (loaded)
      out.push_back(std::move(*loaded));
    else
      diag::diag(fmt::format("[templates] template {} left out of the list: {}", row.id,
                             loaded.error().message()));
  }
  return out;
}

StoreResult<domain::AgentTemplate> FsTemplateStore::get(TemplateId id) {
  const IndexDoc doc = KAVO_TRY(read_index());
  auto it = std::find_if(doc.templates.begin(), doc.templates.end(),
                         [&](const IndexEntry& r) { return r.id == id; });
  if (it == doc.templates.end()) return std::unexpected(StoreError::NotFound{});
  return load(*it);
}

StoreResult<void> FsTemplateStore::save(const domain::AgentTemplate& t) {
  const auto held = document::lock(index_path());
  return write(t);
}

StoreResult<bool> FsTemplateStore::update(
    TemplateId id, const std::function<bool(domain::AgentTemplate&)>& change) {
  const auto held = document::lock(index_path());
  domain::AgentTemplate t = KAVO_TRY(get(id));
  if (!change(t)) return false;
  KAVO_TRY(write(t));
  return true;
}

StoreResult<void> FsTemplateStore::write(const domain::AgentTemplate& t) {
  KAVO_TRY(document::write_bytes(*fs_, document::join(dir(), {"md"}), md_path(t.id), t.content_md));
  IndexDoc doc = KAVO_TRY(read_index());
  IndexEntry row{t.id, t.name, t.version, content_hash(t.content_md), t.default_profile_id};
  auto it = std::find_if(doc.templates.begin(), doc.templates.end(),
                         [&](const IndexEntry& r) { return r.id == t.id; });
  if (it != doc.templates.end())
    *it = std::move(row);
  else
    doc.templates.push_back(std::move(row));
  return write_index(doc);
}

StoreResult<void> FsTemplateStore::delete_(TemplateId id) {
  const auto held = document::lock(index_path());
  IndexDoc doc = KAVO_TRY(read_index());
  if (std::erase_if(doc.templates, [&](const IndexEntry& r) { return r.id == id; }) == 0)
    return std::unexpected(StoreError::NotFound{});
  return write_index(doc);
}

}  // namespace kavo::infrastructure::store::template_
