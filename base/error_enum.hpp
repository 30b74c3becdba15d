// Error enumerations: the one shape of every error returned as a value.
//
// Each alternative is an aggregate that carries its fixed text (`kText`) beside its
// fields (and its code, where it has one). The fields fill the text's
// placeholders in declaration order; a count that differs, or a field that
// cannot be formatted, stops the build.
//
//   struct IssueStoreError {
//     struct NotFound {
//       static constexpr std::string_view kText = "ticket not found";
//     };
//     struct VersionConflict {
//       static constexpr std::string_view kText = "version conflict: expected {}, actual {}";
//       std::uint64_t expected = 0, actual = 0;
//     };
//     KAVO_ERROR_ENUM(IssueStoreError, NotFound, VersionConflict);
//   };
//
// and, in one source file, `KAVO_ERROR_MESSAGE(IssueStoreError)` defines
// `message()`, so that formatting is compiled once. Two errors are equal
// when they hold the same alternative with equal fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace kavo {

// True when T is one of the alternatives of the variant V.
template <class T, class V>
struct IsAlternative : std::false_type {};
template <class T, class... A>
struct IsAlternative<T, std::variant<A...>> : std::bool_constant<(std::is_same_v<T, A> || ...)> {};
template <class T, class V>
concept AlternativeOf = IsAlternative<std::remove_cvref_t<T>, V>::value;

namespace detail {

// Converts to any field type, to count an aggregate's fields.
struct AnyField {
  template <class T>
  operator T&() const;
};

template <class T, class... A>
consteval std::size_t field_count() {
  if constexpr (requires { T{A{}..., AnyField{}}; })
    return field_count<T, A..., AnyField>();
  else
    return sizeof...(A);
}

// The fields of an aggregate alternative, as a tuple of references.
template <class A>
constexpr auto fields_of(const A& a) {
  constexpr std::size_t n = field_count<A>();
  static_assert(n <= 6, "an error alternative holds at most six fields");
  if constexpr (n == 0) {
    return std::tuple<>{};
  } else if constexpr (n == 1) {
    const auto& [f0] = a;
    return std::tie(f0);
  } else if constexpr (n == 2) {
    const auto& [f0, f1] = a;
    return std::tie(f0, f1);
  } else if constexpr (n == 3) {
    const auto& [f0, f1, f2] = a;
    return std::tie(f0, f1, f2);
  } else if constexpr (n == 4) {
    const auto& [f0, f1, f2, f3] = a;
    return std::tie(f0, f1, f2, f3);
  } else if constexpr (n == 5) {
    const auto& [f0, f1, f2, f3, f4] = a;
    return std::tie(f0, f1, f2, f3, f4);
  } else {
    const auto& [f0, f1, f2, f3, f4, f5] = a;
    return std::tie(f0, f1, f2, f3, f4, f5);
  }
}

// Replacement fields in a format text; "{{" and "}}" are literal braces.
consteval std::size_t placeholder_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      if (i + 1 < text.size() && text[i + 1] == '{') {
        ++i;
        continue;
      }
      ++n;
      while (i < text.size() && text[i] != '}') ++i;
    } else if (text[i] == '}' && i + 1 < text.size() && text[i + 1] == '}') {
      ++i;
    }
  }
  return n;
}

}  // namespace detail

// Equal alternatives with equal fields.
template <class... A>
bool same_error(const std::variant<A...>& a, const std::variant<A...>& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        return detail::fields_of(x) == detail::fields_of(std::get<X>(b));
      },
      a);
}

// The code of the alternative held, for enumerations whose alternatives
// all carry one.
template <class E>
std::string_view code_of(const E& e) {
  return std::visit([](const auto& a) -> std::string_view { return a.kCode; }, e.value);
}

}  // namespace kavo

// Declares the members of an error enumeration inside its struct, after
// the alternatives: `Variant`, `value`, a constructor from any alternative,
// `message()` and `==`.
#define KAVO_ERROR_ENUM(Name, ...)                       \
  using Variant = std::variant<__VA_ARGS__>;             \
  template <::kavo::AlternativeOf<Variant> A>            \
  Name(A&& a) : value(std::forward<A>(a)) {}             \
  std::string message() const;                           \
  friend bool operator==(const Name& a, const Name& b) { \
    return ::kavo::same_error(a.value, b.value);         \
  }                                                      \
  Variant value

// Defines `message()` of an error enumeration; include
// "base/error_enum_format.hpp" in that source file.
#define KAVO_ERROR_MESSAGE(Name) \
  std::string Name::message() const { return ::kavo::error_message(value); }
