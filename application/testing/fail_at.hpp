// A failure planned at a given call of an operation.
#pragma once

#include <cstdint>
#include <optional>

namespace kavo::application::testing {

// A failure at the k-th call (1-based) of an operation, or at every call
// from the k-th on when `sticky`.
template <class E>
struct FailAt {
  std::uint32_t k = 0;
  E error;
  bool sticky = false;
};

// The failure due at this call, if any.
template <class E>
std::optional<E> due(std::optional<FailAt<E>>& f, std::uint32_t call) {
  if (!f) return std::nullopt;
  if (call == f->k || (f->sticky && call > f->k)) return f->error;
  return std::nullopt;
}

}  // namespace kavo::application::testing
