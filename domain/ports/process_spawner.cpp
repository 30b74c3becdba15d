#include "domain/ports/process_spawner.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(ProcessError)

}  // namespace kavo::domain
