// The error of the layout operations, of layout validation and of the
// workspace's tab move. Each variant carries what its fixed English text
// names; `message()` gives that text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/text_formatter.hpp"
#include "domain/ids.hpp"

namespace kavo::domain::layout {

// A weight inside a layout error, printed by `weight_text`.
struct ShownWeight {
  float value = 0;
  friend bool operator==(ShownWeight, ShownWeight) = default;
};

struct LayoutError {
  struct InvalidWeight {
    static constexpr std::string_view kText = "weight must be > 0, got {}";
    ShownWeight weight;
  };
  struct EmptySplit {
    static constexpr std::string_view kText = "a split container must have at least one child";
  };
  struct InvalidSpan {
    static constexpr std::string_view kText = "grid span must be >= 1";
  };
  // Coordinates are wider than a cell's 16-bit fields: a cell may reach
  // past row 65535, and a grid may have more rows than that.
  struct CellOutOfBounds {
    static constexpr std::string_view kText =
        "grid cell at ({},{}) span ({}x{}) exceeds grid {}x{}";
    std::uint32_t row = 0, col = 0, row_span = 0, col_span = 0, rows = 0, cols = 0;
  };
  struct CellOverlap {
    static constexpr std::string_view kText = "grid cells overlap at ({},{})";
    std::uint32_t row = 0, col = 0;
  };
  struct UncoveredCell {
    static constexpr std::string_view kText =
        "grid surface not fully covered: cell ({},{}) is empty";
    std::uint32_t row = 0, col = 0;
  };
  struct DuplicateSession {
    static constexpr std::string_view kText = "session {} appears in more than one leaf";
    SessionId session;
  };
  struct NodeNotFound {
    static constexpr std::string_view kText = "node {} not found";
    NodeId node;
  };
  struct InvalidOperation {
    static constexpr std::string_view kText = "operation cannot span two distinct containers";
  };
  struct TabNotFound {
    static constexpr std::string_view kText = "tab {} not found";
    TabId tab;
  };
  // An infinite weight has no JSON text that reads back, so a tree holding
  // one could be stored but not loaded.
  struct NonFiniteWeight {
    static constexpr std::string_view kText = "weight must be finite, got {}";
    ShownWeight weight;
  };
  // The JSON reader refuses documents nested past its limit.
  struct TooDeep {
    static constexpr std::string_view kText =
        "splitting node {} would nest the layout too deep to be stored";
    NodeId node;
  };

  KAVO_ERROR_ENUM(LayoutError, InvalidWeight, EmptySplit, InvalidSpan, CellOutOfBounds, CellOverlap,
                  UncoveredCell, DuplicateSession, NodeNotFound, InvalidOperation, TabNotFound,
                  NonFiniteWeight, TooDeep);
};

// A weight as layout errors show it: the shortest decimal that reads back
// as the same float, in plain notation, without a fraction when whole
// ("0", "-0", "-2.5", "0.0000001"); "inf", "-inf" and "NaN" otherwise.
std::string weight_text(float weight);

}  // namespace kavo::domain::layout

template <>
struct fmt::formatter<kavo::domain::layout::ShownWeight> : kavo::TextFormatter {
  auto format(kavo::domain::layout::ShownWeight w, fmt::format_context& ctx) const {
    return write(kavo::domain::layout::weight_text(w.value), ctx);
  }
};
