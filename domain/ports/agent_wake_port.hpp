// Wakes an idle agent with an item of its inbox.
//
// May be called from several threads at once; every operation blocks (run it on a
// worker thread).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the agent wake port.
struct WakeError {
  struct AgentBusy {
    static constexpr std::string_view kText = "agent {} is busy; wake skipped";
    AgentId agent;
  };
  struct NoPendingItem {
    static constexpr std::string_view kText = "no pending inbox item for agent {}";
    AgentId agent;
  };
  // "item={} kind={} source={} reason={}".
  struct UnexpectedItem {
    static constexpr std::string_view kText = "unexpected inbox item for wake: {}";
    std::string text;
  };
  struct Session {
    static constexpr std::string_view kText = "wake session failed: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "wake store failed: {}";
    std::string text;
  };
  struct InvalidTask {
    static constexpr std::string_view kText = "wake task invalid: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(WakeError, AgentBusy, NoPendingItem, UnexpectedItem, Session, Store, InvalidTask);
};

// Why an agent is woken.
struct WakeReason {
  // A background task the agent owns has finished.
  struct BackgroundCompletion {
    TaskId task_id;
    friend bool operator==(const BackgroundCompletion&, const BackgroundCompletion&) = default;
  };
  // This item of the agent's inbox is to be delivered.
  struct InboxItem {
    TicketId item_id;
    friend bool operator==(const InboxItem&, const InboxItem&) = default;
  };
  using Variant = std::variant<BackgroundCompletion, InboxItem>;

  template <AlternativeOf<Variant> V>
  WakeReason(V&& v) : value(std::forward<V>(v)) {}
  friend bool operator==(const WakeReason&, const WakeReason&) = default;

  Variant value;
};

// "BackgroundCompletion { task_id: <uuid> }" or "InboxItem { item_id: <uuid> }".
std::string debug_string(const WakeReason& reason);

// Wakes an idle agent with the inbox item the reason names: the head of
// its inbox must be that item (or that task's completion). A busy agent is
// `AgentBusy`, an empty inbox `NoPendingItem`, another head item
// `UnexpectedItem`.
class AgentWakePort {
 public:
  virtual ~AgentWakePort() = default;
  virtual Result<void, WakeError> wake_agent(const Project& project, AgentId agent,
                                             const WakeReason& reason) = 0;
};

}  // namespace kavo::domain
