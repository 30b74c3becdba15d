#include "domain/agent/skill.hpp"

#include <string_view>
#include <utility>

#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

namespace {

DomainResult<void> check_content(std::string_view content_md) {
  if (content_md.empty()) return std::unexpected(DomainError::EmptyField{"skill.content_md"});
  return {};
}

}  // namespace

DomainResult<Skill> Skill::create(SkillId id, std::string name, std::string content_md,
                                  SkillScope scope) {
  KAVO_TRY(validation::non_empty(name, "skill.name"));
  KAVO_TRY(check_content(content_md));
  return Skill{id, std::move(name), std::nullopt, std::move(content_md), scope};
}

Skill Skill::with_description(std::optional<std::string> new_description) && {
  description = std::move(new_description);
  return std::move(*this);
}

DomainResult<Skill> Skill::with_content(std::string new_content) const {
  KAVO_TRY(validation::non_empty(name, "skill.name"));
  KAVO_TRY(check_content(new_content));
  return Skill{id, name, description, std::move(new_content), scope};
}

std::string Skill::effective_description() const {
  if (description) {
    const std::string_view trimmed = validation::trim_white_space(*description);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string_view rest = content_md;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = validation::trim_white_space(line);
    if (line.empty()) continue;
    while (line.starts_with('#')) line.remove_prefix(1);
    return std::string(validation::trim_white_space(line));
  }
  return {};
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<SkillScope>) {
  return json::names<SkillScope>(
      {{SkillScope::Global, "global"}, {SkillScope::Project, "project"}});
}
KAVO_JSON_DEFINE(SkillScope)

constexpr auto json_schema(json::Tag<SkillRef>) {
  using R = SkillRef;
  return json::record<R>("SkillRef", json::required("skillId", &R::skill_id),
                         json::required("scope", &R::scope));
}
KAVO_JSON_DEFINE(SkillRef)

constexpr auto json_schema(json::Tag<Skill>) {
  using R = Skill;
  return json::record<R>("Skill", json::required("id", &R::id), json::required("name", &R::name),
                         json::optional("description", &R::description),
                         json::required("contentMd", &R::content_md),
                         json::required("scope", &R::scope));
}
KAVO_JSON_DEFINE(Skill)

}  // namespace kavo::domain
