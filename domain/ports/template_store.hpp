// Agent templates.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <functional>
#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

class TemplateStore {
 public:
  virtual ~TemplateStore() = default;
  virtual StoreResult<std::vector<AgentTemplate>> list() = 0;
  virtual StoreResult<AgentTemplate> get(TemplateId id) = 0;
  virtual StoreResult<void> save(const AgentTemplate& template_) = 0;
  // `NotFound`, writing nothing, for an unknown id.
  virtual StoreResult<void> delete_(TemplateId id) = 0;
  // Reads the template, lets `change` edit it and saves it when `change`
  // answers true; answers whether it saved. `NotFound` for an unknown id.
  // A store that can keeps every other change out from the read to the
  // save, so that two updates never write the same next version.
  virtual StoreResult<bool> update(TemplateId id,
                                   const std::function<bool(AgentTemplate&)>& change);
};

}  // namespace kavo::domain
