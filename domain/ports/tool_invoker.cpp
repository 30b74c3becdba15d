#include "domain/ports/tool_invoker.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(ToolInvocationError)

}  // namespace kavo::domain
