// The checked values plugin records are built from: the plugin id, its
// version, paths inside its package, the hash of its installed files and
// the ids of commands, layout types and MCP servers. Each holds one text
// that its `create` has accepted; equality is byte equality of the texts.
//
// Values read from a stored document (the registry) are taken as stored.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "base/text_formatter.hpp"
#include "domain/error.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

struct PluginError {
  struct InvalidField {
    static constexpr std::string_view kText = "invalid plugin field {}: {}";
    FieldPath field;
    std::string reason;
  };
  // Keeps the rejected text exactly as passed in.
  struct InvalidPath {
    static constexpr std::string_view kText = "invalid plugin path {}: {}";
    FieldPath field;
    std::string path;
  };
  struct DuplicateContribution {
    static constexpr std::string_view kText = "duplicate contribution id: {}";
    std::string id;
  };
  KAVO_ERROR_ENUM(PluginError, InvalidField, InvalidPath, DuplicateContribution);
};

template <class T>
using PluginResult = Result<T, PluginError>;

// Debugging output only: `InvalidField { field: "id", reason: "..." }`.
std::string debug_string(const PluginError& e);

// False for the empty text, a leading "/" or "\", a NUL byte, any ":",
// and (either separator counting) an empty, "." or ".." part.
bool is_safe_relative_path(std::string_view text);

// [a-z0-9][a-z0-9.-]{2,127}
class PluginId {
 public:
  PluginId() = default;
  static PluginResult<PluginId> create(std::string text);
  const std::string& text() const { return text_; }
  friend bool operator==(const PluginId&, const PluginId&) = default;

 private:
  explicit PluginId(std::string text) : text_(std::move(text)) {}
  KAVO_JSON_SCHEMA_FRIEND(PluginId);
  std::string text_;
};
KAVO_JSON_CODEC(PluginId);

// MAJOR.MINOR.PATCH without leading zeros, then anything after a "-".
class PluginVersion {
 public:
  static PluginResult<PluginVersion> create(std::string_view text);
  const std::string& text() const { return text_; }
  friend bool operator==(const PluginVersion&, const PluginVersion&) = default;

 private:
  explicit PluginVersion(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A safe relative path inside a plugin package, held with "/" separators.
class RelativePath {
 public:
  RelativePath() = default;
  static PluginResult<RelativePath> create(std::string text);
  const std::string& text() const { return text_; }
  friend bool operator==(const RelativePath&, const RelativePath&) = default;

 private:
  explicit RelativePath(std::string text) : text_(std::move(text)) {}
  KAVO_JSON_SCHEMA_FRIEND(RelativePath);
  std::string text_;
};
KAVO_JSON_CODEC(RelativePath);

// One or more hexadecimal digits, case kept.
class ContentHash {
 public:
  ContentHash() = default;
  static PluginResult<ContentHash> create(std::string text);
  const std::string& text() const { return text_; }
  friend bool operator==(const ContentHash&, const ContentHash&) = default;

 private:
  explicit ContentHash(std::string text) : text_(std::move(text)) {}
  KAVO_JSON_SCHEMA_FRIEND(ContentHash);
  std::string text_;
};
KAVO_JSON_CODEC(ContentHash);

// Three or more of ASCII letters, digits, "-", ".", ":" and "_".
class PluginCommandId {
 public:
  PluginCommandId() = default;
  static PluginResult<PluginCommandId> create(std::string text);
  const std::string& text() const { return text_; }
  friend bool operator==(const PluginCommandId&, const PluginCommandId&) = default;

 private:
  explicit PluginCommandId(std::string text) : text_(std::move(text)) {}
  KAVO_JSON_SCHEMA_FRIEND(PluginCommandId);
  std::string text_;
};
KAVO_JSON_CODEC(PluginCommandId);

}  // namespace kavo::domain

template <>
struct fmt::formatter<kavo::domain::PluginId> : kavo::TextFormatter {
  auto format(const kavo::domain::PluginId& id, fmt::format_context& ctx) const {
    return write(id.text(), ctx);
  }
};
