// The memory notes of a project: one Markdown file per note with a front
// matter block ("<root>/.kavoi/memory/<slug>.md") and the index MEMORY.md,
// one list line per note. Only indexed notes are listed, linked and
// recalled; `get` reads any note file by its slug.
//
// `save` and `delete` hold the index's lock from the note write (or the
// index read) to the index write, so no index change is lost between
// threads or processes. Files are replaced whole, atomically.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/memory/index.hpp"
#include "domain/memory/memory.hpp"
#include "domain/ports/memory_store.hpp"

namespace kavo::infrastructure::store::memory {

class FsMemoryStore final : public domain::MemoryStore {
 public:
  explicit FsMemoryStore(std::shared_ptr<domain::FileSystem> fs);

  // Fails whole on the first indexed note that does not load.
  Result<std::vector<domain::Memory>, domain::MemoryError> list(
      const domain::ProjectPath& root) override;
  Result<domain::Memory, domain::MemoryError> get(const domain::ProjectPath& root,
                                                  const domain::MemorySlug& slug) override;
  // Refuses a description holding a line break, writing nothing: it would
  // end the front matter line. Writes the note, then replaces its first
  // index entry in place or appends one.
  Result<void, domain::MemoryError> save(const domain::ProjectPath& root,
                                         const domain::Memory& memory) override;
  // Removes every entry of the slug; the note file stays.
  Result<void, domain::MemoryError> delete_(const domain::ProjectPath& root,
                                            const domain::MemorySlug& slug) override;
  // Lines that are not entries are skipped; every entry reads as type
  // `reference` (the line does not record it).
  Result<domain::MemoryIndex, domain::MemoryError> read_index(
      const domain::ProjectPath& root) override;
  Result<std::vector<domain::MemoryLink>, domain::MemoryError> resolve_links(
      const domain::ProjectPath& root, const domain::MemorySlug& slug) override;

  static std::string memory_dir(const domain::ProjectPath& root);
  static std::string md_path(const domain::ProjectPath& root, const domain::MemorySlug& slug);
  static std::string index_path(const domain::ProjectPath& root);

 private:
  Result<domain::Memory, domain::MemoryError> load(const domain::ProjectPath& root,
                                                   const domain::MemorySlug& slug);
  Result<void, domain::MemoryError> write_index(
      const domain::ProjectPath& root, const std::vector<domain::MemoryIndexEntry>& entries);

  std::shared_ptr<domain::FileSystem> fs_;
};

// The note in a note file's text, or the front matter error's message.
Result<domain::Memory, std::string> parse_note(std::string_view text);
// The note file's text.
std::string render_note(const domain::Memory& memory);
// The entries of MEMORY.md's text, in line order, as views into it; or,
// for text that is not UTF-8, the decoding error's message.
Result<domain::MemoryIndex, std::string> parse_index(std::string text);
// MEMORY.md's text: the heading, then one line per entry.
std::string render_index(const std::vector<domain::MemoryIndexEntry>& entries);

}  // namespace kavo::infrastructure::store::memory
