// Keeps a conversation's active log small: once a hand-off summary covers
// its older turns and the log has passed a turn or byte limit, the turns
// before the hand-off's boundary move to an archive segment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "application/conversation/providers.hpp"
#include "application/error.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::application {

inline constexpr std::uint64_t kRotateTurnLimit = 500;
inline constexpr std::uint64_t kRotateByteLimit = 1'048'576;

struct RotateConversationLogPorts {
  std::shared_ptr<ConversationArchiveProvider> archives;
  std::shared_ptr<HandoffProvider> handoffs;
  std::uint64_t turn_limit = kRotateTurnLimit;
  std::uint64_t byte_limit = kRotateByteLimit;
};

class RotateConversationLog {
 public:
  explicit RotateConversationLog(RotateConversationLogPorts ports) : ports_(std::move(ports)) {}
  // Nothing to do without an archive, a hand-off store, a hand-off, or a
  // log over either limit.
  AppResult<void> execute(std::string project_root, domain::ConversationId conversation);

 private:
  RotateConversationLogPorts ports_;
};

}  // namespace kavo::application
