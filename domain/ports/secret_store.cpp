#include "domain/ports/secret_store.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(SecretStoreError)

}  // namespace kavo::domain
