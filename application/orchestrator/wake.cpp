#include "application/orchestrator/wake.hpp"

#include <fmt/core.h>

#include <chrono>
#include <optional>
#include <variant>

#include "application/orchestrator/turn_lock.hpp"
#include "base/invariant.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_inbox.hpp"
#include "domain/ports/agent_mailbox.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/input.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::application {

using domain::WakeError;

namespace {

constexpr std::string_view kNoFinal = "le flux de réponse s'est terminé sans événement Final";
constexpr std::string_view kSessionLimited =
    "le tour s'est clos en limite de session, sans contenu Final";
constexpr std::string_view kWakeSender = "Kavo";

std::string output_part(std::string_view name, const std::optional<std::string>& tail) {
  if (!tail || tail->empty()) return "";
  return fmt::format("{} :\n{}\n", name, *tail);
}

std::string exit_part(std::optional<std::int32_t> code) {
  return code ? fmt::format(" (exit {})", *code) : "";
}

WakeError session_error(std::string text) { return WakeError::Session{std::move(text)}; }

// "BackgroundCompletion { task_id: TaskId(<id>) }" or
// "InboxItem { item_id: TicketId(<id>) }".
std::string reason_text(const domain::WakeReason& reason) {
  if (const auto* c = std::get_if<domain::WakeReason::BackgroundCompletion>(&reason.value))
    return fmt::format("BackgroundCompletion {{ task_id: TaskId({}) }}", c->task_id.to_string());
  const auto* item = std::get_if<domain::WakeReason::InboxItem>(&reason.value);
  KAVO_INVARIANT(item != nullptr, "a wake reason is an inbox item or a completion");
  return fmt::format("InboxItem {{ item_id: TicketId({}) }}", item->item_id.to_string());
}

// Cancels the wake's ticket and ends the agent's turn unless disarmed.
class WakeTurnGuard {
 public:
  WakeTurnGuard(domain::InputMediator& mediator, domain::AgentMailbox& mailbox,
                domain::RuntimeAgentKey key, domain::TicketId ticket)
      : mediator_(mediator), mailbox_(mailbox), key_(key), ticket_(ticket) {}
  WakeTurnGuard(const WakeTurnGuard&) = delete;
  WakeTurnGuard& operator=(const WakeTurnGuard&) = delete;
  ~WakeTurnGuard() {
    if (!armed_) return;
    mailbox_.cancel_head(key_, ticket_);
    mediator_.mark_idle(key_);
  }
  void disarm() { armed_ = false; }

 private:
  domain::InputMediator& mediator_;
  domain::AgentMailbox& mailbox_;
  domain::RuntimeAgentKey key_;
  domain::TicketId ticket_;
  bool armed_ = true;
};

// Reads the turn to its Final event: every earlier event is a sign of life,
// the Final ends the busy turn. A stream that ends without one fails.
Result<void, WakeError> drain_to_final(domain::ReplyStream& stream, domain::InputMediator& mediator,
                                       const domain::RuntimeAgentKey& key) {
  bool rate_limited = false;
  while (std::optional<domain::ReplyEvent> event = stream.next()) {
    if (event->get_if<domain::ReplyEvent::Final>()) {
      mediator.mark_idle(key);
      return {};
    }
    if (event->get_if<domain::ReplyEvent::RateLimited>()) rate_limited = true;
    mediator.mark_alive(key);
  }
  const domain::AgentSessionError io =
      domain::AgentSessionError::Io{std::string(rate_limited ? kSessionLimited : kNoFinal)};
  return std::unexpected(session_error(io.message()));
}

}  // namespace

std::string background_completion_prompt(const domain::BackgroundTask& task) {
  const std::string id = task.id.to_string();
  if (!task.result)
    return fmt::format("La tâche de fond {} est terminée, mais son résultat est indisponible.", id);
  return std::visit(
      [&](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, domain::TaskSuccess>) {
          return fmt::format("La tâche de fond {} est terminée : succès{}.\nRésumé : {}\n{}{}", id,
                             exit_part(r.exit_code), r.summary,
                             output_part("stdout", r.stdout_tail),
                             output_part("stderr", r.stderr_tail));
        } else if constexpr (std::is_same_v<R, domain::TaskFailure>) {
          return fmt::format("La tâche de fond {} est terminée : échec{}.\nErreur : {}\n{}{}", id,
                             exit_part(r.exit_code), r.error, output_part("stdout", r.stdout_tail),
                             output_part("stderr", r.stderr_tail));
        } else if constexpr (std::is_same_v<R, domain::TaskCancelled>) {
          return fmt::format("La tâche de fond {} est terminée : annulée.\nRaison : {}", id,
                             r.reason);
        } else {
          return fmt::format("La tâche de fond {} est terminée : expirée.\nRaison : {}", id,
                             r.reason);
        }
      },
      *task.result);
}

struct AgentWakeService::Delivery {
  std::string message;
  domain::TicketId item_id;
  std::optional<domain::TaskId> task_id;
};

void AgentWakeService::publish(domain::DomainEvent event) const {
  if (ports_.events) ports_.events->publish(std::move(event));
}

Result<void, WakeError> AgentWakeService::wake_agent(const domain::Project& project,
                                                     domain::AgentId agent,
                                                     const domain::WakeReason& reason) {
  return wake_agent(project, agent, reason, std::stop_token{});
}

Result<void, WakeError> AgentWakeService::wake_agent(const domain::Project& project,
                                                     domain::AgentId agent,
                                                     const domain::WakeReason& reason,
                                                     std::stop_token stop) {
  publish(domain::DomainEvent::AgentWakeScheduled{project.id, agent});
  auto woken = run(project, agent, reason, std::move(stop));
  if (!woken)
    publish(domain::DomainEvent::AgentWakeFailed{project.id, agent, woken.error().message()});
  return woken;
}

Result<AgentWakeService::Delivery, WakeError> AgentWakeService::delivery_from_item(
    const domain::InboxItem& item, const domain::WakeReason& reason) {
  auto unexpected = [&] {
    return std::unexpected(WakeError::UnexpectedItem{
        fmt::format("item={} kind={} source={} reason={}", item.id.to_string(),
                    debug_string(item.kind), debug_string(item.source), reason_text(reason))});
  };
  if (const auto* inbox = std::get_if<domain::WakeReason::InboxItem>(&reason.value)) {
    if (item.id != inbox->item_id) return unexpected();
    return Delivery{fmt::format("Message système pour l'agent :\n\n{}", item.text), item.id,
                    std::nullopt};
  }
  const auto* wanted = std::get_if<domain::WakeReason::BackgroundCompletion>(&reason.value);
  KAVO_INVARIANT(wanted != nullptr, "a wake reason is an inbox item or a completion");
  const domain::WakeReason::BackgroundCompletion& completion = *wanted;
  const auto* source = std::get_if<domain::InboxSource::BackgroundTask>(&item.source.value);
  if (item.kind != domain::InboxItemKind::BackgroundCompletion || !source ||
      source->task_id != completion.task_id)
    return unexpected();
  auto loaded = ports_.tasks->get(completion.task_id);
  if (!loaded) return std::unexpected(WakeError::Store{loaded.error().message()});
  if (!*loaded)
    return std::unexpected(WakeError::InvalidTask{
        fmt::format("background task {} not found", completion.task_id.to_string())});
  if (!(*loaded)->result)
    return std::unexpected(WakeError::InvalidTask{
        fmt::format("background task {} has no terminal result", completion.task_id.to_string())});
  return Delivery{background_completion_prompt(**loaded), item.id, completion.task_id};
}

Result<void, WakeError> AgentWakeService::run(const domain::Project& project, domain::AgentId agent,
                                              const domain::WakeReason& reason,
                                              std::stop_token stop) {
  const domain::RuntimeAgentKey key{project.id, agent};
  if (!std::holds_alternative<domain::AgentIdle>(ports_.mediator->busy_state(key)))
    return std::unexpected(WakeError::AgentBusy{agent});
  // An ask that holds the turn, or waits for it, goes first: the wake is
  // then busy and tried again later, never a second turn beside the ask's.
  TurnLockHold turn;
  if (ports_.turn_lock) {
    if (std::shared_ptr<TurnLock> lock = ports_.turn_lock(agent)) {
      TurnLock::Outcome held = lock->acquire(std::chrono::steady_clock::now(), {});
      if (held.status != TurnLockWait::Acquired)
        return std::unexpected(WakeError::AgentBusy{agent});
      turn = std::move(held.hold);
    }
  }

  // Check the head and load its task before taking it, so a refused wake
  // destroys nothing, a user's message least of all.
  const domain::AgentInboxSnapshot seen = ports_.inbox->snapshot(key);
  if (seen.items.empty()) return std::unexpected(WakeError::NoPendingItem{agent});
  Delivery delivery = KAVO_TRY(delivery_from_item(seen.items.front(), reason));

  const std::optional<domain::InboxItem> taken = ports_.inbox->dequeue_next(key);
  if (!taken) return std::unexpected(WakeError::NoPendingItem{agent});
  // The head changed since it was looked at: what was taken is delivered
  // only when it too is the item the reason names.
  if (taken->id != delivery.item_id) delivery = KAVO_TRY(delivery_from_item(*taken, reason));

  // Nobody reads the turn's reply: a reply sent for the ticket is refused.
  (void)ports_.mediator->enqueue_silent(
      key, domain::Ticket::create(delivery.item_id, std::string(kWakeSender), delivery.message));
  WakeTurnGuard guard(*ports_.mediator, *ports_.mailbox, key, delivery.item_id);
  publish(domain::DomainEvent::AgentWakeStarted{project.id, agent});

  if (stop.stop_requested()) return std::unexpected(session_error(std::string(kWakeCancelled)));
  std::shared_ptr<domain::AgentSession> session =
      KAVO_TRY(ports_.sessions->session_for_wake(project, agent));
  // Stopping ends the turn through its session: its stream then ends.
  const std::stop_callback on_stop(stop, [&session] { (void)session->shutdown(); });
  if (stop.stop_requested()) return std::unexpected(session_error(std::string(kWakeCancelled)));

  auto stream = session->send(delivery.message);
  if (!stream) return std::unexpected(session_error(stream.error().message()));
  if (delivery.task_id) {
    if (auto marked = ports_.tasks->mark_completion_delivered(*delivery.task_id); !marked)
      return std::unexpected(WakeError::Store{marked.error().message()});
    publish(domain::DomainEvent::BackgroundTaskDelivered{project.id, *delivery.task_id, agent});
  }
  auto drained = drain_to_final(**stream, *ports_.mediator, key);
  if (stop.stop_requested()) return std::unexpected(session_error(std::string(kWakeCancelled)));
  if (!drained) return std::unexpected(drained.error());

  ports_.mailbox->cancel_head(key, delivery.item_id);
  ports_.mediator->mark_idle(key);
  guard.disarm();
  return {};
}

}  // namespace kavo::application
