#include "domain/port_errors.hpp"

#include <fmt/format.h>

#include <iterator>

#include "domain/overloaded.hpp"

namespace kavo::domain {

std::string StoreError::message() const {
  using E = StoreError;
  return std::visit(
      Overloaded{
          [](const E::NotFound&) { return std::string("not found"); },
          [](const E::Serialization& v) { return fmt::format("serialization failed: {}", v.text); },
          [](const E::Io& v) { return fmt::format("store io failed: {}", v.text); },
          [](const E::Invalid& v) { return fmt::format("invalid persisted item: {}", v.text); },
      },
      value);
}

std::string FsError::message() const {
  using E = FsError;
  return std::visit(
      Overloaded{
          [](const E::NotFound& v) { return fmt::format("path not found: {}", v.path); },
          [](const E::PermissionDenied& v) { return fmt::format("permission denied: {}", v.path); },
          [](const E::Io& v) { return fmt::format("filesystem io failed: {}", v.path); },
      },
      value);
}

std::string GitError::message() const {
  using E = GitError;
  return std::visit(
      Overloaded{
          [](const E::RepositoryNotFound&) { return std::string("git repository not found"); },
          [](const E::Operation& v) { return fmt::format("git operation failed: {}", v.text); },
      },
      value);
}

std::string PtyError::message() const {
  using E = PtyError;
  return std::visit(
      Overloaded{
          [](const E::Spawn& v) { return fmt::format("pty spawn failed: {}", v.text); },
          [](const E::Io& v) { return fmt::format("pty io failed: {}", v.text); },
          [](const E::HandleNotFound&) { return std::string("pty handle not found"); },
      },
      value);
}

std::string ProcessError::message() const {
  using E = ProcessError;
  return std::visit(
      Overloaded{
          [](const E::Spawn& v) { return fmt::format("process spawn failed: {}", v.text); },
          [](const E::Io& v) { return fmt::format("process io failed: {}", v.text); },
      },
      value);
}

std::string RuntimeError::message() const {
  using E = RuntimeError;
  return std::visit(Overloaded{
                        [](const E::Failed& v) { return fmt::format("agent runtime: {}", v.text); },
                        [](const E::InvalidInvocation& v) {
                          return fmt::format("agent runtime: invalid invocation: {}", v.text);
                        },
                    },
                    value);
}

std::string AgentSessionError::message() const {
  using E = AgentSessionError;
  return std::visit(
      Overloaded{
          [](const E::Start& v) { return fmt::format("agent session start failed: {}", v.text); },
          [](const E::Io& v) { return fmt::format("agent session io failed: {}", v.text); },
          [](const E::Decode& v) { return fmt::format("agent session decode failed: {}", v.text); },
          [](const E::ReplyTimeout&) { return std::string("agent session reply timed out"); },
      },
      value);
}

std::string WakeError::message() const {
  using E = WakeError;
  return std::visit(
      Overloaded{
          [](const E::AgentBusy& v) {
            return fmt::format("agent {} is busy; wake skipped", v.agent);
          },
          [](const E::NoPendingItem& v) {
            return fmt::format("no pending inbox item for agent {}", v.agent);
          },
          [](const E::UnexpectedItem& v) {
            return fmt::format("unexpected inbox item for wake: {}", v.text);
          },
          [](const E::Session& v) { return fmt::format("wake session failed: {}", v.text); },
          [](const E::Store& v) { return fmt::format("wake store failed: {}", v.text); },
          [](const E::InvalidTask& v) { return fmt::format("wake task invalid: {}", v.text); },
      },
      value);
}

std::string ToolInvocationError::message() const {
  using E = ToolInvocationError;
  return std::visit(
      Overloaded{
          [](const E::NotFound& v) { return fmt::format("tool not found: {}", v.name); },
          [](const E::InvalidArguments& v) {
            return fmt::format("tool invalid arguments: {}", v.text);
          },
          [](const E::Rejected& v) { return fmt::format("tool rejected: {}", v.text); },
          [](const E::Execution& v) { return fmt::format("tool execution failed: {}", v.text); },
      },
      value);
}

std::string AssistantContextError::message() const {
  using E = AssistantContextError;
  return std::visit(
      Overloaded{
          [](const E::NotFound&) { return std::string("assistant context not found"); },
          [](const E::Store& v) {
            return fmt::format("assistant context store failed: {}", v.text);
          },
      },
      value);
}

std::string MemoryError::message() const {
  using E = MemoryError;
  return std::visit(Overloaded{
                        [](const E::NotFound&) { return std::string("memory not found"); },
                        [](const E::Frontmatter& v) {
                          return fmt::format("memory frontmatter error: {}", v.text);
                        },
                        [](const E::Io& v) { return fmt::format("memory io failed: {}", v.text); },
                        [](const E::Serialization& v) {
                          return fmt::format("memory serialization failed: {}", v.text);
                        },
                    },
                    value);
}

std::string IssueStoreError::message() const {
  using E = IssueStoreError;
  return std::visit(
      Overloaded{
          [](const E::NotFound&) { return std::string("issue not found"); },
          [](const E::VersionConflict& v) {
            return fmt::format("issue version conflict: expected {}, actual {}", v.expected,
                               v.actual);
          },
          [](const E::Invalid& v) { return fmt::format("issue invalid: {}", v.text); },
          [](const E::Store& v) { return fmt::format("issue store failed: {}", v.text); },
      },
      value);
}

std::string SprintStoreError::message() const {
  using E = SprintStoreError;
  return std::visit(
      Overloaded{
          [](const E::NotFound&) { return std::string("sprint not found"); },
          [](const E::VersionConflict& v) {
            return fmt::format("sprint version conflict: expected {}, actual {}", v.expected,
                               v.actual);
          },
          [](const E::Invalid& v) { return fmt::format("sprint invalid: {}", v.text); },
          [](const E::Store& v) { return fmt::format("sprint store failed: {}", v.text); },
      },
      value);
}

std::string BackgroundTaskPortError::message() const {
  using E = BackgroundTaskPortError;
  return std::visit(
      Overloaded{
          [](const E::NotFound&) { return std::string("background task not found"); },
          [](const E::AlreadyExists&) { return std::string("background task already exists"); },
          [](const E::Invalid& v) { return fmt::format("background task invalid: {}", v.text); },
          [](const E::Runner& v) {
            return fmt::format("background task runner failed: {}", v.text);
          },
          [](const E::Store& v) { return fmt::format("background task store failed: {}", v.text); },
      },
      value);
}

std::string SecretStoreError::message() const {
  using E = SecretStoreError;
  return std::visit(
      Overloaded{
          [](const E::Io& v) { return fmt::format("secret store io failed: {}", v.text); },
          [](const E::Crypto& v) { return fmt::format("secret store crypto failure: {}", v.text); },
      },
      value);
}

std::string EmbedderError::message() const {
  using E = EmbedderError;
  return std::visit(
      Overloaded{
          [](const E::Unavailable& v) { return fmt::format("embedder unavailable: {}", v.text); },
          [](const E::UnsupportedStrategy& v) {
            return fmt::format("embedder strategy unsupported: {}", v.text);
          },
          [](const E::Io& v) { return fmt::format("embedder io failed: {}", v.text); },
      },
      value);
}

std::string ModelServerError::message() const {
  using E = ModelServerError;
  return std::visit(
      Overloaded{
          [](const E::NotConfigured&) { return std::string("not configured"); },
          [](const E::Invalid& v) { return fmt::format("invalid: {}", v.text); },
          [](const E::PermissionDenied& v) { return fmt::format("permission denied: {}", v.text); },
          [](const E::PathNotAccessible& v) {
            return fmt::format("path not accessible: {}", v.text);
          },
          [](const E::PortOccupied& v) { return fmt::format("port occupied: {}", v.port); },
          [](const E::ModelServerInUse& v) {
            return fmt::format("model server in use: {}", v.text);
          },
          [](const E::Probe& v) { return fmt::format("probe failed: {}", v.text); },
          [](const E::Process& v) { return fmt::format("process failed: {}", v.text); },
          [](const E::Store& v) { return fmt::format("store failed: {}", v.text); },
          [](const E::Cancelled&) { return std::string("cancelled"); },
          [](const E::Timeout&) { return std::string("readiness timed out"); },
      },
      value);
}

std::string_view ModelServerError::code() const {
  static constexpr std::string_view kCodes[] = {
      "not_configured",
      "invalid",
      "permission_denied",
      "path_not_accessible",
      "port_occupied",
      "model_server_in_use",
      "probe",
      "process",
      "store",
      "cancelled",
      "timeout",
  };
  static_assert(std::size(kCodes) == std::variant_size_v<Variant>);
  return kCodes[value.index()];
}

std::string PluginStoreError::message() const {
  using E = PluginStoreError;
  return std::visit(
      Overloaded{
          [](const E::NotFound&) { return std::string("plugin package not found"); },
          [](const E::Invalid& v) { return fmt::format("invalid plugin package: {}", v.text); },
          [](const E::Io& v) { return fmt::format("plugin package I/O error: {}", v.text); },
          [](const E::Format& v) { return fmt::format("plugin package format error: {}", v.text); },
      },
      value);
}

std::string PluginManifestError::message() const {
  using E = PluginManifestError;
  return std::visit(
      Overloaded{
          [](const E::Json& v) { return fmt::format("invalid plugin manifest JSON: {}", v.text); },
          [](const E::Invalid& v) { return fmt::format("invalid plugin manifest: {}", v.text); },
          [](const E::IncompatibleEngine& v) {
            return fmt::format("incompatible Kavo engine: {}", v.text);
          },
      },
      value);
}

std::string PluginRegistryError::message() const {
  using E = PluginRegistryError;
  return std::visit(
      Overloaded{
          [](const E::Io& v) { return fmt::format("plugin registry I/O error: {}", v.text); },
          [](const E::Serialization& v) {
            return fmt::format("plugin registry serialization error: {}", v.text);
          },
      },
      value);
}
std::string PluginMcpError::message() const { return fmt::format("plugin MCP error: {}", text); }

}  // namespace kavo::domain
