// DomainError: the one error of record construction and validation. Its
// text (`message()`) is what finally reaches the user, so the wording of
// each variant is fixed.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kavo::domain {

// True when T is one of the alternatives of the variant V; lets an error
// be built straight from one of its variants.
template <class T, class V>
struct IsAlternative : std::false_type {};
template <class T, class... A>
struct IsAlternative<T, std::variant<A...>> : std::bool_constant<(std::same_as<T, A> || ...)> {};
template <class T, class V>
concept AlternativeOf = IsAlternative<std::remove_cvref_t<T>, V>::value;

// The shape of every error enumeration: the alternative it holds in `value`
// (built straight from one), and its fixed text from `message()`. Two errors
// are equal when they hold the same alternative with the same text.
template <class E>
concept ErrorEnumeration = requires(const E& e) {
  typename E::Variant;
  { e.value.index() } -> std::convertible_to<std::size_t>;
  { e.message() } -> std::convertible_to<std::string>;
};

template <ErrorEnumeration E>
bool operator==(const E& a, const E& b) {
  return a.value.index() == b.value.index() && a.message() == b.message();
}

// The dotted path of a field ("project.name"). Only a text fixed at compile
// time is accepted, so an error can refer to it without owning a copy.
class FieldPath {
 public:
  consteval FieldPath(const char* text) : text_(text) {}
  constexpr std::string_view text() const { return text_; }
  friend constexpr bool operator==(FieldPath a, FieldPath b) { return a.text_ == b.text_; }

 private:
  std::string_view text_;
};

struct DomainError {
  struct EmptyField {
    FieldPath field;
  };
  struct PathNotAbsolute {
    std::string path;
  };
  struct PathNotRelativeSafe {
    std::string path;
  };
  struct InvalidEnvVar {
    std::string value;
  };
  struct InvalidPort {
    std::uint32_t port = 0;
  };
  struct InvalidPtySize {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
  };
  struct SyncRequiresTemplate {};
  struct InconsistentManifest {
    std::string reason;
  };
  struct InvalidSlug {
    std::string value;
  };
  // The complete description of the broken rule, field path included.
  struct Invariant {
    std::string text;
  };

  using Variant = std::variant<EmptyField, PathNotAbsolute, PathNotRelativeSafe, InvalidEnvVar,
                               InvalidPort, InvalidPtySize, SyncRequiresTemplate,
                               InconsistentManifest, InvalidSlug, Invariant>;

  template <AlternativeOf<Variant> V>
  DomainError(V&& v) : value(std::forward<V>(v)) {}

  // "field `project.name` must not be empty", ...
  std::string message() const;

  Variant value;
};

// Debugging output only: `EmptyField { field: "agent.name" }`,
// `SyncRequiresTemplate`, `Invariant("...")`.
std::string debug_string(const DomainError& e);

}  // namespace kavo::domain
