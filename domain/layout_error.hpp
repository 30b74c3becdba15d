// The error of the layout operations, of layout validation and of the
// workspace's tab move. Each variant carries what its fixed English text
// names; `message()` gives that text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "domain/ids.hpp"

namespace kavo::domain::layout {

struct LayoutError {
  // "weight must be > 0, got {}"
  struct InvalidWeight {
    float weight = 0;
    friend bool operator==(const InvalidWeight&, const InvalidWeight&) = default;
  };
  // "a split container must have at least one child"
  struct EmptySplit {
    friend bool operator==(const EmptySplit&, const EmptySplit&) = default;
  };
  // "grid span must be >= 1"
  struct InvalidSpan {
    friend bool operator==(const InvalidSpan&, const InvalidSpan&) = default;
  };
  // "grid cell at ({},{}) span ({}x{}) exceeds grid {}x{}". Coordinates are
  // wider than a cell's 16-bit fields: a cell may reach past row 65535, and
  // a grid may have more rows than that.
  struct CellOutOfBounds {
    std::uint32_t row = 0, col = 0, row_span = 0, col_span = 0, rows = 0, cols = 0;
    friend bool operator==(const CellOutOfBounds&, const CellOutOfBounds&) = default;
  };
  // "grid cells overlap at ({},{})"
  struct CellOverlap {
    std::uint32_t row = 0, col = 0;
    friend bool operator==(const CellOverlap&, const CellOverlap&) = default;
  };
  // "grid surface not fully covered: cell ({},{}) is empty"
  struct UncoveredCell {
    std::uint32_t row = 0, col = 0;
    friend bool operator==(const UncoveredCell&, const UncoveredCell&) = default;
  };
  // "session {} appears in more than one leaf"
  struct DuplicateSession {
    SessionId session;
    friend bool operator==(const DuplicateSession&, const DuplicateSession&) = default;
  };
  // "node {} not found"
  struct NodeNotFound {
    NodeId node;
    friend bool operator==(const NodeNotFound&, const NodeNotFound&) = default;
  };
  // "operation cannot span two distinct containers"
  struct InvalidOperation {
    friend bool operator==(const InvalidOperation&, const InvalidOperation&) = default;
  };
  // "tab {} not found"
  struct TabNotFound {
    TabId tab;
    friend bool operator==(const TabNotFound&, const TabNotFound&) = default;
  };
  // "weight must be finite, got {}": an infinite weight has no JSON text
  // that reads back, so a tree holding one could be stored but not loaded.
  struct NonFiniteWeight {
    float weight = 0;
    friend bool operator==(const NonFiniteWeight&, const NonFiniteWeight&) = default;
  };
  // "splitting node {} would nest the layout too deep to be stored": the
  // JSON reader refuses documents nested past its limit.
  struct TooDeep {
    NodeId node;
    friend bool operator==(const TooDeep&, const TooDeep&) = default;
  };

  std::variant<InvalidWeight, EmptySplit, InvalidSpan, CellOutOfBounds, CellOverlap, UncoveredCell,
               DuplicateSession, NodeNotFound, InvalidOperation, TabNotFound, NonFiniteWeight,
               TooDeep>
      kind;

  std::string message() const;

  friend bool operator==(const LayoutError&, const LayoutError&) = default;
};

// A weight as layout errors show it: the shortest decimal that reads back
// as the same float, in plain notation, without a fraction when whole
// ("0", "-0", "-2.5", "0.0000001"); "inf", "-inf" and "NaN" otherwise.
std::string weight_text(float weight);

}  // namespace kavo::domain::layout
