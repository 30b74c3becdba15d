// The user's agent templates ("<base>/templates"): an index document with
// one row per template and one Markdown file per template ("md/<id>.md")
// holding its content. The index is the only record of which templates
// exist.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/agent/template.hpp"
#include "domain/ports/template_store.hpp"
#include "json/declare.hpp"

namespace kavo::infrastructure::store::template_ {

struct IndexEntry {
  domain::TemplateId id;
  std::string name;
  domain::TemplateVersion version = 1;
  // content_hash() of the content at its last save; never read back.
  std::string content_hash;
  domain::ProfileId default_profile_id;

  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

struct IndexDoc {
  // Written back as read.
  std::uint32_t version = 1;
  std::vector<IndexEntry> templates;

  friend bool operator==(const IndexDoc&, const IndexDoc&) = default;
};

KAVO_JSON_CODEC(IndexEntry);
KAVO_JSON_CODEC(IndexDoc);

class FsTemplateStore final : public domain::TemplateStore {
 public:
  FsTemplateStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs);

  // Fails whole on the first row without its Markdown file.
  domain::StoreResult<std::vector<domain::AgentTemplate>> list() override;
  domain::StoreResult<domain::AgentTemplate> get(domain::TemplateId id) override;
  // Holds the index's lock from the Markdown write to the index write. A
  // failure after the Markdown write leaves that file written and the index
  // as it was.
  domain::StoreResult<void> save(const domain::AgentTemplate& template_) override;
  // Removes every row of the id; the Markdown file stays.
  domain::StoreResult<void> delete_(domain::TemplateId id) override;
  // Under the index's lock from the read to the index write.
  domain::StoreResult<bool> update(
      domain::TemplateId id, const std::function<bool(domain::AgentTemplate&)>& change) override;

  std::string dir() const;
  std::string index_path() const;
  std::string md_path(domain::TemplateId id) const;
  domain::StoreResult<IndexDoc> read_index();
  domain::StoreResult<void> write_index(const IndexDoc& doc);
  // NotFound without its Markdown file.
  domain::StoreResult<domain::AgentTemplate> load(const IndexEntry& row);

 private:
  // The Markdown file, then the index row; the caller holds the lock.
  domain::StoreResult<void> write(const domain::AgentTemplate& t);
  std::string base_dir_;
  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure::store::template_
