// AgentWakeService: makes an idle agent act on the item at the head of its
// inbox (above all the completion of a background task it owns) without
// anybody typing into its terminal. The wake opens a silent mailbox turn,
// gets a live structured session for the agent (the provider launches one
// when none runs), sends the French message and reads the turn to its
// Final event; the answer itself goes nowhere.
//
// The head item is only looked at until the wake is sure to deliver it: a
// busy agent, an item that is not the one the reason names or a task that
// cannot be loaded leave the inbox as it was. Once the turn is open, every
// failure cancels the ticket and marks the agent idle.
//
// `wake_agent` blocks for the agent's whole turn. Stopping its token ends
// the turn through the session and fails the wake with `Session`.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/agent_wake_port.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class AgentSession;
class BackgroundTaskStore;
class EventBus;
struct BackgroundTask;
struct DomainEvent;
}  // namespace kavo::domain

namespace kavo::application {

class TurnLock;

// Where a wake gets the agent's live structured session.
class WakeSessionProvider {
 public:
  virtual ~WakeSessionProvider() = default;
  virtual Result<std::shared_ptr<domain::AgentSession>, domain::WakeError> session_for_wake(
      const domain::Project& project, domain::AgentId agent) = 0;
};

// The French message that tells an agent its background task has ended.
std::string background_completion_prompt(const domain::BackgroundTask& task);

// The text a stopped wake fails with, as the `Session` error's text.
inline constexpr std::string_view kWakeCancelled = "wake cancelled: the caller stopped waiting";

struct AgentWakeServicePorts {
  std::shared_ptr<domain::AgentInbox> inbox;
  std::shared_ptr<domain::InputMediator> mediator;
  std::shared_ptr<domain::AgentMailbox> mailbox;
  std::shared_ptr<domain::BackgroundTaskStore> tasks;
  std::shared_ptr<WakeSessionProvider> sessions;
  std::shared_ptr<domain::EventBus> events;
  // The agent's turn lock, the one its asks take; may be empty. A wake
  // runs only when it gets the lock at once, and holds it for its turn.
  std::function<std::shared_ptr<TurnLock>(domain::AgentId)> turn_lock = {};
};

class AgentWakeService final : public domain::AgentWakePort {
 public:
  // `events` may be null: nothing is published then.
  explicit AgentWakeService(AgentWakeServicePorts ports) : ports_(std::move(ports)) {}

  Result<void, domain::WakeError> wake_agent(const domain::Project& project, domain::AgentId agent,
                                             const domain::WakeReason& reason) override;
  Result<void, domain::WakeError> wake_agent(const domain::Project& project, domain::AgentId agent,
                                             const domain::WakeReason& reason,
                                             std::stop_token stop);

  void publish(domain::DomainEvent event) const;

 private:
  struct Delivery;

  Result<void, domain::WakeError> run(const domain::Project& project, domain::AgentId agent,
                                      const domain::WakeReason& reason, std::stop_token stop);
  Result<Delivery, domain::WakeError> delivery_from_item(const domain::InboxItem& item,
                                                         const domain::WakeReason& reason);

  AgentWakeServicePorts ports_;
};

}  // namespace kavo::application
