// The unqualified name of a class as the compiler spells it, known at
// compile time: `type_name<backend::dto::TicketReadRequestDto>()` is
// "TicketReadRequestDto". For the command tables, which list a request
// record by the name of its type.
#pragma once

#include <string_view>

namespace kavo {

template <class T>
constexpr std::string_view type_name() {
  // GCC: "... type_name() [with T = ns::Name; std::string_view = ...]",
  // Clang: "... type_name() [T = ns::Name]".
  std::string_view f = __PRETTY_FUNCTION__;
  f.remove_prefix(f.find("T = ") + 4);
  f = f.substr(0, f.find_first_of(";]"));
  if (const auto colon = f.rfind("::"); colon != std::string_view::npos) f.remove_prefix(colon + 2);
  return f;
}

}  // namespace kavo
