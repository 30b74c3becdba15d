#include "domain/ports/sprint_store.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(SprintStoreError)

}  // namespace kavo::domain
