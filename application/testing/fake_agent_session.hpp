// An agent session that takes no turn, for use-case tests. Safe from several
// threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/ports/agent_session.hpp"

namespace kavo::application::testing {

class FakeAgentSession final : public domain::AgentSession {
 public:
  explicit FakeAgentSession(domain::SessionId id, std::optional<std::string> conversation = {})
      : id_(id), conversation_(std::move(conversation)) {}
  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return conversation_; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view) override {
    return std::unexpected(domain::AgentSessionError::Io{"fake session takes no turn"});
  }
  Result<void, domain::AgentSessionError> shutdown() override;

  std::optional<domain::AgentSessionError> fail_shutdown;
  int shutdowns() const;

 private:
  domain::SessionId id_;
  std::optional<std::string> conversation_;
  mutable std::mutex mutex_;
  int shutdowns_ = 0;
};

}  // namespace kavo::application::testing
