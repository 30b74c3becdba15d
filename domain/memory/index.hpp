// A project's memory index as read: each entry's slug, title and hook are
// views into one held copy of the index text, so reading, trimming and
// reordering the index copies no text; a `MemorySlug` or a whole
// `MemoryIndexEntry` is made only when a caller asks for one.
//
//   const MemoryIndex index = KAVO_TRY(store->read_index(root));
//   for (const MemoryIndexItem& e : index) total += e.title.size();
//   std::vector<MemoryIndexEntry> owned = index.entries();
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/memory/memory.hpp"

namespace kavo::domain {

// One entry; its views live as long as the index that holds it (or a copy
// of that index).
struct MemoryIndexItem {
  // Always a valid slug: the reader skips the rest.
  std::string_view slug;
  std::string_view title;
  std::string_view hook;
  MemoryType type = MemoryType::Reference;

  MemorySlug make_slug() const;
  MemoryIndexEntry entry() const;
  friend bool operator==(const MemoryIndexItem&, const MemoryIndexItem&) = default;
};

class MemoryIndex {
 public:
  MemoryIndex() = default;
  // `items` point into `*text`, which the index keeps.
  MemoryIndex(std::shared_ptr<const std::string> text, std::vector<MemoryIndexItem> items)
      : text_(std::move(text)), items_(std::move(items)) {}
  // The entries copied into a text of the index's own.
  static MemoryIndex of(std::span<const MemoryIndexEntry> entries);

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const MemoryIndexItem& operator[](std::size_t i) const { return items_[i]; }
  std::vector<MemoryIndexItem>::const_iterator begin() const { return items_.begin(); }
  std::vector<MemoryIndexItem>::const_iterator end() const { return items_.end(); }

  // Keeps the first `n` entries.
  void truncate(std::size_t n);
  // The entries at `positions`, in that order, over the same text.
  MemoryIndex pick(std::span<const std::size_t> positions) const;
  // Every entry as an owned record.
  std::vector<MemoryIndexEntry> entries() const;

  // Equal entries in the same order, whatever text holds them.
  friend bool operator==(const MemoryIndex& a, const MemoryIndex& b) {
    return a.items_ == b.items_;
  }

 private:
  std::shared_ptr<const std::string> text_;
  std::vector<MemoryIndexItem> items_;
};

}  // namespace kavo::domain
