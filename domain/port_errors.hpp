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

#include "base/error_enum.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {

// The error of the JSON and Markdown stores of the user data folder and of
// the project folder.
struct StoreError {
  struct NotFound {
    static constexpr std::string_view kText = "not found";
  };
  struct Serialization {
    static constexpr std::string_view kText = "serialization failed: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "store io failed: {}";
    std::string text;
  };
  struct Invalid {
    static constexpr std::string_view kText = "invalid persisted item: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(StoreError, NotFound, Serialization, Io, Invalid);
};

// The error of the file-system port. The payload of Io is the path, ": " and
// the system error's text.
struct FsError {
  struct NotFound {
    static constexpr std::string_view kText = "path not found: {}";
    std::string path;
  };
  struct PermissionDenied {
    static constexpr std::string_view kText = "permission denied: {}";
    std::string path;
  };
  struct Io {
    static constexpr std::string_view kText = "filesystem io failed: {}";
    std::string path;
  };
  KAVO_ERROR_ENUM(FsError, NotFound, PermissionDenied, Io);
};

// The error of the git port.
struct GitError {
  struct RepositoryNotFound {
    static constexpr std::string_view kText = "git repository not found";
  };
  struct Operation {
    static constexpr std::string_view kText = "git operation failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(GitError, RepositoryNotFound, Operation);
};

// The error of the pseudo-terminal port.
struct PtyError {
  struct Spawn {
    static constexpr std::string_view kText = "pty spawn failed: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "pty io failed: {}";
    std::string text;
  };
  struct HandleNotFound {
    static constexpr std::string_view kText = "pty handle not found";
  };
  KAVO_ERROR_ENUM(PtyError, Spawn, Io, HandleNotFound);
};

// The error of the process spawner.
struct ProcessError {
  struct Spawn {
    static constexpr std::string_view kText = "process spawn failed: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "process io failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(ProcessError, Spawn, Io);
};

// The error of the agent runtime port.
struct RuntimeError {
  struct Failed {
    static constexpr std::string_view kText = "agent runtime: {}";
    std::string text;
  };
  struct InvalidInvocation {
    static constexpr std::string_view kText = "agent runtime: invalid invocation: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(RuntimeError, Failed, InvalidInvocation);
};

// The error of agent sessions and the session factory.
struct AgentSessionError {
  struct Start {
    static constexpr std::string_view kText = "agent session start failed: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "agent session io failed: {}";
    std::string text;
  };
  struct Decode {
    static constexpr std::string_view kText = "agent session decode failed: {}";
    std::string text;
  };
  struct ReplyTimeout {
    static constexpr std::string_view kText = "agent session reply timed out";
  };
  KAVO_ERROR_ENUM(AgentSessionError, Start, Io, Decode, ReplyTimeout);
};

// The error of the agent wake port.
struct WakeError {
  struct AgentBusy {
    static constexpr std::string_view kText = "agent {} is busy; wake skipped";
    AgentId agent;
  };
  struct NoPendingItem {
    static constexpr std::string_view kText = "no pending inbox item for agent {}";
    AgentId agent;
  };
  struct UnexpectedItem {
    static constexpr std::string_view kText = "unexpected inbox item for wake: {}";
    std::string text;
  };
  struct Session {
    static constexpr std::string_view kText = "wake session failed: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "wake store failed: {}";
    std::string text;
  };
  struct InvalidTask {
    static constexpr std::string_view kText = "wake task invalid: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(WakeError, AgentBusy, NoPendingItem, UnexpectedItem, Session, Store, InvalidTask);
};

// The error of the tool invoker of HTTP chat sessions.
struct ToolInvocationError {
  struct NotFound {
    static constexpr std::string_view kText = "tool not found: {}";
    std::string name;
  };
  struct InvalidArguments {
    static constexpr std::string_view kText = "tool invalid arguments: {}";
    std::string text;
  };
  struct Rejected {
    static constexpr std::string_view kText = "tool rejected: {}";
    std::string text;
  };
  struct Execution {
    static constexpr std::string_view kText = "tool execution failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(ToolInvocationError, NotFound, InvalidArguments, Rejected, Execution);
};

// The error of the ticket-assistant context provider.
struct AssistantContextError {
  struct NotFound {
    static constexpr std::string_view kText = "assistant context not found";
  };
  struct Store {
    static constexpr std::string_view kText = "assistant context store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(AssistantContextError, NotFound, Store);
};

// The error of the memory note store.
struct MemoryError {
  struct NotFound {
    static constexpr std::string_view kText = "memory not found";
  };
  struct Frontmatter {
    static constexpr std::string_view kText = "memory frontmatter error: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "memory io failed: {}";
    std::string text;
  };
  struct Serialization {
    static constexpr std::string_view kText = "memory serialization failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(MemoryError, NotFound, Frontmatter, Io, Serialization);
};

// The error of the ticket store and the ticket number allocator.
struct IssueStoreError {
  struct NotFound {
    static constexpr std::string_view kText = "issue not found";
  };
  struct VersionConflict {
    static constexpr std::string_view kText = "issue version conflict: expected {}, actual {}";
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
  };
  struct Invalid {
    static constexpr std::string_view kText = "issue invalid: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "issue store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(IssueStoreError, NotFound, VersionConflict, Invalid, Store);
};

// The error of the sprint store.
struct SprintStoreError {
  struct NotFound {
    static constexpr std::string_view kText = "sprint not found";
  };
  struct VersionConflict {
    static constexpr std::string_view kText = "sprint version conflict: expected {}, actual {}";
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
  };
  struct Invalid {
    static constexpr std::string_view kText = "sprint invalid: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "sprint store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(SprintStoreError, NotFound, VersionConflict, Invalid, Store);
};

// The error of the background task store and runner.
struct BackgroundTaskPortError {
  struct NotFound {
    static constexpr std::string_view kText = "background task not found";
  };
  struct AlreadyExists {
    static constexpr std::string_view kText = "background task already exists";
  };
  struct Invalid {
    static constexpr std::string_view kText = "background task invalid: {}";
    std::string text;
  };
  struct Runner {
    static constexpr std::string_view kText = "background task runner failed: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "background task store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(BackgroundTaskPortError, NotFound, AlreadyExists, Invalid, Runner, Store);
};

// The error of the secret store.
struct SecretStoreError {
  struct Io {
    static constexpr std::string_view kText = "secret store io failed: {}";
    std::string text;
  };
  struct Crypto {
    static constexpr std::string_view kText = "secret store crypto failure: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(SecretStoreError, Io, Crypto);
};

// The error of embedders.
struct EmbedderError {
  struct Unavailable {
    static constexpr std::string_view kText = "embedder unavailable: {}";
    std::string text;
  };
  struct UnsupportedStrategy {
    static constexpr std::string_view kText = "embedder strategy unsupported: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "embedder io failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(EmbedderError, Unavailable, UnsupportedStrategy, Io);
};

// The error of the local model server ports. `code()` is the short code
// reported beside the text.
struct ModelServerError {
  struct NotConfigured {
    static constexpr std::string_view kText = "not configured";
    static constexpr std::string_view kCode = "not_configured";
  };
  struct Invalid {
    static constexpr std::string_view kText = "invalid: {}";
    static constexpr std::string_view kCode = "invalid";
    std::string text;
  };
  struct PermissionDenied {
    static constexpr std::string_view kText = "permission denied: {}";
    static constexpr std::string_view kCode = "permission_denied";
    std::string text;
  };
  struct PathNotAccessible {
    static constexpr std::string_view kText = "path not accessible: {}";
    static constexpr std::string_view kCode = "path_not_accessible";
    std::string text;
  };
  struct PortOccupied {
    static constexpr std::string_view kText = "port occupied: {}";
    static constexpr std::string_view kCode = "port_occupied";
    std::uint16_t port = 0;
  };
  struct ModelServerInUse {
    static constexpr std::string_view kText = "model server in use: {}";
    static constexpr std::string_view kCode = "model_server_in_use";
    std::string text;
  };
  struct Probe {
    static constexpr std::string_view kText = "probe failed: {}";
    static constexpr std::string_view kCode = "probe";
    std::string text;
  };
  struct Process {
    static constexpr std::string_view kText = "process failed: {}";
    static constexpr std::string_view kCode = "process";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "store failed: {}";
    static constexpr std::string_view kCode = "store";
    std::string text;
  };
  struct Cancelled {
    static constexpr std::string_view kText = "cancelled";
    static constexpr std::string_view kCode = "cancelled";
  };
  struct Timeout {
    static constexpr std::string_view kText = "readiness timed out";
    static constexpr std::string_view kCode = "timeout";
  };
  KAVO_ERROR_ENUM(ModelServerError, NotConfigured, Invalid, PermissionDenied, PathNotAccessible,
                  PortOccupied, ModelServerInUse, Probe, Process, Store, Cancelled, Timeout);

  std::string_view code() const { return code_of(*this); }
};

// The error of the plugin package store.
struct PluginStoreError {
  struct NotFound {
    static constexpr std::string_view kText = "plugin package not found";
  };
  struct Invalid {
    static constexpr std::string_view kText = "invalid plugin package: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "plugin package I/O error: {}";
    std::string text;
  };
  struct Format {
    static constexpr std::string_view kText = "plugin package format error: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginStoreError, NotFound, Invalid, Io, Format);
};

// The error of the plugin manifest validator.
struct PluginManifestError {
  struct Json {
    static constexpr std::string_view kText = "invalid plugin manifest JSON: {}";
    std::string text;
  };
  struct Invalid {
    static constexpr std::string_view kText = "invalid plugin manifest: {}";
    std::string text;
  };
  struct IncompatibleEngine {
    static constexpr std::string_view kText = "incompatible Kavo engine: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginManifestError, Json, Invalid, IncompatibleEngine);
};

// The error of the plugin registry store.
struct PluginRegistryError {
  struct Io {
    static constexpr std::string_view kText = "plugin registry I/O error: {}";
    std::string text;
  };
  struct Serialization {
    static constexpr std::string_view kText = "plugin registry serialization error: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginRegistryError, Io, Serialization);
};

// The error of the plugin MCP server supervisor: a single text.
struct PluginMcpError {
  struct Failed {
    static constexpr std::string_view kText = "plugin MCP error: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginMcpError, Failed);
};

}  // namespace kavo::domain
