#include "application/orchestrator/rendezvous.hpp"

#include <fmt/core.h>

#include "application/agent/lifecycle.hpp"
#include "application/agent/session_limit.hpp"
#include "application/agent/structured.hpp"
#include "application/orchestrator/ask_steps.hpp"
#include "application/orchestrator/bookkeeping.hpp"
#include "application/terminal/registry.hpp"
#include "application/workstate/live.hpp"
#include "base/ascii.hpp"
#include "base/invariant.hpp"
#include "base/utf8.hpp"
#include "diag/diag.hpp"
#include "domain/agent/agent.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_mailbox.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/conversation_registry.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/handoff_store.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/reply_waiter.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::application {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

inline constexpr std::string_view kMessagingUnwired =
    "la messagerie inter-agents (kavo_ask_agent) n'est pas disponible : médiateur d'entrée non "
    "câblé";
inline constexpr std::string_view kSessionLimitNoFinal =
    "le tour s'est clos en limite de session, sans contenu Final";
inline constexpr std::string_view kUnknownRequester = "un autre agent";

std::int64_t elapsed_ms(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<milliseconds>(d).count();
}

steady_clock::time_point deadline_after(std::chrono::nanoseconds window) {
  const auto now = steady_clock::now();
  if (window > steady_clock::time_point::max() - now) return steady_clock::time_point::max();
  return now + std::chrono::duration_cast<steady_clock::duration>(window);
}

std::optional<std::uint64_t> probe_once(const AskLivenessProbe* probe, std::string_view root,
                                        domain::AgentId target) {
  if (probe == nullptr || !*probe) return std::nullopt;
  return (*probe)(std::string(root), target);
}

// A cancellation is named in the failure text, in English or French.
bool names_cancellation(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = to_ascii_lower(c);
  return lower.find("cancelled") != std::string::npos || lower.find("annul") != std::string::npos;
}

std::string failure_text(const AppError& error) {
  if (std::holds_alternative<AppError::Process>(error.value) ||
      std::holds_alternative<AppError::TargetReturnedNoReply>(error.value))
    return fmt::format("NoReply: {}", error.message());
  return error.message();
}

struct Liveness {
  std::optional<std::uint32_t> stall_after_ms;
  std::optional<std::uint32_t> turn_timeout_ms;
};

Liveness liveness_for_agent(OrchestratorService& service, const domain::Project& project,
                            domain::AgentId target) {
  auto agents = service.list_agents->execute(project);
  if (!agents) return {};
  const domain::Agent* agent = nullptr;
  for (const domain::Agent& a : *agents)
    if (a.id == target) agent = &a;
  if (agent == nullptr) return {};
  auto profiles = service.profiles->list();
  if (!profiles) return {};
  for (const domain::AgentProfile& p : *profiles) {
    if (p.id != agent->profile_id) continue;
    if (!p.liveness) return {};
    return {p.liveness->stall_after_ms, p.liveness->turn_timeout_ms};
  }
  return {};
}

std::string requester_label(OrchestratorService& service, const domain::Project& project,
                            std::optional<domain::AgentId> requester) {
  if (!requester) return std::string(kUnknownRequester);
  auto agents = service.list_agents->execute(project);
  if (!agents) return std::string(kUnknownRequester);
  for (const domain::Agent& a : *agents)
    if (a.id == *requester) return a.name;
  return std::string(kUnknownRequester);
}

}  // namespace

std::string bound_task_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + decode_utf8(text, end).length;
    if (next > max_bytes) break;
    end = next;
  }
  return std::string(text.substr(0, end));
}

std::chrono::nanoseconds resolve_turn_timeout(std::optional<std::uint32_t> timeout_ms) {
  if (!timeout_ms) return std::chrono::seconds(600);
  return milliseconds(*timeout_ms);
}

WatchdogEnd run_inactivity_watchdog(TurnWait& turn, std::chrono::nanoseconds window,
                                    std::chrono::nanoseconds ceiling, const AskLivenessProbe* probe,
                                    std::string_view root, std::string_view target_name,
                                    domain::AgentId target, steady_clock::time_point start,
                                    std::stop_token stop) {
  const bool has_probe = probe != nullptr && *probe;
  std::optional<std::uint64_t> last = probe_once(probe, root, target);
  for (;;) {
    if (turn.wait_until(deadline_after(window), stop)) return WatchdogEnd::Finished;
    if (stop.stop_requested()) return WatchdogEnd::Cancelled;
    const auto elapsed = steady_clock::now() - start;
    bool alive = false;
    if (has_probe) {
      const std::optional<std::uint64_t> now = probe_once(probe, root, target);
      alive = now && (!last || *now > *last);
      if (alive) last = now;
    }
    if (!alive) {
      diag::diag(
          fmt::format("[rendezvous] ask EXPIRED (no progress): target={} (agent {}) window_ms={} "
                      "elapsed_ms={}",
                      target_name, target, elapsed_ms(window), elapsed_ms(elapsed)));
      return WatchdogEnd::Expired;
    }
    if (elapsed >= ceiling) {
      diag::diag(fmt::format(
          "[rendezvous] ask CEILING active: target={} (agent {}) ceiling_ms={} elapsed_ms={}",
          target_name, target, elapsed_ms(ceiling), elapsed_ms(elapsed)));
      return WatchdogEnd::Ceiling;
    }
    diag::diag(fmt::format(
        "[rendezvous] ask window extended (signe de vie): target={} (agent {}) window_ms={} "
        "elapsed_ms={}",
        target_name, target, elapsed_ms(window), elapsed_ms(elapsed)));
  }
}

AppResult<std::optional<domain::TaskId>> AskSteps::start_rendezvous_task(
    OrchestratorService& service, const domain::Project& project, domain::AgentId target,
    std::optional<domain::AgentId> requester, domain::TicketId ticket,
    domain::ConversationId conversation) {
  if (!service.background_tasks) return std::nullopt;
  const domain::TaskId id = domain::TaskId::new_random();
  const std::uint64_t now = service.now_ms();
  auto created = domain::BackgroundTask::create(
      id, project.id, target,
      domain::HeadlessRendezvousTask{requester, target, ticket, conversation},
      domain::BackgroundTaskWakePolicy::RecordOnly, now, std::nullopt);
  if (!created) return std::unexpected(AppError::Internal{created.error().message()});
  auto running = created->transition(domain::BackgroundTaskState::Running, now);
  if (!running) return std::unexpected(AppError::Internal{running.error().message()});
  if (auto stored = service.background_tasks->create(*running); !stored)
    return std::unexpected(AppError::Store{stored.error().message()});
  if (service.events)
    service.events->publish(domain::DomainEvent::BackgroundTaskStarted{project.id, id, target});
  return id;
}

AppResult<void> AskSteps::finish_rendezvous_task(OrchestratorService& service,
                                                 std::optional<domain::TaskId> task_id,
                                                 domain::BackgroundTaskResult result) {
  if (!service.background_tasks || !task_id) return {};
  auto found = service.background_tasks->get(*task_id);
  if (!found) return std::unexpected(AppError::Store{found.error().message()});
  if (!*found)
    return std::unexpected(AppError::Store{fmt::format("background task {} not found", *task_id)});
  const domain::BackgroundTask& task = **found;
  if (domain::is_terminal(task.state)) return {};
  const std::size_t outcome = result.index();
  auto completed = task.complete(std::move(result));
  if (!completed) return std::unexpected(AppError::Internal{completed.error().message()});
  if (auto saved = service.background_tasks->save(*completed); !saved)
    return std::unexpected(AppError::Store{saved.error().message()});
  if (service.events) {
    using E = domain::DomainEvent;
    const auto project = task.project_id;
    const auto owner = task.owner_agent_id;
    switch (outcome) {
      case 0: service.events->publish(E::BackgroundTaskCompleted{project, *task_id, owner}); break;
      case 1: service.events->publish(E::BackgroundTaskFailed{project, *task_id, owner}); break;
      default: service.events->publish(E::BackgroundTaskCancelled{project, *task_id, owner}); break;
    }
  }
  return {};
}

AppResult<void> AskSteps::complete_rendezvous_task_failure(OrchestratorService& service,
                                                           std::optional<domain::TaskId> task,
                                                           std::string_view text) {
  return finish_rendezvous_task(
      service, task,
      domain::TaskFailure{service.now_ms(), std::nullopt, bound_task_text(text, kTaskFailureBytes),
                          std::nullopt, std::nullopt});
}

void AskSteps::record_turn_best_effort(OrchestratorService& service, std::string_view root,
                                       domain::ConversationId conversation, std::string text,
                                       domain::TurnRole role, domain::InputSource source) {
  if (!service.record_turn || !service.clock) return;
  std::shared_ptr<RecordTurn> recorder = service.record_turn->record_turn_for(root);
  if (!recorder) return;
  const std::int64_t now = service.clock->now_millis();
  domain::ConversationTurn turn{domain::TurnId::new_random(),
                                conversation,
                                now > 0 ? static_cast<std::uint64_t>(now) : 0,
                                std::move(source),
                                role,
                                std::move(text)};
  (void)recorder->record(turn);
}

void AskSteps::mark_target_working_best_effort(OrchestratorService& service, std::string_view root,
                                               domain::AgentId target, domain::TicketId ticket,
                                               std::string intent) {
  if (!service.live_state) return;
  auto update = service.live_state->live_state_for(root);
  if (!update) return;
  if (auto done = update->execute(target, std::move(intent), domain::WorkStatus::Working, ticket,
                                  std::nullopt, std::nullopt);
      !done)
    diag::diag(fmt::format("[live-state] working auto-update failed: target={} err={}", target,
                           done.error().message()));
}

void AskSteps::mark_target_done_best_effort(OrchestratorService& service, std::string_view root,
                                            domain::AgentId target, domain::TicketId ticket) {
  if (!service.live_state) return;
  auto update = service.live_state->live_state_for(root);
  if (!update) return;
  if (auto done = update->execute(target, std::string(), domain::WorkStatus::Done, ticket,
                                  std::nullopt, ticket);
      !done)
    diag::diag(fmt::format("[live-state] done auto-update failed: target={} err={}", target,
                           done.error().message()));
}

void AskSteps::harvest_memory_best_effort(OrchestratorService& service,
                                          const domain::Project& project, std::string_view reply) {
  if (!service.memory_harvest) return;
  MemoryHarvestOutcome outcome = service.memory_harvest->harvest(project.root, reply);
  if (outcome.saved.empty() && outcome.errors.empty()) return;
  diag::diag(fmt::format("[harvest] auto-memory: found={} saved={} skipped={} errors={}",
                         outcome.found, outcome.saved.size(), outcome.skipped,
                         outcome.errors.size()));
}

AppResult<OrchestratorOutcome> AskSteps::ask_structured(
    OrchestratorService& service, const domain::Project& project, std::string_view target_name,
    const std::shared_ptr<domain::AgentSession>& session, domain::AgentId target,
    domain::ConversationId conversation, std::string text, std::optional<domain::AgentId> requester,
    std::stop_token stop) {
  if (!service.input_mediator || !service.mailbox)
    return std::unexpected(AppError::Invalid{std::string(kMessagingUnwired)});
  const std::string& root = project.root.text();
  const domain::RuntimeAgentKey key{project.id, target};

  domain::InputSource source = domain::HumanInput{};
  if (requester) source = domain::AgentInput{*requester};
  record_turn_best_effort(service, root, conversation, text, domain::TurnRole::Prompt, source);

  const domain::TicketId ticket_id = domain::TicketId::new_random();
  domain::Ticket ticket{ticket_id, requester_label(service, project, requester), text, conversation,
                        requester};
  const Liveness liveness = liveness_for_agent(service, project, target);
  service.input_mediator->set_stall_threshold(key, liveness.stall_after_ms);
  const std::chrono::nanoseconds window = resolve_turn_timeout(liveness.turn_timeout_ms);

  // The answer is the turn's Final: nobody reads the ticket's reply, so a
  // reply sent for it is refused rather than dropped.
  (void)service.input_mediator->enqueue_silent(key, std::move(ticket));
  // Armed at once: from here on, every way out frees the target and takes
  // the ticket out of its queue, a task that cannot start included.
  OrchestratorService::BusyTurnGuard busy(service.input_mediator, service.mailbox, key, ticket_id);

  const std::optional<domain::TaskId> task =
      KAVO_TRY(start_rendezvous_task(service, project, target, requester, ticket_id, conversation));
  mark_target_working_best_effort(service, root, target, ticket_id,
                                  OrchestratorService::distill_intent(text));

  const auto start = steady_clock::now();
  diag::diag(
      fmt::format("[rendezvous] ask started (structured): requester={} -> target={} (agent {}) "
                  "conversation={} ticket={} turn_timeout_ms={}",
                  requester ? requester->to_string() : std::string("user"), target_name, target,
                  conversation, ticket_id, elapsed_ms(window)));

  std::optional<AnnouncementPublisher> publisher;
  if (service.events) publisher.emplace(service.events, project.id, target, ticket_id, requester);

  const auto after_ms = [&] { return elapsed_ms(steady_clock::now() - start); };
  const auto log_bookkeeping = [&](const AppError& error) {
    diag::diag(fmt::format("[rendezvous] task bookkeeping failed: task={} err={}",
                           task ? task->to_string() : std::string("none"), error.message()));
  };

  // The turn: send and drain, on a thread of the ask.
  std::optional<AppResult<std::string>> turn_result;
  WatchdogEnd end;
  {
    TurnThread<AppResult<std::string>> turn(
        [&](std::stop_token turn_stop) -> AppResult<std::string> {
          auto drained = drain_with_readiness_and_announcements_outcome(
              std::nullopt, publisher, *session, text, *service.input_mediator, key, turn_stop);
          if (!drained) {
            if (structured_no_reply_error(drained.error()))
              return std::unexpected(AppError::TargetReturnedNoReply{std::string(target_name)});
            return std::unexpected(to_app_error(drained.error()));
          }
          if (auto* final_reply = std::get_if<DrainOutcome::Final>(&drained->value))
            return std::move(final_reply->text);
          const auto* limit = std::get_if<DrainOutcome::SessionLimit>(&drained->value);
          const std::optional<std::string> provider_conversation = session->conversation_id();
          if (service.session_limits && service.structured) {
            if (auto node = service.structured->node_for_agent_in_project(project.id, target)) {
              std::optional<std::int64_t> resets;
              if (provider_conversation && limit->resets_at_ms)
                resets = static_cast<std::int64_t>(
                    std::min<std::uint64_t>(*limit->resets_at_ms, INT64_MAX));
              service.session_limits->on_rate_limited(project.id, target, *node,
                                                      provider_conversation, resets);
            }
          }
          return std::unexpected(AppError::Process{std::string(kSessionLimitNoFinal)});
        },
        [](const std::system_error& e) -> AppResult<std::string> {
          return std::unexpected(to_app_error(domain::AgentSessionError::Start{
              fmt::format("no thread for the turn: {}", e.what())}));
        });
    const AskLivenessProbe* probe = &service.ask_liveness_probe;
    end = run_inactivity_watchdog(turn, window, service.ask_rendezvous_ceiling, probe, root,
                                  target_name, target, start, stop);
    // The turn's threads end before the ask closes, whatever ended it.
    turn.stop_and_join();
    if (end == WatchdogEnd::Finished) turn_result = turn.take();
  }

  if (end == WatchdogEnd::Expired) {
    if (auto failed = complete_rendezvous_task_failure(
            service, task,
            fmt::format("Timeout: rendezvous inactivity window expired for target {}",
                        target_name));
        !failed)
      log_bookkeeping(failed.error());
    mark_target_done_best_effort(service, root, target, ticket_id);
    diag::diag(fmt::format(
        "[rendezvous] ask TIMEOUT (structured): target={} (agent {}) ticket={} after_ms={} "
        "(aucun progrès observé sur la fenêtre)",
        target_name, target, ticket_id, after_ms()));
    return std::unexpected(to_app_error(domain::AgentSessionError::ReplyTimeout{}));
  }
  if (end == WatchdogEnd::Ceiling) {
    if (auto failed = complete_rendezvous_task_failure(
            service, task,
            fmt::format("Timeout: rendezvous absolute ceiling reached for target {}", target_name));
        !failed)
      log_bookkeeping(failed.error());
    mark_target_done_best_effort(service, root, target, ticket_id);
    diag::diag(fmt::format(
        "[rendezvous] ask CEILING (structured, still active): target={} (agent {}) ticket={} "
        "after_ms={}",
        target_name, target, ticket_id, after_ms()));
    return std::unexpected(AppError::TargetCeilingActive{std::string(target_name)});
  }
  if (end == WatchdogEnd::Cancelled)
    turn_result = std::unexpected(AppError::Internal{std::string(kAskCancelled)});
  KAVO_INVARIANT(turn_result.has_value(), "a finished turn leaves its result");

  if (!turn_result->has_value()) {
    const AppError error = std::move(turn_result->error());
    const std::string reason = failure_text(error);
    AppResult<void> finished =
        names_cancellation(reason)
            ? finish_rendezvous_task(
                  service, task,
                  domain::TaskCancelled{service.now_ms(),
                                        bound_task_text(reason, kTaskFailureBytes)})
            : complete_rendezvous_task_failure(service, task, reason);
    if (!finished) log_bookkeeping(finished.error());
    mark_target_done_best_effort(service, root, target, ticket_id);
    diag::diag(fmt::format(
        "[rendezvous] ask error (structured): target={} (agent {}) ticket={} after_ms={} err={}",
        target_name, target, ticket_id, after_ms(), error.message()));
    return std::unexpected(error);
  }

  std::string reply = std::move(**turn_result);
  if (auto finished = finish_rendezvous_task(
          service, task,
          domain::TaskSuccess{service.now_ms(), std::nullopt,
                              "Headless rendezvous completed with Final",
                              bound_task_text(reply, kTaskOutputBytes), std::nullopt});
      !finished)
    log_bookkeeping(finished.error());
  diag::diag(fmt::format(
      "[rendezvous] ask resolved (structured): target={} (agent {}) ticket={} after_ms={} "
      "reply_len={}",
      target_name, target, ticket_id, after_ms(), reply.size()));
  service.mailbox->cancel_head(key, ticket_id);
  service.input_mediator->mark_idle(key);
  std::move(busy).disarm();
  record_turn_best_effort(service, root, conversation, reply, domain::TurnRole::Response,
                          domain::AgentInput{target});
  harvest_memory_best_effort(service, project, reply);
  mark_target_done_best_effort(service, root, target, ticket_id);
  return service.reply_outcome(target, target_name, std::move(reply));
}

}  // namespace kavo::application
