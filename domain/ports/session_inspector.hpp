// Reads the transcripts an agent program keeps of its conversations.
//
// May be called from several threads at once. Operations that wait for a child or
// an agent block (run them on a worker thread); the others return at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

struct ConversationDetails {
  std::optional<std::string> last_topic;
  std::optional<std::uint64_t> token_count;

  friend bool operator==(const ConversationDetails&, const ConversationDetails&) = default;
};

// Reads the transcripts an agent program keeps of its own conversations.
class SessionInspector {
 public:
  virtual ~SessionInspector() = default;
  virtual bool supports(const AgentProfile& profile) = 0;
  // A transcript that cannot be read gives the file-system error's text.
  virtual Result<ConversationDetails, std::string> details(std::string_view project_root,
                                                           std::string_view conversation) = 0;
};

}  // namespace kavo::domain
