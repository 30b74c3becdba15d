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
  struct NotFound {};
  struct Serialization {
    std::string text;
  };
  struct Io {
    std::string text;
  };
  struct Invalid {
    std::string text;
  };
  using Variant = std::variant<NotFound, Serialization, Io, Invalid>;

  template <AlternativeOf<Variant> V>
  StoreError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the file-system port. The payload of Io is the path, ": " and
// the system error's text.
struct FsError {
  struct NotFound {
    std::string path;
  };
  struct PermissionDenied {
    std::string path;
  };
  struct Io {
    std::string path;
  };
  using Variant = std::variant<NotFound, PermissionDenied, Io>;

  template <AlternativeOf<Variant> V>
  FsError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the git port.
struct GitError {
  struct RepositoryNotFound {};
  struct Operation {
    std::string text;
  };
  using Variant = std::variant<RepositoryNotFound, Operation>;

  template <AlternativeOf<Variant> V>
  GitError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the pseudo-terminal port.
struct PtyError {
  struct Spawn {
    std::string text;
  };
  struct Io {
    std::string text;
  };
  struct HandleNotFound {};
  using Variant = std::variant<Spawn, Io, HandleNotFound>;

  template <AlternativeOf<Variant> V>
  PtyError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the process spawner.
struct ProcessError {
  struct Spawn {
    std::string text;
  };
  struct Io {
    std::string text;
  };
  using Variant = std::variant<Spawn, Io>;

  template <AlternativeOf<Variant> V>
  ProcessError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the agent runtime port.
struct RuntimeError {
  struct Failed {
    std::string text;
  };
  struct InvalidInvocation {
    std::string text;
  };
  using Variant = std::variant<Failed, InvalidInvocation>;

  template <AlternativeOf<Variant> V>
  RuntimeError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of agent sessions and the session factory.
struct AgentSessionError {
  struct Start {
    std::string text;
  };
  struct Io {
    std::string text;
  };
  struct Decode {
    std::string text;
  };
  struct ReplyTimeout {};
  using Variant = std::variant<Start, Io, Decode, ReplyTimeout>;

  template <AlternativeOf<Variant> V>
  AgentSessionError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the agent wake port.
struct WakeError {
  struct AgentBusy {
    AgentId agent;
  };
  struct NoPendingItem {
    AgentId agent;
  };
  struct UnexpectedItem {
    std::string text;
  };
  struct Session {
    std::string text;
  };
  struct Store {
    std::string text;
  };
  struct InvalidTask {
    std::string text;
  };
  using Variant =
      std::variant<AgentBusy, NoPendingItem, UnexpectedItem, Session, Store, InvalidTask>;

  template <AlternativeOf<Variant> V>
  WakeError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the tool invoker of HTTP chat sessions.
struct ToolInvocationError {
  struct NotFound {
    std::string name;
  };
  struct InvalidArguments {
    std::string text;
  };
  struct Rejected {
    std::string text;
  };
  struct Execution {
    std::string text;
  };
  using Variant = std::variant<NotFound, InvalidArguments, Rejected, Execution>;

  template <AlternativeOf<Variant> V>
  ToolInvocationError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the ticket-assistant context provider.
struct AssistantContextError {
  struct NotFound {};
  struct Store {
    std::string text;
  };
  using Variant = std::variant<NotFound, Store>;

  template <AlternativeOf<Variant> V>
  AssistantContextError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the memory note store.
struct MemoryError {
  struct NotFound {};
  struct Frontmatter {
    std::string text;
  };
  struct Io {
    std::string text;
  };
  struct Serialization {
    std::string text;
  };
  using Variant = std::variant<NotFound, Frontmatter, Io, Serialization>;

  template <AlternativeOf<Variant> V>
  MemoryError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the ticket store and the ticket number allocator.
struct IssueStoreError {
  struct NotFound {};
  struct VersionConflict {
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
  };
  struct Invalid {
    std::string text;
  };
  struct Store {
    std::string text;
  };
  using Variant = std::variant<NotFound, VersionConflict, Invalid, Store>;

  template <AlternativeOf<Variant> V>
  IssueStoreError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the sprint store.
struct SprintStoreError {
  struct NotFound {};
  struct VersionConflict {
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
  };
  struct Invalid {
    std::string text;
  };
  struct Store {
    std::string text;
  };
  using Variant = std::variant<NotFound, VersionConflict, Invalid, Store>;

  template <AlternativeOf<Variant> V>
  SprintStoreError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the background task store and runner.
struct BackgroundTaskPortError {
  struct NotFound {};
  struct AlreadyExists {};
  struct Invalid {
    std::string text;
  };
  struct Runner {
    std::string text;
  };
  struct Store {
    std::string text;
  };
  using Variant = std::variant<NotFound, AlreadyExists, Invalid, Runner, Store>;

  template <AlternativeOf<Variant> V>
  BackgroundTaskPortError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the secret store.
struct SecretStoreError {
  struct Io {
    std::string text;
  };
  struct Crypto {
    std::string text;
  };
  using Variant = std::variant<Io, Crypto>;

  template <AlternativeOf<Variant> V>
  SecretStoreError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of embedders.
struct EmbedderError {
  struct Unavailable {
    std::string text;
  };
  struct UnsupportedStrategy {
    std::string text;
  };
  struct Io {
    std::string text;
  };
  using Variant = std::variant<Unavailable, UnsupportedStrategy, Io>;

  template <AlternativeOf<Variant> V>
  EmbedderError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the local model server ports. `code()` is the short code
// reported beside the text.
struct ModelServerError {
  struct NotConfigured {};
  struct Invalid {
    std::string text;
  };
  struct PermissionDenied {
    std::string text;
  };
  struct PathNotAccessible {
    std::string text;
  };
  struct PortOccupied {
    std::uint16_t port = 0;
  };
  struct ModelServerInUse {
    std::string text;
  };
  struct Probe {
    std::string text;
  };
  struct Process {
    std::string text;
  };
  struct Store {
    std::string text;
  };
  struct Cancelled {};
  struct Timeout {};
  using Variant =
      std::variant<NotConfigured, Invalid, PermissionDenied, PathNotAccessible, PortOccupied,
                   ModelServerInUse, Probe, Process, Store, Cancelled, Timeout>;

  template <AlternativeOf<Variant> V>
  ModelServerError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;
  std::string_view code() const;

  Variant value;
};

// The error of the plugin package store.
struct PluginStoreError {
  struct NotFound {};
  struct Invalid {
    std::string text;
  };
  struct Io {
    std::string text;
  };
  struct Format {
    std::string text;
  };
  using Variant = std::variant<NotFound, Invalid, Io, Format>;

  template <AlternativeOf<Variant> V>
  PluginStoreError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the plugin manifest validator.
struct PluginManifestError {
  struct Json {
    std::string text;
  };
  struct Invalid {
    std::string text;
  };
  struct IncompatibleEngine {
    std::string text;
  };
  using Variant = std::variant<Json, Invalid, IncompatibleEngine>;

  template <AlternativeOf<Variant> V>
  PluginManifestError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the plugin registry store.
struct PluginRegistryError {
  struct Io {
    std::string text;
  };
  struct Serialization {
    std::string text;
  };
  using Variant = std::variant<Io, Serialization>;

  template <AlternativeOf<Variant> V>
  PluginRegistryError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;

  Variant value;
};

// The error of the plugin MCP server supervisor: a single text.
struct PluginMcpError {
  std::string text;
  std::string message() const;
};

}  // namespace kavo::domain
