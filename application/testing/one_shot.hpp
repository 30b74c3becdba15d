// A failure a fake answers once: the next call takes it, the later ones find
// the slot empty.
#pragma once

#include <optional>
#include <utility>

namespace kavo::application::testing {

template <class E>
std::optional<E> take(std::optional<E>& slot) {
  auto e = std::move(slot);
  slot.reset();
  return e;
}

}  // namespace kavo::application::testing
