#include "domain/ports/store_error.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(StoreError)

}  // namespace kavo::domain
