// The name of a type as the compiler spells it, known at compile time:
// `qualified_type_name<backend::dto::TicketReadRequestDto>()` is
// "kavo::backend::dto::TicketReadRequestDto" (one per type), and
// `type_name<...>()` its last part, "TicketReadRequestDto", as the command
// tables list a request record.
#pragma once

#include <string_view>

namespace kavo {

template <class T>
constexpr std::string_view qualified_type_name() {
  // GCC: "... qualified_type_name() [with T = ns::Name; std::string_view = ...]",
  // Clang: "... qualified_type_name() [T = ns::Name]".
  std::string_view f = __PRETTY_FUNCTION__;
  f.remove_prefix(f.find("T = ") + 4);
  return f.substr(0, f.find_first_of(";]"));
}

template <class T>
constexpr std::string_view type_name() {
  std::string_view f = qualified_type_name<T>();
  if (const auto colon = f.rfind("::"); colon != std::string_view::npos) f.remove_prefix(colon + 2);
  return f;
}

}  // namespace kavo
