// The orchestrator: the one service through which running agents act on
// the system. Every door (MCP tool calls, request files, chat tool calls)
// turns an agent's input into an OrchestratorCommand and runs it with
// `dispatch`. Besides the commands the service keeps what agent-to-agent
// turns share: a turn lock per target, the wait-for graph of the asks in
// progress and the list of active waits.
//
//   auto service = OrchestratorService({.create_agent_from_scratch = create,
//                                       .launch_agent = launch, ...,
//                                       .input_mediator = mediator, .mailbox = mailbox,
//                                       .events = bus});
//   auto outcome = service.dispatch(project, std::move(command), door_token);
//
// Built once, then shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "application/error.hpp"
#include "application/orchestrator/turn_lock.hpp"
#include "application/workstate/actions.hpp"
#include "domain/ids.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "domain/project.hpp"
#include "domain/work/conversation.hpp"
#include "domain/work/orchestrator_request.hpp"

namespace kavo::domain {
class AgentMailbox;
class Clock;
class ConversationRegistry;
class EventBus;
class InputMediator;
class ProfileStore;
class BackgroundTaskStore;
}  // namespace kavo::domain

namespace kavo::application {

class CloseTerminal;
class CreateAgentFromScratch;
class CreateSkill;
class GetLiveStateLean;
class HarvestMemoryFromTurn;
class LaunchAgent;
class ListAgents;
class ReadSkill;
class RecordTurn;
class SessionLimitService;
class SpawnBackgroundCommand;
class StructuredSessions;
class TerminalSessions;
class UpdateAgentContext;
class UpdateLiveState;

// The guarded context and memory use cases.
class ReadContext;
class ProposeContext;
class ReadMemory;
class WriteMemory;

struct ContextGuardUseCases {
  std::shared_ptr<ReadContext> read_context;
  std::shared_ptr<ProposeContext> propose_context;
  std::shared_ptr<ReadMemory> read_memory;
  std::shared_ptr<WriteMemory> write_memory;
};

// What a successful command gives back: a one-line summary and, for some
// commands, a payload for the calling agent (an ask's answer, a listing).
struct OrchestratorOutcome {
  std::string detail;
  std::optional<std::string> reply;

  friend bool operator==(const OrchestratorOutcome&, const OrchestratorOutcome&) = default;
};

// The ports the composition root implements for the service. None fails.
class RecordTurnProvider {
 public:
  virtual ~RecordTurnProvider() = default;
  // None: the caller records nothing.
  virtual std::shared_ptr<RecordTurn> record_turn_for(std::string_view project_root) = 0;
};

class McpRuntimeProvider {
 public:
  virtual ~McpRuntimeProvider() = default;
  // None when the executable path cannot be found.
  virtual std::optional<domain::McpRuntime> runtime_for(const domain::Project& project,
                                                        domain::AgentId agent) = 0;
};

class LiveStateProvider {
 public:
  virtual ~LiveStateProvider() = default;
  virtual std::shared_ptr<UpdateLiveState> live_state_for(std::string_view project_root) = 0;
};

class LiveStateReadProvider {
 public:
  virtual ~LiveStateReadProvider() = default;
  virtual std::shared_ptr<GetLiveStateLean> live_state_lean_for(std::string_view project_root) = 0;
};

// Signs of life of an ask's target: an activity token that grows while the
// target works, or none when none can be read. May block briefly.
using AskLivenessProbe =
    std::function<std::optional<std::uint64_t>(std::string_view project_root, domain::AgentId)>;

inline constexpr std::string_view kContextGuardMissing =
    "FileGuard context/memory tools are not configured";

// What the service runs on. The first eight have no default, so a caller
// names each (a test may pass an empty one when no command it runs reaches
// it); each later one may stay empty, which turns off what it serves.
struct OrchestratorServicePorts {
  std::shared_ptr<CreateAgentFromScratch> create_agent_from_scratch;
  std::shared_ptr<LaunchAgent> launch_agent;
  std::shared_ptr<ListAgents> list_agents;
  std::shared_ptr<CloseTerminal> close_terminal;
  std::shared_ptr<UpdateAgentContext> update_agent_context;
  std::shared_ptr<CreateSkill> create_skill;
  std::shared_ptr<domain::ProfileStore> profiles;
  std::shared_ptr<TerminalSessions> terminal_sessions;
  // Optional from here on.
  std::shared_ptr<domain::InputMediator> input_mediator = {};
  std::shared_ptr<domain::AgentMailbox> mailbox = {};
  // Without it, an ask's conversation id is derived from the two agents.
  std::shared_ptr<domain::ConversationRegistry> conversations = {};
  std::shared_ptr<domain::EventBus> events = {};
  std::shared_ptr<McpRuntimeProvider> mcp_runtime_provider = {};
  // Without it, the context and memory commands fail (kContextGuardMissing).
  std::optional<ContextGuardUseCases> context_guard = {};
  std::shared_ptr<RecordTurnProvider> record_turn = {};
  // Time of turns and tasks; without it `now_ms` reads 0.
  std::shared_ptr<domain::Clock> clock = {};
  // The headless structured sessions; an ask needs them.
  std::shared_ptr<StructuredSessions> structured = {};
  std::shared_ptr<HarvestMemoryFromTurn> memory_harvest = {};
  std::shared_ptr<ReadSkill> read_skill = {};
  std::shared_ptr<LiveStateProvider> live_state = {};
  std::shared_ptr<LiveStateReadProvider> live_state_read = {};
  AskLivenessProbe ask_liveness_probe = {};
  std::shared_ptr<domain::BackgroundTaskStore> background_tasks = {};
  std::shared_ptr<SessionLimitService> session_limits = {};
  std::shared_ptr<SpawnBackgroundCommand> spawn_background_command = {};
};

// The ports stay readable as the service's own fields.
class OrchestratorService final : public ActiveWaitDependencies, public OrchestratorServicePorts {
 public:
  explicit OrchestratorService(OrchestratorServicePorts ports);
  OrchestratorService(OrchestratorService&&) noexcept;
  OrchestratorService& operator=(OrchestratorService&&) = delete;
  // Cancels and joins what is still running (see `shutdown`).
  ~OrchestratorService();

  // Runs one agent command. Blocks for as long as the command does (an ask
  // for as long as its target's turn); `stop` is the door's: when it fires,
  // an ask in progress ends as cancelled. Never call it on an I/O thread.
  AppResult<OrchestratorOutcome> dispatch(const domain::Project& project,
                                          domain::OrchestratorCommand command,
                                          std::stop_token stop = {});

  // Cancels every ask in progress and every later one; returns once no ask
  // runs.
  void shutdown();

  // The answer of `agent.reply`: hands the text to the replier's waiting
  // ticket (the oldest when none is named).
  AppResult<OrchestratorOutcome> reply(const domain::Project& project, domain::AgentId from,
                                       std::optional<domain::TicketId> ticket, std::string result);

  AppResult<ContextGuardUseCases> require_context_guard() const;
  // Publishes agentReplied when there is a bus.
  OrchestratorOutcome reply_outcome(domain::AgentId target, std::string_view target_name,
                                    std::string reply) const;

  // Turn locks, waits and conversations.
  std::shared_ptr<TurnLock> ask_lock_for(domain::AgentId target);
  // The agents that `agent` waits on, directly or through others.
  std::vector<domain::AgentId> active_wait_dependencies(domain::AgentId agent) override;
  domain::ConversationId resolve_conversation(const domain::Project& project,
                                              std::optional<domain::AgentId> requester,
                                              domain::AgentId target);
  void bind_conversation_session(domain::ConversationId conversation, domain::SessionId session);
  void release_agent_cold_start(const domain::Project& project, domain::AgentId agent);
  void set_agent_front_attached(const domain::Project& project, domain::AgentId agent,
                                bool attached);
  void note_delegation_delivered(domain::AgentId agent, domain::TicketId ticket);

  // The first agent of the manifest whose name matches ignoring ASCII case.
  AppResult<std::optional<domain::AgentId>> find_agent_id_by_name(const domain::Project& project,
                                                                  std::string_view name);

  // The one-line intent of an ask: white space collapsed, 160 characters.
  static std::string distill_intent(std::string_view text);
  // The clock's reading, 0 without a clock or before the epoch.
  std::uint64_t now_ms() const;

  // Absolute bound of the wait for an ask's reply; set once after building.
  std::chrono::nanoseconds ask_rendezvous_ceiling = std::chrono::seconds(14'400);

  // A recorded wait of requester on target, removed when destroyed.
  class WaitEdgeGuard {
   public:
    WaitEdgeGuard(WaitEdgeGuard&&) noexcept;
    WaitEdgeGuard& operator=(WaitEdgeGuard&&) = delete;
    ~WaitEdgeGuard();

   private:
    friend class OrchestratorService;
    struct Waits;
    WaitEdgeGuard(Waits* waits, domain::AgentId requester, domain::AgentId target);
    Waits* waits_;
    domain::AgentId requester_;
    domain::AgentId target_;
  };

  // Unless disarmed, frees the target of an ask when it ends: the ask's
  // ticket leaves the target's queue and the target is marked idle.
  class BusyTurnGuard {
   public:
    BusyTurnGuard(std::shared_ptr<domain::InputMediator> input_mediator,
                  std::shared_ptr<domain::AgentMailbox> mailbox, domain::RuntimeAgentKey target,
                  domain::TicketId ticket);
    BusyTurnGuard(BusyTurnGuard&&) noexcept = default;
    BusyTurnGuard& operator=(BusyTurnGuard&&) = delete;
    ~BusyTurnGuard();
    void disarm() &&;

   private:
    std::shared_ptr<domain::InputMediator> input_mediator_;
    std::shared_ptr<domain::AgentMailbox> mailbox_;
    domain::RuntimeAgentKey target_;
    domain::TicketId ticket_;
    bool armed_ = true;
  };

  // The wait edge requester → target, unless it would close a cycle (a
  // self-ask included): the test and the addition are one step, so two
  // agents asking each other cannot both pass.
  std::optional<WaitEdgeGuard> try_add_wait_edge(domain::AgentId requester, domain::AgentId target);

  // Locks, waits and running asks, defined in the sources; kept apart so
  // that the service can be built by value.
  struct Shared;

 private:
  // One handler per command.
  AppResult<OrchestratorOutcome> handle_agent_run(const domain::Project& project,
                                                  domain::OrchestratorCommand::AgentRun command);
  AppResult<OrchestratorOutcome> handle_agent_stop(const domain::Project& project,
                                                   domain::OrchestratorCommand::AgentStop command);
  AppResult<OrchestratorOutcome> handle_agent_update_context(
      const domain::Project& project, domain::OrchestratorCommand::AgentUpdateContext command);
  AppResult<OrchestratorOutcome> handle_agent_message(
      const domain::Project& project, domain::OrchestratorCommand::AgentMessage command,
      std::stop_token stop);
  AppResult<OrchestratorOutcome> handle_agent_reply(
      const domain::Project& project, domain::OrchestratorCommand::AgentReply command);
  AppResult<OrchestratorOutcome> handle_agent_list(const domain::Project& project,
                                                   domain::OrchestratorCommand::AgentList command);
  AppResult<OrchestratorOutcome> handle_skill_create(
      const domain::Project& project, domain::OrchestratorCommand::SkillCreate command);
  AppResult<OrchestratorOutcome> handle_context_read(
      const domain::Project& project, domain::OrchestratorCommand::ContextRead command);
  AppResult<OrchestratorOutcome> handle_context_propose(
      const domain::Project& project, domain::OrchestratorCommand::ContextPropose command);
  AppResult<OrchestratorOutcome> handle_memory_read(
      const domain::Project& project, domain::OrchestratorCommand::MemoryRead command);
  AppResult<OrchestratorOutcome> handle_skill_read(const domain::Project& project,
                                                   domain::OrchestratorCommand::SkillRead command);
  AppResult<OrchestratorOutcome> handle_memory_write(
      const domain::Project& project, domain::OrchestratorCommand::MemoryWrite command);
  AppResult<OrchestratorOutcome> handle_workstate_read(
      const domain::Project& project, domain::OrchestratorCommand::WorkstateRead command);
  AppResult<OrchestratorOutcome> handle_workstate_set(
      const domain::Project& project, domain::OrchestratorCommand::WorkstateSet command);
  AppResult<OrchestratorOutcome> handle_background_run(
      const domain::Project& project, domain::OrchestratorCommand::BackgroundRun command);

  // The steps of the ask (ask.cpp, rendezvous.cpp).
  friend struct AskSteps;

  // The wait graph, the active waits, the turn locks and the running asks;
  // released before the ports.
  std::unique_ptr<Shared> shared_;
};

}  // namespace kavo::application
