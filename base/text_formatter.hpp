// Base of the fmt formatters of types that print as a text of their own
// (ids, paths): needs only <fmt/core.h>, and takes no format options.
//
//   template <> struct fmt::formatter<ProjectPath> : kavo::TextFormatter {
//     auto format(const ProjectPath& p, fmt::format_context& ctx) const {
//       return write(p.text(), ctx);
//     }
//   };
#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <string_view>

namespace kavo {

struct TextFormatter {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  static auto write(std::string_view text, fmt::format_context& ctx) {
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

}  // namespace kavo
