// Errors are values: a fallible function returns `Result<T, E>`, and
// `KAVO_TRY` passes an error on in one line, converted to the caller's
// error type:
//
//   Result<Project, DomainError> load(...) {
//     ProjectPath root = KAVO_TRY(ProjectPath::create(text));
//     KAVO_TRY(validation::non_empty(name, "project.name"));
//     ...
//   }
//
// An error G becomes the caller's E by E's constructor when there is one,
// else by a free function `E error_from(std::type_identity<E>, G)` declared
// next to E (found by argument-dependent lookup).
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

namespace kavo {

template <class T, class E>
using Result = std::expected<T, E>;

template <class E, class G>
E into_error(G&& g) {
  if constexpr (std::is_constructible_v<E, G&&>)
    return E(std::forward<G>(g));
  else
    return error_from(std::type_identity<E>{}, std::forward<G>(g));
}

namespace detail {

// What KAVO_TRY returns: becomes whatever `expected` the function returns.
// It refers to the failed Result's error, which outlives the conversion
// (locals end after the return value is made), so the error moves once,
// straight into the returned `expected`, with no temporary between.
template <class G>
struct PropagatedError {
  G& error;
  template <class T, class E>
  operator std::expected<T, E>() && {
    if constexpr (std::is_constructible_v<E, G&&>)
      return std::expected<T, E>(std::unexpect, std::move(error));
    else
      return std::expected<T, E>(std::unexpect,
                                 error_from(std::type_identity<E>{}, std::move(error)));
  }
};

}  // namespace detail
}  // namespace kavo

// Yields the value of a Result, or returns its error from the enclosing
// function. The Result is moved from. (A GNU statement expression.)
#define KAVO_TRY(...)                                                                             \
  ({                                                                                              \
    auto&& kavo_try_result_ = (__VA_ARGS__);                                                      \
    if (!kavo_try_result_.has_value()) [[unlikely]]                                               \
      return ::kavo::detail::PropagatedError<                                                     \
          std::remove_reference_t<decltype(kavo_try_result_.error())>>{kavo_try_result_.error()}; \
    std::move(kavo_try_result_).value();                                                          \
  })
