// The formatting half of error enumerations: included only by the source
// files that define `message()` with KAVO_ERROR_MESSAGE.
#pragma once

#include <fmt/core.h>

#include <string>
#include <tuple>
#include <variant>

#include "base/error_enum.hpp"

namespace kavo {

// The text of one alternative with its fields filled in.
template <class A>
std::string error_text(const A& a) {
  static_assert(detail::placeholder_count(A::kText) == detail::field_count<A>(),
                "an error text needs one placeholder per field");
  return std::apply(
      [](const auto&... fields) {
        // Checked against the fields' types at compile time.
        return fmt::format(fmt::format_string<decltype(fields)...>(A::kText), fields...);
      },
      detail::fields_of(a));
}

template <class... A>
std::string error_message(const std::variant<A...>& v) {
  return std::visit([](const auto& a) { return error_text(a); }, v);
}

}  // namespace kavo
