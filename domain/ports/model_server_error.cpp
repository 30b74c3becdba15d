#include "domain/ports/model_server_error.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(ModelServerError)

}  // namespace kavo::domain
