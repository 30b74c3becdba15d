#include "domain/ports/assistant_context_provider.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(AssistantContextError)

}  // namespace kavo::domain
