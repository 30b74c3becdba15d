#include "domain/ports/runtime_error.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(RuntimeError)

}  // namespace kavo::domain
