#include "domain/agent/template.hpp"

#include <utility>

#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

DomainResult<AgentTemplate> AgentTemplate::create(TemplateId id, std::string name,
                                                  std::string content_md,
                                                  ProfileId default_profile_id) {
  KAVO_TRY(validation::non_empty(name, "template.name"));
  return AgentTemplate{id, std::move(name), std::move(content_md), 1, default_profile_id};
}

AgentTemplate AgentTemplate::with_updated_content(std::string new_content) const {
  return AgentTemplate{id, name, std::move(new_content), version + 1, default_profile_id};
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<AgentTemplate>) {
  using R = AgentTemplate;
  return json::record<R>(
      "AgentTemplate", json::required("id", &R::id), json::required("name", &R::name),
      json::required("contentMd", &R::content_md), json::required("version", &R::version),
      json::required("defaultProfileId", &R::default_profile_id));
}
KAVO_JSON_DEFINE(AgentTemplate)

}  // namespace kavo::domain
