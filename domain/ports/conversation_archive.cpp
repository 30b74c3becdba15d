#include "domain/ports/conversation_archive.hpp"

namespace kavo::domain {

std::size_t effective_page_limit(std::size_t limit) {
  if (limit == 0) return 50;
  return limit > 200 ? 200 : limit;
}

}  // namespace kavo::domain
