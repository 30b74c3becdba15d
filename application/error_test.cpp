#include "application/error.hpp"

#include <gtest/gtest.h>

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
namespace {

namespace d = domain;

struct Case {
  AppError error;
  std::string_view code;
  std::string message;
};

// Port error in, wire code and message out.
TEST(AppErrorTest, ConversionsGiveCodeAndMessage) {
  const Case cases[] = {
      {to_app_error(d::StoreError{d::StoreError::NotFound{}}), "NOT_FOUND",
       "not found: store item"},
      {to_app_error(d::StoreError{d::StoreError::Invalid{"bad id"}}), "INVALID",
       "invalid input: bad id"},
      {to_app_error(d::StoreError{d::StoreError::Io{"disk"}}), "STORE",
       "store error: store io failed: disk"},
      {to_app_error(d::StoreError{d::StoreError::Serialization{"eof"}}), "STORE",
       "store error: serialization failed: eof"},
      {to_app_error(d::MemoryError{d::MemoryError::NotFound{}}), "NOT_FOUND",
       "not found: memory note"},
      {to_app_error(d::MemoryError{d::MemoryError::Frontmatter{"no title"}}), "INVALID",
       "invalid input: no title"},
      {to_app_error(d::MemoryError{d::MemoryError::Io{"x"}}), "STORE",
       "store error: memory io failed: x"},
      {to_app_error(d::MemoryError{d::MemoryError::Serialization{"x"}}), "STORE",
       "store error: memory serialization failed: x"},
      {to_app_error(d::IssueStoreError{d::IssueStoreError::NotFound{}}), "NOT_FOUND",
       "not found: issue"},
      {to_app_error(d::IssueStoreError{d::IssueStoreError::VersionConflict{3, 4}}), "INVALID",
       "invalid input: issue version conflict: expected 3, actual 4"},
      {to_app_error(d::IssueStoreError{d::IssueStoreError::Invalid{"t"}}), "INVALID",
       "invalid input: t"},
      {to_app_error(d::IssueStoreError{d::IssueStoreError::Store{"disk full"}}), "STORE",
       "store error: disk full"},
      {to_app_error(d::SprintStoreError{d::SprintStoreError::NotFound{}}), "NOT_FOUND",
       "not found: sprint"},
      {to_app_error(d::SprintStoreError{d::SprintStoreError::VersionConflict{1, 2}}), "INVALID",
       "invalid input: sprint version conflict: expected 1, actual 2"},
      {to_app_error(d::SprintStoreError{d::SprintStoreError::Store{"s"}}), "STORE",
       "store error: s"},
      {to_app_error(d::SecretStoreError{d::SecretStoreError::Crypto{"tag"}}), "STORE",
       "store error: secret store crypto failure: tag"},
      {to_app_error(d::FsError{d::FsError::NotFound{"/tmp/x"}}), "NOT_FOUND", "not found: /tmp/x"},
      {to_app_error(d::FsError{d::FsError::PermissionDenied{"/root"}}), "FILESYSTEM",
       "filesystem error: permission denied: /root"},
      {to_app_error(d::FsError{d::FsError::Io{"/a: EIO"}}), "FILESYSTEM",
       "filesystem error: filesystem io failed: /a: EIO"},
      {to_app_error(d::GitError{d::GitError::RepositoryNotFound{}}), "GIT",
       "git error: git repository not found"},
      {to_app_error(d::PtyError{d::PtyError::HandleNotFound{}}), "PROCESS",
       "process error: pty handle not found"},
      {to_app_error(d::RuntimeError{d::RuntimeError::InvalidInvocation{"cwd"}}), "PROCESS",
       "process error: agent runtime: invalid invocation: cwd"},
      {to_app_error(d::AgentSessionError{d::AgentSessionError::ReplyTimeout{}}), "PROCESS",
       "process error: agent session reply timed out"},
      {to_app_error(d::ModelServerError{d::ModelServerError::PortOccupied{8080}}), "MODEL_SERVER",
       "model server error (port_occupied): port occupied: 8080"},
      {to_app_error(d::ModelServerError{d::ModelServerError::Timeout{}}), "MODEL_SERVER",
       "model server error (timeout): readiness timed out"},
      {map_port_err(d::BackgroundTaskPortError::NotFound{}), "NOT_FOUND",
       "not found: background task"},
      {map_port_err(d::BackgroundTaskPortError::AlreadyExists{}), "INVALID",
       "invalid input: background task already exists"},
      {map_port_err(d::BackgroundTaskPortError::Invalid{"label"}), "INVALID",
       "invalid input: label"},
      {map_port_err(d::BackgroundTaskPortError::Runner{"no fork"}), "PROCESS",
       "process error: no fork"},
      {map_port_err(d::BackgroundTaskPortError::Store{"eio"}), "STORE", "store error: eio"},
      {AppError::AgentAlreadyRunning{
           d::AgentId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-00000000000a")),
           d::NodeId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-00000000000b"))},
       "AGENT_ALREADY_RUNNING",
       "agent 00000000-0000-4000-8000-00000000000a is already running in cell "
       "00000000-0000-4000-8000-00000000000b"},
      {AppError::TargetCeilingActive{"rev"}, "RENDEZVOUS_CEILING_ACTIVE",
       "target rev is still actively working but the rendezvous ceiling was reached; do not retry "
       "blindly \xE2\x80\x94 check the target's in-progress work/branch (it may still finish and "
       "call kavo_reply), then re-solicit lightly if needed"},
      {AppError::TargetReturnedNoReply{"rev"}, "TARGET_RETURNED_NO_REPLY",
       "agent rev returned to its prompt without calling kavo_reply (no answer was rendered); "
       "retry the request and ensure the agent replies via kavo_reply"},
      {AppError::Remote{"ssh"}, "REMOTE", "remote error: ssh"},
      {AppError::Internal{"x"}, "INTERNAL", "internal error: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(AppErrorTest, DebugFormNamesTheFields) {
  EXPECT_EQ(debug_string(AppError::ModelServer{"probe", "probe failed: x"}),
            "ModelServer { code: \"probe\", message: \"probe failed: x\" }");
  EXPECT_EQ(debug_string(AppError::Store{"x"}), "Store(\"x\")");
}

}  // namespace
}  // namespace kavo::application
