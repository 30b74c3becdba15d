#include "backend/dto/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "backend/dto/wire.hpp"

namespace kavo::backend::dto {
namespace {

using application::AppError;

domain::AgentId agent_id() {
  return domain::AgentId::from_uuid(*Uuid::parse("11111111-2222-4333-8444-555555555555"));
}
domain::NodeId node_id() {
  return domain::NodeId::from_uuid(*Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
}

struct FromCase {
  AppError error;
  std::string_view code;
  std::string_view message;
};

// Every variant: its code and its prefixed message, and both written forms.
TEST(ErrorDtoTest, EveryApplicationErrorGivesItsCodeAndMessage) {
  const FromCase cases[] = {
      {AppError::NotFound{"agent"}, "NOT_FOUND", "not found: agent"},
      {AppError::Invalid{"bad"}, "INVALID", "invalid input: bad"},
      {AppError::FileSystem{"eio"}, "FILESYSTEM", "filesystem error: eio"},
      {AppError::Store{"disk"}, "STORE", "store error: disk"},
      {AppError::Process{"exit 1"}, "PROCESS", "process error: exit 1"},
      {AppError::ModelServer{"E42", "down"}, "MODEL_SERVER", "model server error (E42): down"},
      {AppError::Git{"no repo"}, "GIT", "git error: no repo"},
      {AppError::Remote{"ssh"}, "REMOTE", "remote error: ssh"},
      {AppError::AgentAlreadyRunning{agent_id(), node_id()}, "AGENT_ALREADY_RUNNING",
       "agent 11111111-2222-4333-8444-555555555555 is already running in cell "
       "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"},
      {AppError::TargetReturnedNoReply{"bob"}, "TARGET_RETURNED_NO_REPLY",
       "agent bob returned to its prompt without calling kavo_reply (no answer was rendered); "
       "retry the request and ensure the agent replies via kavo_reply"},
      {AppError::TargetCeilingActive{"bob"}, "RENDEZVOUS_CEILING_ACTIVE",
       "target bob is still actively working but the rendezvous ceiling was reached; do not "
       "retry blindly \u2014 check the target's in-progress work/branch (it may still finish and "
       "call kavo_reply), then re-solicit lightly if needed"},
      {AppError::Internal{"oops"}, "INTERNAL", "internal error: oops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const ErrorDto dto = ErrorDto::from(c.error);
    EXPECT_EQ(dto, (ErrorDto{std::string(c.code), std::string(c.message)}));
    const std::string text = json::write_compact(std::string(c.message));
    const std::string expected =
        "{\"code\":\"" + std::string(c.code) + "\",\"message\":" + text + "}";
    EXPECT_EQ(desktop_json(dto), expected);
    EXPECT_EQ(remote_json(dto), expected);
  }
}

// A command passes a use case's error on with KAVO_TRY.
TEST(ErrorDtoTest, TryPassesApplicationErrorsOnAsRecords) {
  const auto command = [](application::AppResult<int> r) -> Result<int, ErrorDto> {
    return KAVO_TRY(std::move(r)) + 1;
  };
  EXPECT_EQ(command(1), 2);
  EXPECT_EQ(command(std::unexpected(AppError{AppError::Git{"locked"}})).error(),
            (ErrorDto{"GIT", "git error: locked"}));
}

struct TextCase {
  ErrorDto dto;
  std::string_view text;
};

TEST(ErrorDtoTest, WrittenFormsKeepBothKeysAndEscapeText) {
  const TextCase cases[] = {
      // An empty message is still written.
      {ErrorDto::invalid(""), R"({"code":"INVALID","message":""})"},
      // `invalid` adds no prefix.
      {ErrorDto::invalid("invalid agent id: x"),
       R"({"code":"INVALID","message":"invalid agent id: x"})"},
      {ErrorDto{"INTERNAL", "say \"hi\"\n\u00e9\x01"},
       "{\"code\":\"INTERNAL\",\"message\":\"say \\\"hi\\\"\\n\u00e9\\u0001\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_json(c.dto), c.text);
    EXPECT_EQ(remote_json(c.dto), c.text);
    EXPECT_EQ(json::read<ErrorDto>(c.text), c.dto);
  }
}

struct RemoteCase {
  ErrorDto in;
  std::string_view code;
  int status;
};

// The remote door: the CONFLICT rule, then the status of the code it sends.
TEST(ErrorDtoTest, RemoteDoorRaisesConflictsAndMapsStatuses) {
  const RemoteCase cases[] = {
      {ErrorDto::from(AppError::Invalid{"issue version conflict: expected 3, actual 4"}),
       "CONFLICT", 409},
      {ErrorDto::from(AppError::Invalid{"bad"}), "INVALID", 400},
      // Only INVALID is raised, whatever the message says.
      {ErrorDto{"STORE", "version conflict"}, "STORE", 500},
      {ErrorDto{"INVALID", "Version Conflict"}, "INVALID", 400},
      {ErrorDto{"NOT_FOUND", "x"}, "NOT_FOUND", 404},
      {ErrorDto{"UNKNOWN_COMMAND", "x"}, "UNKNOWN_COMMAND", 400},
      {ErrorDto{"UNAUTHORIZED", "x"}, "UNAUTHORIZED", 401},
      {ErrorDto{"FORBIDDEN", "x"}, "FORBIDDEN", 403},
      {ErrorDto{"CONFLICT", "x"}, "CONFLICT", 409},
      {ErrorDto{"SERIALIZATION", "x"}, "SERIALIZATION", 500},
      {ErrorDto{"FILESYSTEM", "x"}, "FILESYSTEM", 500},
      {ErrorDto{"MODEL_SERVER", "x"}, "MODEL_SERVER", 500},
      {ErrorDto{"GIT", "x"}, "GIT", 500},
      {ErrorDto{"PROCESS", "x"}, "PROCESS", 500},
      {ErrorDto{"REMOTE", "x"}, "REMOTE", 500},
      {ErrorDto{"AGENT_ALREADY_RUNNING", "x"}, "AGENT_ALREADY_RUNNING", 500},
      {ErrorDto{"TARGET_RETURNED_NO_REPLY", "x"}, "TARGET_RETURNED_NO_REPLY", 500},
      {ErrorDto{"RENDEZVOUS_CEILING_ACTIVE", "x"}, "RENDEZVOUS_CEILING_ACTIVE", 500},
      {ErrorDto{"INTERNAL", "x"}, "INTERNAL", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.code + " " + c.in.message);
    const ErrorDto sent = for_remote(c.in);
    EXPECT_EQ(sent.code, c.code);
    EXPECT_EQ(sent.message, c.in.message);
    EXPECT_EQ(http_status(sent.code), c.status);
  }
}

}  // namespace
}  // namespace kavo::backend::dto
