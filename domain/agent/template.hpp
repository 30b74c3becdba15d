// Agent templates: named Markdown texts that agents are created from and
// kept in step with. Every content update raises the version, so an agent
// that records the version it was synchronised with can tell it is behind.
#pragma once

#include <cstdint>
#include <string>

#include "domain/error.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

using TemplateVersion = std::uint64_t;

struct AgentTemplate {
  TemplateId id;
  std::string name;
  std::string content_md;
  TemplateVersion version = 1;
  ProfileId default_profile_id;

  // EmptyField "template.name" for a blank name; any content. Version 1.
  static DomainResult<AgentTemplate> create(TemplateId id, std::string name, std::string content_md,
                                            ProfileId default_profile_id);

  // The same template with new content and the next version, even when the
  // content is unchanged.
  AgentTemplate with_updated_content(std::string content_md) const;

  friend bool operator==(const AgentTemplate&, const AgentTemplate&) = default;
};

KAVO_JSON_CODEC(AgentTemplate);

}  // namespace kavo::domain
