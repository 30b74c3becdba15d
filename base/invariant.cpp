#include "base/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace kavo {

void invariant_failed(std::string_view text, std::source_location where) {
  std::fprintf(stderr, "invariant violated at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace kavo
