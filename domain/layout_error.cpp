#include "domain/layout_error.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "domain/overloaded.hpp"

namespace kavo::domain::layout {

std::string weight_text(float weight) {
  if (std::isnan(weight)) return "NaN";
  if (std::isinf(weight)) return weight > 0 ? "inf" : "-inf";
  // Shortest digits first, then laid out without an exponent.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, weight, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  // The value is 0.d1d2d3... times ten to (exponent + 1).
  const int point = exponent + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string LayoutError::message() const {
  return std::visit(
      Overloaded{
          [](const InvalidWeight& e) {
            return fmt::format("weight must be > 0, got {}", weight_text(e.weight));
          },
          [](const EmptySplit&) {
            return std::string("a split container must have at least one child");
          },
          [](const InvalidSpan&) { return std::string("grid span must be >= 1"); },
          [](const CellOutOfBounds& e) {
            return fmt::format("grid cell at ({},{}) span ({}x{}) exceeds grid {}x{}", e.row, e.col,
                               e.row_span, e.col_span, e.rows, e.cols);
          },
          [](const CellOverlap& e) {
            return fmt::format("grid cells overlap at ({},{})", e.row, e.col);
          },
          [](const UncoveredCell& e) {
            return fmt::format("grid surface not fully covered: cell ({},{}) is empty", e.row,
                               e.col);
          },
          [](const DuplicateSession& e) {
            return fmt::format("session {} appears in more than one leaf", e.session);
          },
          [](const NodeNotFound& e) { return fmt::format("node {} not found", e.node); },
          [](const InvalidOperation&) {
            return std::string("operation cannot span two distinct containers");
          },
          [](const TabNotFound& e) { return fmt::format("tab {} not found", e.tab); },
          [](const NonFiniteWeight& e) {
            return fmt::format("weight must be finite, got {}", weight_text(e.weight));
          },
          [](const TooDeep& e) {
            return fmt::format("splitting node {} would nest the layout too deep to be stored",
                               e.node);
          },
      },
      kind);
}

}  // namespace kavo::domain::layout
