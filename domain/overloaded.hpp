// One visitor out of several lambdas, for std::visit over the domain's
// variants: std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, v).
#pragma once

namespace kavo::domain {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace kavo::domain
