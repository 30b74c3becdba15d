// One visitor out of several lambdas, for std::visit:
//   std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, v).
#pragma once

namespace kavo {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace kavo
