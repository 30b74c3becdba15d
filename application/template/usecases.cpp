#include "application/template/usecases.hpp"

#include "domain/events.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/ports/template_store.hpp"

namespace kavo::application {

AppResult<ListTemplatesOutput> ListTemplates::execute() { return KAVO_TRY(ports_.store->list()); }

AppResult<domain::AgentTemplate> ReadTemplate::execute(domain::TemplateId id) {
  return KAVO_TRY(ports_.store->get(id));
}

AppResult<domain::AgentTemplate> CreateTemplate::execute(const CreateTemplateInput& input) {
  const auto id = domain::TemplateId::from_uuid(ports_.ids->new_uuid());
  auto t =
      domain::AgentTemplate::create(id, input.name, input.content_md, input.default_profile_id);
  if (!t) return std::unexpected(AppError::Invalid{t.error().message()});
  KAVO_TRY(ports_.store->save(*t));
  return std::move(*t);
}

AppResult<domain::AgentTemplate> UpdateTemplate::execute(const UpdateTemplateInput& input) {
  domain::AgentTemplate updated;
  KAVO_TRY(ports_.store->update(input.template_id, [&](domain::AgentTemplate& t) {
    t = t.with_updated_content(input.content_md);
    updated = t;
    return true;
  }));
  ports_.events->publish(domain::DomainEvent::TemplateUpdated{updated.id, updated.version});
  return updated;
}

AppResult<void> DeleteTemplate::execute(domain::TemplateId id) {
  KAVO_TRY(ports_.store->delete_(id));
  return {};
}

}  // namespace kavo::application
