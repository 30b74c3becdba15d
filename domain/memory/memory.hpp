// Memory notes: durable project knowledge shared by a project's agents, a
// slug naming each note, its type and one-line description, its Markdown
// body, the row the index shows for it and the links to other notes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_formatter.hpp"
#include "domain/error.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

// The name of a note: one or more of "a"-"z", "0"-"9" and "-", anywhere.
class MemorySlug {
 public:
  // InvalidSlug carrying the text unchanged.
  static DomainResult<MemorySlug> create(std::string text);
  // Whether `text` would make a slug.
  static bool is_valid(std::string_view text);

  const std::string& text() const { return text_; }
  friend bool operator==(const MemorySlug&, const MemorySlug&) = default;

 private:
  explicit MemorySlug(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

enum class MemoryType : std::uint8_t { User, Feedback, Project, Reference };

// The JSON name of a type ("user", ...), and the type of a JSON name
// (exact, lower case).
std::string_view memory_type_name(MemoryType type);
std::optional<MemoryType> memory_type_from_name(std::string_view name);

struct MemoryFrontmatter {
  MemorySlug name;
  std::string description;
  MemoryType type = MemoryType::User;
  friend bool operator==(const MemoryFrontmatter&, const MemoryFrontmatter&) = default;
};

struct MemoryIndexEntry {
  MemorySlug slug;
  std::string title;
  std::string hook;
  MemoryType type = MemoryType::User;
  friend bool operator==(const MemoryIndexEntry&, const MemoryIndexEntry&) = default;
};

struct MemoryLink {
  MemorySlug slug;
  friend bool operator==(const MemoryLink&, const MemoryLink&) = default;
};

struct Memory {
  MemoryFrontmatter frontmatter;
  std::string body;

  // EmptyField "memory.description" for a blank description, then
  // "memory.body" for an empty body (white space alone is a body).
  static DomainResult<Memory> create(MemoryFrontmatter frontmatter, std::string body);

  // Shown under its slug, with the description (untrimmed) as its hook.
  MemoryIndexEntry index_entry() const;
  // Every "[[slug]]" of the body in order, repeats included; a bracketed
  // text that is not a slug is skipped.
  std::vector<MemoryLink> outgoing_links() const;

  friend bool operator==(const Memory&, const Memory&) = default;
};

KAVO_JSON_CODEC(MemoryType);

}  // namespace kavo::domain

template <>
struct fmt::formatter<kavo::domain::MemorySlug> : kavo::TextFormatter {
  auto format(const kavo::domain::MemorySlug& s, fmt::format_context& ctx) const {
    return write(s.text(), ctx);
  }
};
