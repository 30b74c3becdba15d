#include "domain/ports/issue_store_error.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(IssueStoreError)

}  // namespace kavo::domain
