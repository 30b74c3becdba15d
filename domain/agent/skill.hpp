// Skills: reusable Markdown workflows assigned to agents, the reference an
// agent holds to one, and where a skill lives (the user's or one project's).
//
// A skill is rebuilt through `create` whenever a store loads it, so a `Skill`
// that exists has a non-blank name and non-empty content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/error.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

enum class SkillScope : std::uint8_t { Global, Project };

// Names one skill in one scope; the same id in the other scope is another
// reference. No check applies.
struct SkillRef {
  SkillId skill_id;
  SkillScope scope = SkillScope::Global;

  friend bool operator==(const SkillRef &, const SkillRef &) = default;
};

struct Skill {
  SkillId id;
  std::string name;
  std::optional<std::string> description;
  std::string content_md;
  SkillScope scope = SkillScope::Global;

  // EmptyField "skill.name" for a blank name, then "skill.content_md" for
  // empty content (white space alone is content). No description.
  static DomainResult<Skill> create(SkillId id, std::string name, std::string content_md,
                                    SkillScope scope);

  // Any description, blank included; absent removes it.
  Skill with_description(std::optional<std::string> description) &&;
  // The same skill with new content, checked as `create` checks it.
  DomainResult<Skill> with_content(std::string content_md) const;

  // The trimmed description when it holds anything, else the first
  // non-blank line of the content without its leading "#" marks (possibly
  // empty), else empty.
  std::string effective_description() const;

  friend bool operator==(const Skill &, const Skill &) = default;
};

KAVO_JSON_CODEC(SkillScope);
KAVO_JSON_CODEC(SkillRef);
KAVO_JSON_CODEC(Skill);

}  // namespace kavo::domain
