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
    friend bool operator==(const EmptyField&, const EmptyField&) = default;
  };
  struct PathNotAbsolute {
    std::string path;
    friend bool operator==(const PathNotAbsolute&, const PathNotAbsolute&) = default;
  };
  struct PathNotRelativeSafe {
    std::string path;
    friend bool operator==(const PathNotRelativeSafe&, const PathNotRelativeSafe&) = default;
  };
  struct InvalidEnvVar {
    std::string value;
    friend bool operator==(const InvalidEnvVar&, const InvalidEnvVar&) = default;
  };
  struct InvalidPort {
    std::uint32_t port = 0;
    friend bool operator==(const InvalidPort&, const InvalidPort&) = default;
  };
  struct InvalidPtySize {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    friend bool operator==(const InvalidPtySize&, const InvalidPtySize&) = default;
  };
  struct SyncRequiresTemplate {
    friend bool operator==(const SyncRequiresTemplate&, const SyncRequiresTemplate&) = default;
  };
  struct InconsistentManifest {
    std::string reason;
    friend bool operator==(const InconsistentManifest&, const InconsistentManifest&) = default;
  };
  struct InvalidSlug {
    std::string value;
    friend bool operator==(const InvalidSlug&, const InvalidSlug&) = default;
  };
  // The complete description of the broken rule, field path included.
  struct Invariant {
    std::string text;
    friend bool operator==(const Invariant&, const Invariant&) = default;
  };

  using Variant = std::variant<EmptyField, PathNotAbsolute, PathNotRelativeSafe, InvalidEnvVar,
                               InvalidPort, InvalidPtySize, SyncRequiresTemplate,
                               InconsistentManifest, InvalidSlug, Invariant>;

  template <AlternativeOf<Variant> V>
  DomainError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }

  // "field `project.name` must not be empty", ...
  std::string message() const;

  friend bool operator==(const DomainError&, const DomainError&) = default;

  Variant value;
};

// Debugging output only: `EmptyField { field: "agent.name" }`,
// `SyncRequiresTemplate`, `Invariant("...")`.
std::string debug_string(const DomainError& e);

}  // namespace kavo::domain
