// DomainError: the one error of record construction and validation. Its
// text (`message()`) is what finally reaches the user, so the wording of
// each alternative is fixed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "base/text_formatter.hpp"

namespace kavo::domain {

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
    static constexpr std::string_view kText = "field `{}` must not be empty";
    FieldPath field;
  };
  struct PathNotAbsolute {
    static constexpr std::string_view kText = "path `{}` must be absolute";
    std::string path;
  };
  struct PathNotRelativeSafe {
    static constexpr std::string_view kText =
        "path `{}` must be relative and must not contain `..`";
    std::string path;
  };
  struct InvalidEnvVar {
    static constexpr std::string_view kText = "`{}` is not a valid environment variable identifier";
    std::string value;
  };
  struct InvalidPort {
    static constexpr std::string_view kText = "ssh port must be in 1..=65535, got {}";
    std::uint32_t port = 0;
  };
  struct InvalidPtySize {
    static constexpr std::string_view kText =
        "pty size must have rows>0 and cols>0, got rows={} cols={}";
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
  };
  struct SyncRequiresTemplate {
    static constexpr std::string_view kText = "a synchronized agent must originate from a template";
  };
  struct InconsistentManifest {
    static constexpr std::string_view kText = "manifest entry inconsistent: {}";
    std::string reason;
  };
  struct InvalidSlug {
    static constexpr std::string_view kText = "`{}` is not a valid kebab-case slug";
    std::string value;
  };
  // The complete description of the broken rule, field path included.
  struct Invariant {
    static constexpr std::string_view kText = "invariant violated: {}";
    std::string text;
  };

  KAVO_ERROR_ENUM(DomainError, EmptyField, PathNotAbsolute, PathNotRelativeSafe, InvalidEnvVar,
                  InvalidPort, InvalidPtySize, SyncRequiresTemplate, InconsistentManifest,
                  InvalidSlug, Invariant);
};

template <class T>
using DomainResult = Result<T, DomainError>;

// Debugging output only: `EmptyField { field: "agent.name" }`,
// `SyncRequiresTemplate`, `Invariant("...")`.
std::string debug_string(const DomainError& e);

}  // namespace kavo::domain

template <>
struct fmt::formatter<kavo::domain::FieldPath> : kavo::TextFormatter {
  auto format(kavo::domain::FieldPath p, fmt::format_context& ctx) const {
    return write(p.text(), ctx);
  }
};
