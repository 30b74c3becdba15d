// AppError: the one error of every use case. The doors send it as
// {code, message}: `code()` is the wire code, `message()` the text with its
// prefix ("store error: ", "invalid input: ", ...). Port errors turn into
// it by the fixed conversions below, so a caller never sees a port error.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {
struct StoreError;
struct MemoryError;
struct IssueStoreError;
struct SprintStoreError;
struct SecretStoreError;
struct FsError;
struct GitError;
struct PtyError;
struct RuntimeError;
struct AgentSessionError;
struct ModelServerError;
struct BackgroundTaskPortError;
struct DomainError;
}  // namespace kavo::domain

namespace kavo::application {

struct AppError {
  struct NotFound {
    static constexpr std::string_view kText = "not found: {}";
    static constexpr std::string_view kCode = "NOT_FOUND";
    std::string text;
  };
  struct Invalid {
    static constexpr std::string_view kText = "invalid input: {}";
    static constexpr std::string_view kCode = "INVALID";
    std::string text;
  };
  struct FileSystem {
    static constexpr std::string_view kText = "filesystem error: {}";
    static constexpr std::string_view kCode = "FILESYSTEM";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "store error: {}";
    static constexpr std::string_view kCode = "STORE";
    std::string text;
  };
  struct Process {
    static constexpr std::string_view kText = "process error: {}";
    static constexpr std::string_view kCode = "PROCESS";
    std::string text;
  };
  // `code` is seen only inside the message.
  struct ModelServer {
    static constexpr std::string_view kText = "model server error ({}): {}";
    static constexpr std::string_view kCode = "MODEL_SERVER";
    std::string code;
    std::string message;
  };
  struct Git {
    static constexpr std::string_view kText = "git error: {}";
    static constexpr std::string_view kCode = "GIT";
    std::string text;
  };
  struct Remote {
    static constexpr std::string_view kText = "remote error: {}";
    static constexpr std::string_view kCode = "REMOTE";
    std::string text;
  };
  struct AgentAlreadyRunning {
    static constexpr std::string_view kText = "agent {} is already running in cell {}";
    static constexpr std::string_view kCode = "AGENT_ALREADY_RUNNING";
    domain::AgentId agent_id;
    domain::NodeId node_id;
  };
  // The target agent as the ask named it.
  struct TargetReturnedNoReply {
    static constexpr std::string_view kText =
        "agent {} returned to its prompt without calling kavo_reply (no answer was rendered); "
        "retry the request and ensure the agent replies via kavo_reply";
    static constexpr std::string_view kCode = "TARGET_RETURNED_NO_REPLY";
    std::string target;
  };
  struct TargetCeilingActive {
    static constexpr std::string_view kText =
        "target {} is still actively working but the rendezvous ceiling was reached; do not "
        "retry blindly \u2014 check the target's in-progress work/branch (it may still finish and "
        "call kavo_reply), then re-solicit lightly if needed";
    static constexpr std::string_view kCode = "RENDEZVOUS_CEILING_ACTIVE";
    std::string target;
  };
  struct Internal {
    static constexpr std::string_view kText = "internal error: {}";
    static constexpr std::string_view kCode = "INTERNAL";
    std::string text;
  };

  KAVO_ERROR_ENUM(AppError, NotFound, Invalid, FileSystem, Store, Process, ModelServer, Git, Remote,
                  AgentAlreadyRunning, TargetReturnedNoReply, TargetCeilingActive, Internal);

  // The wire code of the variant.
  std::string_view code() const { return code_of(*this); }
};

template <class T>
using AppResult = Result<T, AppError>;

// "NotFound(\"x\")", "ModelServer { code: \"..\", message: \"..\" }": for
// fatal start-up messages only.
std::string debug_string(const AppError& e);

// The conversions from the port errors, one fixed rule per variant.
AppError error_from(std::type_identity<AppError>, const domain::StoreError& e);
AppError error_from(std::type_identity<AppError>, const domain::MemoryError& e);
AppError error_from(std::type_identity<AppError>, const domain::IssueStoreError& e);
AppError error_from(std::type_identity<AppError>, const domain::SprintStoreError& e);
AppError error_from(std::type_identity<AppError>, const domain::SecretStoreError& e);
AppError error_from(std::type_identity<AppError>, const domain::FsError& e);
// A value the domain refused, as the caller's invalid input.
AppError invalid(const domain::DomainError& e);
AppError error_from(std::type_identity<AppError>, const domain::GitError& e);
AppError error_from(std::type_identity<AppError>, const domain::PtyError& e);
AppError error_from(std::type_identity<AppError>, const domain::RuntimeError& e);
AppError error_from(std::type_identity<AppError>, const domain::AgentSessionError& e);
AppError error_from(std::type_identity<AppError>, const domain::ModelServerError& e);

// The background task ports' error, which has no conversion of its own
// above: the background use cases and the orchestrator map it through here.
AppError map_port_err(const domain::BackgroundTaskPortError& e);

template <class E>
AppError to_app_error(const E& e) {
  return into_error<AppError>(e);
}

}  // namespace kavo::application
