#include "domain/ports/memory_error.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(MemoryError)

}  // namespace kavo::domain
