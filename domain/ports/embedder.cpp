#include "domain/ports/embedder.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(EmbedderError)

}  // namespace kavo::domain
