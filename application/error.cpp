#include "application/error.hpp"

#include <fmt/format.h>

#include "base/error_enum_format.hpp"
#include "base/overloaded.hpp"
#include "domain/error.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/background_task_port_error.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/git_port.hpp"
#include "domain/ports/issue_store_error.hpp"
#include "domain/ports/memory_error.hpp"
#include "domain/ports/model_server_error.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/ports/runtime_error.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/sprint_store.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::application {

KAVO_ERROR_MESSAGE(AppError)

std::string debug_string(const AppError& e) {
  return std::visit(Overloaded{
                        [](const AppError::ModelServer& a) {
                          return fmt::format("ModelServer {{ code: \"{}\", message: \"{}\" }}",
                                             a.code, a.message);
                        },
                        [](const AppError::AgentAlreadyRunning& a) {
                          return fmt::format("AgentAlreadyRunning {{ agent_id: {}, node_id: {} }}",
                                             a.agent_id.to_string(), a.node_id.to_string());
                        },
                        [&](const auto& a) {
                          const auto& [text] = a;
                          static constexpr std::string_view kNames[] = {"NotFound",
                                                                        "Invalid",
                                                                        "FileSystem",
                                                                        "Store",
                                                                        "Process",
                                                                        "ModelServer",
                                                                        "Git",
                                                                        "Remote",
                                                                        "AgentAlreadyRunning",
                                                                        "TargetReturnedNoReply",
                                                                        "TargetCeilingActive",
                                                                        "Internal"};
                          const std::string_view name = kNames[e.value.index()];
                          return fmt::format("{}(\"{}\")", name, text);
                        },
                    },
                    e.value);
}

AppError error_from(std::type_identity<AppError>, const domain::StoreError& e) {
  using S = domain::StoreError;
  return std::visit(
      Overloaded{
          [](const S::NotFound&) -> AppError { return AppError::NotFound{"store item"}; },
          [](const S::Invalid& a) -> AppError { return AppError::Invalid{a.text}; },
          [&](const auto&) -> AppError { return AppError::Store{e.message()}; },
      },
      e.value);
}

AppError error_from(std::type_identity<AppError>, const domain::MemoryError& e) {
  using M = domain::MemoryError;
  return std::visit(
      Overloaded{
          [](const M::NotFound&) -> AppError { return AppError::NotFound{"memory note"}; },
          [](const M::Frontmatter& a) -> AppError { return AppError::Invalid{a.text}; },
          [&](const auto&) -> AppError { return AppError::Store{e.message()}; },
      },
      e.value);
}

namespace {

// Tickets and sprints share one rule.
template <class E>
AppError from_work_store(const E& e, std::string_view missing) {
  return std::visit(
      Overloaded{
          [&](const typename E::NotFound&) -> AppError {
            return AppError::NotFound{std::string(missing)};
          },
          [&](const typename E::VersionConflict&) -> AppError {
            return AppError::Invalid{e.message()};
          },
          [](const typename E::Invalid& a) -> AppError { return AppError::Invalid{a.text}; },
          [](const typename E::Store& a) -> AppError { return AppError::Store{a.text}; },
      },
      e.value);
}

}  // namespace

AppError error_from(std::type_identity<AppError>, const domain::IssueStoreError& e) {
  return from_work_store(e, "issue");
}

AppError error_from(std::type_identity<AppError>, const domain::SprintStoreError& e) {
  return from_work_store(e, "sprint");
}

AppError error_from(std::type_identity<AppError>, const domain::SecretStoreError& e) {
  return AppError::Store{e.message()};
}

AppError invalid(const domain::DomainError& e) { return AppError::Invalid{e.message()}; }

AppError error_from(std::type_identity<AppError>, const domain::FsError& e) {
  if (const auto* nf = std::get_if<domain::FsError::NotFound>(&e.value))
    return AppError::NotFound{nf->path};
  return AppError::FileSystem{e.message()};
}

AppError error_from(std::type_identity<AppError>, const domain::GitError& e) {
  return AppError::Git{e.message()};
}

AppError error_from(std::type_identity<AppError>, const domain::PtyError& e) {
  return AppError::Process{e.message()};
}

AppError error_from(std::type_identity<AppError>, const domain::RuntimeError& e) {
  return AppError::Process{e.message()};
}

AppError error_from(std::type_identity<AppError>, const domain::AgentSessionError& e) {
  return AppError::Process{e.message()};
}

AppError error_from(std::type_identity<AppError>, const domain::ModelServerError& e) {
  return AppError::ModelServer{std::string(e.code()), e.message()};
}

AppError map_port_err(const domain::BackgroundTaskPortError& e) {
  using B = domain::BackgroundTaskPortError;
  return std::visit(
      Overloaded{
          [](const B::NotFound&) -> AppError { return AppError::NotFound{"background task"}; },
          [&](const B::AlreadyExists&) -> AppError { return AppError::Invalid{e.message()}; },
          [](const B::Invalid& a) -> AppError { return AppError::Invalid{a.text}; },
          [](const B::Runner& a) -> AppError { return AppError::Process{a.text}; },
          [](const B::Store& a) -> AppError { return AppError::Store{a.text}; },
      },
      e.value);
}

}  // namespace kavo::application
