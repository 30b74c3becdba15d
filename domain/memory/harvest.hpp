// Memory directives: the "kavo-memory" fenced blocks an agent puts in its
// final reply to have a memory note written. Extraction never fails as a
// whole: a block that breaks a rule adds one error and no directive, and
// the scan goes on. It takes time linear in the size of the reply.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "domain/memory/memory.hpp"

namespace kavo::domain {

struct MemoryHarvestDirective {
  MemorySlug slug;
  std::string title;
  std::string description;
  std::string body;
  MemoryType type = MemoryType::User;
  friend bool operator==(const MemoryHarvestDirective&, const MemoryHarvestDirective&) = default;
};

struct MemoryHarvestReport {
  // In the order of their blocks.
  std::vector<MemoryHarvestDirective> directives;
  // One per refused block, in the order of the blocks.
  std::vector<std::string> errors;
  // Every "kavo-memory" block met, refused ones and those past the limit too.
  std::size_t found = 0;
};

inline constexpr std::size_t kMaxMemoryBlocksPerReply = 3;
inline constexpr std::size_t kMaxMemoryBlockBytes = 8192;
inline constexpr std::size_t kMaxMemoryDescriptionChars = 200;

MemoryHarvestReport parse_memory_directives(std::string_view reply);

// A front matter value (absent when its key never appeared) trimmed, or
// "missing required field: <key>" / "empty required field: <key>".
Result<std::string, std::string> required(std::optional<std::string_view> value,
                                          std::string_view key);
// The type whose JSON name is exactly `text`, or "invalid type: " and the
// text in its debug form.
Result<MemoryType, std::string> parse_type(std::string_view text);

// `text` in double quotes with `"`, `\` and tab escaped, and any other
// control character as \u{hex}.
std::string debug_quoted(std::string_view text);

}  // namespace kavo::domain
