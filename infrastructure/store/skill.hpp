// The skills of the user ("<base>/skills") and of each project
// ("<root>/.kavoi/skills"): an index document with one row per skill and
// one Markdown file per skill ("md/<id>.md") holding its content. The
// index is the only record of which skills exist.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/agent/skill.hpp"
#include "domain/ports/skill_store.hpp"
#include "json/declare.hpp"

namespace kavo::infrastructure::store::skill {

struct IndexEntry {
  domain::SkillId id;
  std::string name;
  // Written as null when absent.
  std::optional<std::string> description;
  // content_hash() of the content at its last save; never checked.
  std::string content_hash;

  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

struct IndexDoc {
  // Written back as read.
  std::uint32_t version = 1;
  std::vector<IndexEntry> skills;

  friend bool operator==(const IndexDoc&, const IndexDoc&) = default;
};

KAVO_JSON_CODEC(IndexEntry);
KAVO_JSON_CODEC(IndexDoc);

class FsSkillStore final : public domain::SkillStore {
 public:
  FsSkillStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs);

  domain::StoreResult<std::vector<domain::Skill>> list(domain::SkillScope scope,
                                                       const domain::ProjectPath& root) override;
  domain::StoreResult<domain::Skill> get(domain::SkillScope scope, const domain::ProjectPath& root,
                                         domain::SkillId id) override;
  // Holds the index's lock from the Markdown write to the index write. A
  // failure after the Markdown write leaves that file written and the index
  // as it was.
  domain::StoreResult<void> save(const domain::Skill& skill,
                                 const domain::ProjectPath& root) override;
  domain::StoreResult<void> delete_(domain::SkillScope scope, const domain::ProjectPath& root,
                                    domain::SkillId id) override;

  std::string dir(domain::SkillScope scope, const domain::ProjectPath& root) const;
  std::string index_path(domain::SkillScope scope, const domain::ProjectPath& root) const;
  domain::StoreResult<IndexDoc> read_index(domain::SkillScope scope,
                                           const domain::ProjectPath& root);
  domain::StoreResult<void> write_index(domain::SkillScope scope, const domain::ProjectPath& root,
                                        const IndexDoc& doc);
  // The skill a row describes: NotFound without its Markdown file.
  domain::StoreResult<domain::Skill> load(domain::SkillScope scope, const domain::ProjectPath& root,
                                          const IndexEntry& row);

 private:
  std::string base_dir_;
  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure::store::skill
