// The context of a ticket's assistant session.
//
// May be called from several threads at once; every operation blocks (run it on a
// worker thread).
#pragma once

#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/prepared_context.hpp"

namespace kavo::domain {

// The error of the ticket-assistant context provider.
struct AssistantContextError {
  struct NotFound {
    static constexpr std::string_view kText = "assistant context not found";
  };
  struct Store {
    static constexpr std::string_view kText = "assistant context store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(AssistantContextError, NotFound, Store);
};

class AssistantContextProvider {
 public:
  virtual ~AssistantContextProvider() = default;
  // File name "ticket-assistant.md"; the third text is the project root.
  virtual Result<PreparedContext, AssistantContextError> prepare_ticket_assistant_context(
      const Project& project, const Issue& issue) = 0;
};

}  // namespace kavo::domain
