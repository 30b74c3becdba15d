#include "domain/ports/background_task_port_error.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(BackgroundTaskPortError)

}  // namespace kavo::domain
