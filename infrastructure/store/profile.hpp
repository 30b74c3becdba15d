// The agent profiles ("profiles.json") and the embedder profiles
// ("embedder.json") of the user data folder. No cache: every call reads
// the document afresh; a change holds the document's lock from its read
// to its write and replaces the document whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/documents.hpp"

namespace kavo::infrastructure::store::profile {

class FsProfileStore final : public domain::ProfileStore {
 public:
  FsProfileStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs);

  domain::StoreResult<std::vector<domain::AgentProfile>> list() override;
  domain::StoreResult<void> save(const domain::AgentProfile& profile) override;
  domain::StoreResult<void> delete_(domain::ProfileId id) override;
  // Whether "profiles.json" exists; its content is not read.
  domain::StoreResult<bool> is_configured() override;
  domain::StoreResult<void> mark_configured() override;

  // A missing document is version 1 without profiles. A profile holding
  // both OpenCode blocks is read without `opencode`.
  domain::StoreResult<domain::ProfilesDoc> read_doc();
  domain::StoreResult<void> write_doc(const domain::ProfilesDoc& doc);
  std::string path() const;

 private:
  std::string base_dir_;
  std::shared_ptr<domain::FileSystem> fs_;
};

class FsEmbedderProfileStore final : public domain::EmbedderProfileStore {
 public:
  FsEmbedderProfileStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs);

  domain::StoreResult<std::vector<domain::EmbedderProfile>> list() override;
  domain::StoreResult<void> save(const domain::EmbedderProfile& profile) override;
  domain::StoreResult<void> delete_(std::string_view id) override;

  domain::StoreResult<domain::EmbedderDoc> read_doc();
  domain::StoreResult<void> write_doc(const domain::EmbedderDoc& doc);
  std::string path() const;

 private:
  std::string base_dir_;
  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure::store::profile
