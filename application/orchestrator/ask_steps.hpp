// The steps of an ask, internal to the orchestrator's sources.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "application/orchestrator/service.hpp"
#include "domain/ids.hpp"
#include "domain/work/background_task_result.hpp"
#include "domain/work/conversation.hpp"
#include "domain/work/conversation_log.hpp"
#include "domain/work/input.hpp"

namespace kavo::domain {
class AgentSession;
}

namespace kavo::application {

struct AskSteps {
  static AppResult<std::shared_ptr<domain::AgentSession>> ensure_structured_session(
      OrchestratorService& service, const domain::Project& project, const domain::Agent& target,
      std::string_view target_name);

  static AppResult<OrchestratorOutcome> ask_structured(
      OrchestratorService& service, const domain::Project& project, std::string_view target_name,
      const std::shared_ptr<domain::AgentSession>& session, domain::AgentId target,
      domain::ConversationId conversation, std::string text,
      std::optional<domain::AgentId> requester, std::stop_token stop);

  // The rendezvous task.
  static AppResult<std::optional<domain::TaskId>> start_rendezvous_task(
      OrchestratorService& service, const domain::Project& project, domain::AgentId target,
      std::optional<domain::AgentId> requester, domain::TicketId ticket,
      domain::ConversationId conversation);
  static AppResult<void> finish_rendezvous_task(OrchestratorService& service,
                                                std::optional<domain::TaskId> task,
                                                domain::BackgroundTaskResult result);
  static AppResult<void> complete_rendezvous_task_failure(OrchestratorService& service,
                                                          std::optional<domain::TaskId> task,
                                                          std::string_view text);

  // Best-effort side records.
  static void record_turn_best_effort(OrchestratorService& service, std::string_view root,
                                      domain::ConversationId conversation, std::string text,
                                      domain::TurnRole role, domain::InputSource source);
  static void mark_target_working_best_effort(OrchestratorService& service, std::string_view root,
                                              domain::AgentId target, domain::TicketId ticket,
                                              std::string intent);
  static void mark_target_done_best_effort(OrchestratorService& service, std::string_view root,
                                           domain::AgentId target, domain::TicketId ticket);
  static void harvest_memory_best_effort(OrchestratorService& service,
                                         const domain::Project& project, std::string_view reply);
};

}  // namespace kavo::application
