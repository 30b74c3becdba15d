// The error enumerations of the ports. Each variant has a fixed English
// text (`message()`); use cases pass these texts on as the messages of
// application errors, so the wording is part of the contract. The payload
// is printed as is: an empty one leaves the prefix alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "domain/error.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {

// The error of the JSON and Markdown stores of the user data folder and of
// the project folder.
struct StoreError {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Serialization {
    std::string text;
    friend bool operator==(const Serialization&, const Serialization&) = default;
  };
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  using Variant = std::variant<NotFound, Serialization, Io, Invalid>;

  template <AlternativeOf<Variant> V>
  StoreError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const StoreError&, const StoreError&) = default;

  Variant value;
};

// The error of the file-system port. The payload of Io is the path, ": " and
// the system error's text.
struct FsError {
  struct NotFound {
    std::string path;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct PermissionDenied {
    std::string path;
    friend bool operator==(const PermissionDenied&, const PermissionDenied&) = default;
  };
  struct Io {
    std::string path;
    friend bool operator==(const Io&, const Io&) = default;
  };
  using Variant = std::variant<NotFound, PermissionDenied, Io>;

  template <AlternativeOf<Variant> V>
  FsError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const FsError&, const FsError&) = default;

  Variant value;
};

// The error of the git port.
struct GitError {
  struct RepositoryNotFound {
    friend bool operator==(const RepositoryNotFound&, const RepositoryNotFound&) = default;
  };
  struct Operation {
    std::string text;
    friend bool operator==(const Operation&, const Operation&) = default;
  };
  using Variant = std::variant<RepositoryNotFound, Operation>;

  template <AlternativeOf<Variant> V>
  GitError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const GitError&, const GitError&) = default;

  Variant value;
};

// The error of the pseudo-terminal port.
struct PtyError {
  struct Spawn {
    std::string text;
    friend bool operator==(const Spawn&, const Spawn&) = default;
  };
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct HandleNotFound {
    friend bool operator==(const HandleNotFound&, const HandleNotFound&) = default;
  };
  using Variant = std::variant<Spawn, Io, HandleNotFound>;

  template <AlternativeOf<Variant> V>
  PtyError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const PtyError&, const PtyError&) = default;

  Variant value;
};

// The error of the process spawner.
struct ProcessError {
  struct Spawn {
    std::string text;
    friend bool operator==(const Spawn&, const Spawn&) = default;
  };
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  using Variant = std::variant<Spawn, Io>;

  template <AlternativeOf<Variant> V>
  ProcessError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const ProcessError&, const ProcessError&) = default;

  Variant value;
};

// The error of the agent runtime port.
struct RuntimeError {
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct InvalidInvocation {
    std::string text;
    friend bool operator==(const InvalidInvocation&, const InvalidInvocation&) = default;
  };
  using Variant = std::variant<Failed, InvalidInvocation>;

  template <AlternativeOf<Variant> V>
  RuntimeError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const RuntimeError&, const RuntimeError&) = default;

  Variant value;
};

// The error of agent sessions and the session factory.
struct AgentSessionError {
  struct Start {
    std::string text;
    friend bool operator==(const Start&, const Start&) = default;
  };
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Decode {
    std::string text;
    friend bool operator==(const Decode&, const Decode&) = default;
  };
  struct ReplyTimeout {
    friend bool operator==(const ReplyTimeout&, const ReplyTimeout&) = default;
  };
  using Variant = std::variant<Start, Io, Decode, ReplyTimeout>;

  template <AlternativeOf<Variant> V>
  AgentSessionError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const AgentSessionError&, const AgentSessionError&) = default;

  Variant value;
};

// The error of the agent wake port.
struct WakeError {
  struct AgentBusy {
    AgentId agent;
    friend bool operator==(const AgentBusy&, const AgentBusy&) = default;
  };
  struct NoPendingItem {
    AgentId agent;
    friend bool operator==(const NoPendingItem&, const NoPendingItem&) = default;
  };
  struct UnexpectedItem {
    std::string text;
    friend bool operator==(const UnexpectedItem&, const UnexpectedItem&) = default;
  };
  struct Session {
    std::string text;
    friend bool operator==(const Session&, const Session&) = default;
  };
  struct Store {
    std::string text;
    friend bool operator==(const Store&, const Store&) = default;
  };
  struct InvalidTask {
    std::string text;
    friend bool operator==(const InvalidTask&, const InvalidTask&) = default;
  };
  using Variant =
      std::variant<AgentBusy, NoPendingItem, UnexpectedItem, Session, Store, InvalidTask>;

  template <AlternativeOf<Variant> V>
  WakeError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const WakeError&, const WakeError&) = default;

  Variant value;
};

// The error of the tool invoker of HTTP chat sessions.
struct ToolInvocationError {
  struct NotFound {
    std::string name;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct InvalidArguments {
    std::string text;
    friend bool operator==(const InvalidArguments&, const InvalidArguments&) = default;
  };
  struct Rejected {
    std::string text;
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  struct Execution {
    std::string text;
    friend bool operator==(const Execution&, const Execution&) = default;
  };
  using Variant = std::variant<NotFound, InvalidArguments, Rejected, Execution>;

  template <AlternativeOf<Variant> V>
  ToolInvocationError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const ToolInvocationError&, const ToolInvocationError&) = default;

  Variant value;
};

// The error of the ticket-assistant context provider.
struct AssistantContextError {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Store {
    std::string text;
    friend bool operator==(const Store&, const Store&) = default;
  };
  using Variant = std::variant<NotFound, Store>;

  template <AlternativeOf<Variant> V>
  AssistantContextError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const AssistantContextError&, const AssistantContextError&) = default;

  Variant value;
};

// The error of the memory note store.
struct MemoryError {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Frontmatter {
    std::string text;
    friend bool operator==(const Frontmatter&, const Frontmatter&) = default;
  };
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Serialization {
    std::string text;
    friend bool operator==(const Serialization&, const Serialization&) = default;
  };
  using Variant = std::variant<NotFound, Frontmatter, Io, Serialization>;

  template <AlternativeOf<Variant> V>
  MemoryError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const MemoryError&, const MemoryError&) = default;

  Variant value;
};

// The error of the ticket store and the ticket number allocator.
struct IssueStoreError {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct VersionConflict {
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
    friend bool operator==(const VersionConflict&, const VersionConflict&) = default;
  };
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct Store {
    std::string text;
    friend bool operator==(const Store&, const Store&) = default;
  };
  using Variant = std::variant<NotFound, VersionConflict, Invalid, Store>;

  template <AlternativeOf<Variant> V>
  IssueStoreError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const IssueStoreError&, const IssueStoreError&) = default;

  Variant value;
};

// The error of the sprint store.
struct SprintStoreError {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct VersionConflict {
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
    friend bool operator==(const VersionConflict&, const VersionConflict&) = default;
  };
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct Store {
    std::string text;
    friend bool operator==(const Store&, const Store&) = default;
  };
  using Variant = std::variant<NotFound, VersionConflict, Invalid, Store>;

  template <AlternativeOf<Variant> V>
  SprintStoreError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const SprintStoreError&, const SprintStoreError&) = default;

  Variant value;
};

// The error of the background task store and runner.
struct BackgroundTaskPortError {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct AlreadyExists {
    friend bool operator==(const AlreadyExists&, const AlreadyExists&) = default;
  };
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct Runner {
    std::string text;
    friend bool operator==(const Runner&, const Runner&) = default;
  };
  struct Store {
    std::string text;
    friend bool operator==(const Store&, const Store&) = default;
  };
  using Variant = std::variant<NotFound, AlreadyExists, Invalid, Runner, Store>;

  template <AlternativeOf<Variant> V>
  BackgroundTaskPortError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const BackgroundTaskPortError&, const BackgroundTaskPortError&) = default;

  Variant value;
};

// The error of the secret store.
struct SecretStoreError {
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Crypto {
    std::string text;
    friend bool operator==(const Crypto&, const Crypto&) = default;
  };
  using Variant = std::variant<Io, Crypto>;

  template <AlternativeOf<Variant> V>
  SecretStoreError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const SecretStoreError&, const SecretStoreError&) = default;

  Variant value;
};

// The error of embedders.
struct EmbedderError {
  struct Unavailable {
    std::string text;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  struct UnsupportedStrategy {
    std::string text;
    friend bool operator==(const UnsupportedStrategy&, const UnsupportedStrategy&) = default;
  };
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  using Variant = std::variant<Unavailable, UnsupportedStrategy, Io>;

  template <AlternativeOf<Variant> V>
  EmbedderError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const EmbedderError&, const EmbedderError&) = default;

  Variant value;
};

// The error of the local model server ports. `code()` is the short code
// reported beside the text.
struct ModelServerError {
  struct NotConfigured {
    friend bool operator==(const NotConfigured&, const NotConfigured&) = default;
  };
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct PermissionDenied {
    std::string text;
    friend bool operator==(const PermissionDenied&, const PermissionDenied&) = default;
  };
  struct PathNotAccessible {
    std::string text;
    friend bool operator==(const PathNotAccessible&, const PathNotAccessible&) = default;
  };
  struct PortOccupied {
    std::uint16_t port = 0;
    friend bool operator==(const PortOccupied&, const PortOccupied&) = default;
  };
  struct ModelServerInUse {
    std::string text;
    friend bool operator==(const ModelServerInUse&, const ModelServerInUse&) = default;
  };
  struct Probe {
    std::string text;
    friend bool operator==(const Probe&, const Probe&) = default;
  };
  struct Process {
    std::string text;
    friend bool operator==(const Process&, const Process&) = default;
  };
  struct Store {
    std::string text;
    friend bool operator==(const Store&, const Store&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct Timeout {
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  using Variant =
      std::variant<NotConfigured, Invalid, PermissionDenied, PathNotAccessible, PortOccupied,
                   ModelServerInUse, Probe, Process, Store, Cancelled, Timeout>;

  template <AlternativeOf<Variant> V>
  ModelServerError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  std::string_view code() const;
  friend bool operator==(const ModelServerError&, const ModelServerError&) = default;

  Variant value;
};

// The error of the plugin package store.
struct PluginStoreError {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Format {
    std::string text;
    friend bool operator==(const Format&, const Format&) = default;
  };
  using Variant = std::variant<NotFound, Invalid, Io, Format>;

  template <AlternativeOf<Variant> V>
  PluginStoreError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const PluginStoreError&, const PluginStoreError&) = default;

  Variant value;
};

// The error of the plugin manifest validator.
struct PluginManifestError {
  struct Json {
    std::string text;
    friend bool operator==(const Json&, const Json&) = default;
  };
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct IncompatibleEngine {
    std::string text;
    friend bool operator==(const IncompatibleEngine&, const IncompatibleEngine&) = default;
  };
  using Variant = std::variant<Json, Invalid, IncompatibleEngine>;

  template <AlternativeOf<Variant> V>
  PluginManifestError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const PluginManifestError&, const PluginManifestError&) = default;

  Variant value;
};

// The error of the plugin registry store.
struct PluginRegistryError {
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Serialization {
    std::string text;
    friend bool operator==(const Serialization&, const Serialization&) = default;
  };
  using Variant = std::variant<Io, Serialization>;

  template <AlternativeOf<Variant> V>
  PluginRegistryError(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
  friend bool operator==(const PluginRegistryError&, const PluginRegistryError&) = default;

  Variant value;
};

// The error of the plugin MCP server supervisor: a single text.
struct PluginMcpError {
  std::string text;
  std::string message() const;
  friend bool operator==(const PluginMcpError&, const PluginMcpError&) = default;
};

}  // namespace kavo::domain
