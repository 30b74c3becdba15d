#include "domain/ports/pty_port.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(PtyError)

}  // namespace kavo::domain
