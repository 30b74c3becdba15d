#include "application/orchestrator/service.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <variant>

#include "application/agent/lifecycle.hpp"
#include "application/orchestrator/service_state.hpp"
#include "application/terminal/registry.hpp"
#include "base/ascii.hpp"
#include "diag/diag.hpp"
#include "domain/events.hpp"
#include "domain/permission/permission.hpp"
#include "domain/ports/agent_mailbox.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/conversation_registry.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/work/text.hpp"

namespace kavo::application {

OrchestratorService::OrchestratorService(OrchestratorServicePorts ports)
    : OrchestratorServicePorts(std::move(ports)), shared_(std::make_unique<Shared>()) {}

OrchestratorService::OrchestratorService(OrchestratorService&&) noexcept = default;

OrchestratorService::~OrchestratorService() {
  if (shared_) shutdown();
}

namespace {
// Byte for byte, with only A to Z folded.
bool names_match(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  return true;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

AppResult<OrchestratorOutcome> OrchestratorService::dispatch(const domain::Project& project,
                                                             domain::OrchestratorCommand command,
                                                             std::stop_token stop) {
  using C = domain::OrchestratorCommand;
  return std::visit(
      Overloaded{
          [&](C::AgentRun& c) { return handle_agent_run(project, std::move(c)); },
          [&](C::AgentStop& c) { return handle_agent_stop(project, std::move(c)); },
          [&](C::AgentUpdateContext& c) {
            return handle_agent_update_context(project, std::move(c));
          },
          [&](C::AgentMessage& c) { return handle_agent_message(project, std::move(c), stop); },
          [&](C::AgentReply& c) { return handle_agent_reply(project, std::move(c)); },
          [&](C::AgentList& c) { return handle_agent_list(project, std::move(c)); },
          [&](C::SkillCreate& c) { return handle_skill_create(project, std::move(c)); },
          [&](C::ContextRead& c) { return handle_context_read(project, std::move(c)); },
          [&](C::ContextPropose& c) { return handle_context_propose(project, std::move(c)); },
          [&](C::MemoryRead& c) { return handle_memory_read(project, std::move(c)); },
          [&](C::SkillRead& c) { return handle_skill_read(project, std::move(c)); },
          [&](C::MemoryWrite& c) { return handle_memory_write(project, std::move(c)); },
          [&](C::WorkstateRead& c) { return handle_workstate_read(project, std::move(c)); },
          [&](C::WorkstateSet& c) { return handle_workstate_set(project, std::move(c)); },
          [&](C::BackgroundRun& c) { return handle_background_run(project, std::move(c)); },
      },
      command.value);
}

void OrchestratorService::shutdown() {
  std::unique_lock lock(shared_->asks_mutex);
  shared_->shut_down = true;
  for (auto& [id, source] : shared_->asks) source.request_stop();
  shared_->asks_done.wait(lock, [&] { return shared_->asks.empty(); });
}

AppResult<ContextGuardUseCases> OrchestratorService::require_context_guard() const {
  if (!context_guard) return std::unexpected(AppError::Invalid{std::string(kContextGuardMissing)});
  return *context_guard;
}

OrchestratorOutcome OrchestratorService::reply_outcome(domain::AgentId target,
                                                       std::string_view target_name,
                                                       std::string reply) const {
  if (events) events->publish(domain::DomainEvent::AgentReplied{target, reply.size()});
  std::string detail = fmt::format("agent {} replied ({} bytes)", target_name, reply.size());
  return OrchestratorOutcome{std::move(detail), std::move(reply)};
}

std::shared_ptr<TurnLock> OrchestratorService::ask_lock_for(domain::AgentId target) {
  std::lock_guard lock(shared_->locks_mutex);
  auto& slot = shared_->ask_locks[target];
  if (!slot) slot = std::make_shared<TurnLock>();
  return slot;
}

OrchestratorService::WaitEdgeGuard::WaitEdgeGuard(Waits* waits, domain::AgentId requester,
                                                  domain::AgentId target)
    : waits_(waits), requester_(requester), target_(target) {}

OrchestratorService::WaitEdgeGuard::WaitEdgeGuard(WaitEdgeGuard&& other) noexcept
    : waits_(std::exchange(other.waits_, nullptr)),
      requester_(other.requester_),
      target_(other.target_) {}

OrchestratorService::WaitEdgeGuard::~WaitEdgeGuard() {
  if (!waits_) return;
  std::lock_guard graph(waits_->graph_mutex);
  std::lock_guard active(waits_->active_mutex);
  // One pair per ask: the edge goes with the last ask that holds it.
  auto& pairs = waits_->active;
  const std::pair pair{requester_, target_};
  if (auto it = std::find(pairs.begin(), pairs.end(), pair); it != pairs.end()) pairs.erase(it);
  if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
    waits_->graph.remove_edge(requester_, target_);
}

std::optional<OrchestratorService::WaitEdgeGuard> OrchestratorService::try_add_wait_edge(
    domain::AgentId requester, domain::AgentId target) {
  auto& waits = shared_->waits;
  {
    std::lock_guard graph(waits.graph_mutex);
    if (waits.graph.would_cycle(requester, target)) return std::nullopt;
    waits.graph.add_edge(requester, target);
    std::lock_guard active(waits.active_mutex);
    waits.active.emplace_back(requester, target);
  }
  return WaitEdgeGuard(&waits, requester, target);
}

std::vector<domain::AgentId> OrchestratorService::active_wait_dependencies(domain::AgentId agent) {
  std::vector<std::pair<domain::AgentId, domain::AgentId>> copy;
  {
    std::lock_guard lock(shared_->waits.active_mutex);
    copy = shared_->waits.active;
  }
  std::vector<domain::AgentId> stack;
  for (const auto& [from, to] : copy)
    if (from == agent) stack.push_back(to);
  std::vector<domain::AgentId> result;
  while (!stack.empty()) {
    domain::AgentId next = stack.back();
    stack.pop_back();
    if (std::find(result.begin(), result.end(), next) != result.end()) continue;
    result.push_back(next);
    for (const auto& [from, to] : copy)
      if (from == next) stack.push_back(to);
  }
  return result;
}

OrchestratorService::BusyTurnGuard::BusyTurnGuard(
    std::shared_ptr<domain::InputMediator> input_mediator,
    std::shared_ptr<domain::AgentMailbox> mailbox, domain::RuntimeAgentKey target,
    domain::TicketId ticket)
    : input_mediator_(std::move(input_mediator)),
      mailbox_(std::move(mailbox)),
      target_(target),
      ticket_(ticket) {}

OrchestratorService::BusyTurnGuard::~BusyTurnGuard() {
  if (!armed_) return;
  if (mailbox_) mailbox_->cancel_head(target_, ticket_);
  if (input_mediator_) input_mediator_->mark_idle(target_);
  diag::diag(fmt::format("[rendezvous] busy-guard freed target agent {} (ticket {})", target_.agent,
                         ticket_));
}

void OrchestratorService::BusyTurnGuard::disarm() && {
  armed_ = false;
  input_mediator_.reset();
  mailbox_.reset();
}

domain::ConversationId OrchestratorService::resolve_conversation(
    const domain::Project& project, std::optional<domain::AgentId> requester,
    domain::AgentId target) {
  if (conversations) return conversations->resolve(project.id, requester, target).id;
  // Derived from the ids alone, the same whichever side asks.
  Uuid::Bytes bytes = project.id.uuid().bytes();
  const Uuid::Bytes pair = domain::ConversationId::for_pair(requester, target).uuid().bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= pair[i];
  return domain::ConversationId::from_uuid(Uuid(bytes));
}

void OrchestratorService::bind_conversation_session(domain::ConversationId conversation,
                                                    domain::SessionId session) {
  terminal_sessions->bind_conversation(conversation, session);
  if (conversations) conversations->bind_session(conversation, session);
}

void OrchestratorService::release_agent_cold_start(const domain::Project& project,
                                                   domain::AgentId agent) {
  if (input_mediator) input_mediator->release_cold_start({project.id, agent});
}

void OrchestratorService::set_agent_front_attached(const domain::Project& project,
                                                   domain::AgentId agent, bool attached) {
  diag::diag(
      fmt::format("[delivery] front attachment changed: agent={} attached={}", agent, attached));
  if (input_mediator) {
    input_mediator->set_front_attached({project.id, agent}, attached);
  } else {
    diag::diag(fmt::format(
        "[delivery] front attachment ignored because input mediator is not wired: agent={} "
        "attached={}",
        agent, attached));
  }
}

void OrchestratorService::note_delegation_delivered(domain::AgentId agent,
                                                    domain::TicketId ticket) {
  diag::diag(fmt::format(
      "[delivery] front ack received: agent={} ticket={} (write-portal reports text+submit "
      "writes completed)",
      agent, ticket));
}

AppResult<std::optional<domain::AgentId>> OrchestratorService::find_agent_id_by_name(
    const domain::Project& project, std::string_view name) {
  auto agents = KAVO_TRY(list_agents->execute(project));
  for (const domain::Agent& agent : agents)
    if (names_match(agent.name, name)) return agent.id;
  return std::nullopt;
}

std::string OrchestratorService::distill_intent(std::string_view text) {
  return std::string(domain::first_chars(domain::flatten_white_space(text), 160));
}

std::uint64_t OrchestratorService::now_ms() const {
  if (!clock) return 0;
  std::int64_t now = clock->now_millis();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

}  // namespace kavo::application
