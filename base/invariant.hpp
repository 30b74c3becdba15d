// A broken internal invariant stops the program with a message instead of
// running on into undefined behaviour:
//   KAVO_INVARIANT(index < names.size(), "enumeration value without a name");
#pragma once

#include <source_location>
#include <string_view>

namespace kavo {

[[noreturn]] void invariant_failed(std::string_view text,
                                   std::source_location where = std::source_location::current());

}  // namespace kavo

#define KAVO_INVARIANT(cond, text)    \
  do {                                \
    if (!(cond)) [[unlikely]]         \
      ::kavo::invariant_failed(text); \
  } while (false)
