#include "domain/ports/processes.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(PtyError)
KAVO_ERROR_MESSAGE(ProcessError)
KAVO_ERROR_MESSAGE(RuntimeError)
KAVO_ERROR_MESSAGE(AgentSessionError)

Result<std::unique_ptr<ReplyStream>, AgentSessionError> AgentSession::send_with_tap(
    std::string_view prompt, std::unique_ptr<Sender<ReplyEvent>> tap) {
  auto result = send(prompt);
  if (tap) tap->close();
  return result;
}

}  // namespace kavo::domain
