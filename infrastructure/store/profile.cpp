#include "infrastructure/store/profile.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "infrastructure/store/document_codec.hpp"

namespace kavo::infrastructure::store::profile {

using domain::StoreError;
using domain::StoreResult;

namespace {

// Replaces the first element with the same id where it stands, or appends.
template <class P, class SameId>
void put(std::vector<P>& list, const P& item, SameId same) {
  auto it = std::find_if(list.begin(), list.end(), [&](const P& p) { return same(p, item); });
  if (it != list.end())
    *it = item;
  else
    list.push_back(item);
}

}  // namespace

FsProfileStore::FsProfileStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs)
    : base_dir_(std::move(base_dir)), fs_(std::move(fs)) {}

std::string FsProfileStore::path() const { return document::join(base_dir_, {"profiles.json"}); }

StoreResult<domain::ProfilesDoc> FsProfileStore::read_doc() {
  auto doc = KAVO_TRY(document::read(*fs_, path(), domain::ProfilesDoc{}));
  for (domain::AgentProfile& p : doc.profiles)
    if (p.opencode && p.opencode_provider) p.opencode.reset();
  return doc;
}

// An OpenCode profile keeps its key in the document itself.
StoreResult<void> FsProfileStore::write_doc(const domain::ProfilesDoc& doc) {
  return document::write(*fs_, document::trim_root(base_dir_), path(), doc,
                         document::Access::OwnerOnly);
}

StoreResult<std::vector<domain::AgentProfile>> FsProfileStore::list() {
  return KAVO_TRY(read_doc()).profiles;
}

StoreResult<void> FsProfileStore::save(const domain::AgentProfile& profile) {
  if (profile.opencode && profile.opencode_provider)
    return std::unexpected(
        StoreError::Invalid{fmt::format(fmt::runtime(domain::kProfileBothOpenCode), profile.name)});
  const auto held = document::lock(path());
  auto doc = KAVO_TRY(read_doc());
  put(doc.profiles, profile, [](const auto& a, const auto& b) { return a.id == b.id; });
  return write_doc(doc);
}

StoreResult<void> FsProfileStore::delete_(domain::ProfileId id) {
  const auto held = document::lock(path());
  auto doc = KAVO_TRY(read_doc());
  if (std::erase_if(doc.profiles, [&](const auto& p) { return p.id == id; }) == 0)
    return std::unexpected(StoreError::NotFound{});
  return write_doc(doc);
}

StoreResult<bool> FsProfileStore::is_configured() {
  auto exists = fs_->exists(path());
  if (!exists) return std::unexpected(document::io_error(exists.error()));
  return *exists;
}

StoreResult<void> FsProfileStore::mark_configured() {
  const auto held = document::lock(path());
  return write_doc(KAVO_TRY(read_doc()));
}

FsEmbedderProfileStore::FsEmbedderProfileStore(std::string base_dir,
                                               std::shared_ptr<domain::FileSystem> fs)
    : base_dir_(std::move(base_dir)), fs_(std::move(fs)) {}

std::string FsEmbedderProfileStore::path() const {
  return document::join(base_dir_, {"embedder.json"});
}

StoreResult<domain::EmbedderDoc> FsEmbedderProfileStore::read_doc() {
  return document::read(*fs_, path(), domain::EmbedderDoc{});
}

StoreResult<void> FsEmbedderProfileStore::write_doc(const domain::EmbedderDoc& doc) {
  return document::write(*fs_, document::trim_root(base_dir_), path(), doc);
}

StoreResult<std::vector<domain::EmbedderProfile>> FsEmbedderProfileStore::list() {
  return KAVO_TRY(read_doc()).profiles;
}

StoreResult<void> FsEmbedderProfileStore::save(const domain::EmbedderProfile& profile) {
  const auto held = document::lock(path());
  auto doc = KAVO_TRY(read_doc());
  put(doc.profiles, profile, [](const auto& a, const auto& b) { return a.id == b.id; });
  return write_doc(doc);
}

StoreResult<void> FsEmbedderProfileStore::delete_(std::string_view id) {
  const auto held = document::lock(path());
  auto doc = KAVO_TRY(read_doc());
  if (std::erase_if(doc.profiles, [&](const auto& p) { return p.id == id; }) == 0)
    return std::unexpected(StoreError::NotFound{});
  return write_doc(doc);
}

}  // namespace kavo::infrastructure::store::profile
