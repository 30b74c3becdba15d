#include "domain/ports/agent_session.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(AgentSessionError)

Result<std::unique_ptr<ReplyStream>, AgentSessionError> AgentSession::send_with_tap(
    std::string_view prompt, std::unique_ptr<Sender<ReplyEvent>> tap) {
  auto result = send(prompt);
  if (tap) tap->close();
  return result;
}

Result<std::unique_ptr<ReplyStream>, AgentSessionError> AgentSession::send_until_stopped(
    std::string_view prompt, std::unique_ptr<Sender<ReplyEvent>> tap, std::stop_token) {
  return send_with_tap(prompt, std::move(tap));
}

}  // namespace kavo::domain
