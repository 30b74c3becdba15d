#include "domain/ports/template_store.hpp"

#include "domain/agent/template.hpp"

namespace kavo::domain {

StoreResult<bool> TemplateStore::update(TemplateId id,
                                        const std::function<bool(AgentTemplate&)>& change) {
  AgentTemplate t = KAVO_TRY(get(id));
  if (!change(t)) return false;
  KAVO_TRY(save(t));
  return true;
}

}  // namespace kavo::domain
