#include "domain/ports/git_port.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(GitError)

}  // namespace kavo::domain
