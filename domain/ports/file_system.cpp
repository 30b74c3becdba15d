#include "domain/ports/file_system.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(FsError)

}  // namespace kavo::domain
